// Every input format converted to every output mode from the command line, the results checked by
// other programs.

#include "tests/commandline_support.h"
#include "tests/suphd_fixtures.h"

#include <QtTest>

namespace {

// Two HD-DVD captions, 1 s and 4 s into the stream.
QByteArray hdDvdStream()
{
    suphd_fixtures::PacketSpec spec;
    spec.rows = suphd_fixtures::pattern(320, 24);
    QByteArray stream = suphd_fixtures::buildPacket(spec);
    spec.pts = 4 * 90000;
    return stream + suphd_fixtures::buildPacket(spec);
}

int lineCount(const QByteArray& text)
{
    return text.trimmed().isEmpty() ? 0 : text.trimmed().split('\n').size();
}

} // namespace

class TestCommandLineConvert : public QObject
{
    Q_OBJECT

    CommandLine cli;
    QTemporaryDir folder;

    QString path(const QString& name) const { return folder.filePath(name); }
    CommandLineResult run(const QStringList& arguments) const { return cli.run(arguments, folder.path()); }

    // Frames ffmpeg decodes from a subtitle file, with its complaints.
    PeerResult countFrames(const QString& file) const
    {
        return runPeer(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                   QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
                                                   QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"),
                                                   QStringLiteral("csv=p=0"), file});
    }

private slots:
    void initTestCase()
    {
        REQUIRE_PEER("ffprobe");
        REQUIRE_PEER("mkvmerge");
        REQUIRE_PEER("xmllint");
        REQUIRE_TEST_FILE(smallPgs());
        REQUIRE_TEST_FILE(testDataDir() + QStringLiteral("/pgs/sintel-en.sup"));
        QVERIFY(cli.setUp());
        QVERIFY(copyFile(smallPgs(), path(QStringLiteral("pgs.sup"))));
        QVERIFY(writeFile(path(QStringLiteral("hd.sup")), hdDvdStream()));
        // The other inputs are made by our own writers.
        for (const QString& target : {QStringLiteral("vob.sub"), QStringLiteral("dvd.ifo"), QStringLiteral("bdn.xml")}) {
            const CommandLineResult result = run({QStringLiteral("-o"), target, QStringLiteral("pgs.sup")});
            QVERIFY2(result.exitCode == 0, qPrintable(result.standardError));
        }
    }

    void convert_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("captions");
        QTest::addColumn<QString>("suffix");
        const QVector<QPair<QString, int>> sources = {
            {"pgs.sup", 2}, {"vob.idx", 2}, {"dvd.sup", 2}, {"bdn.xml", 2}, {"hd.sup", 2}};
        for (const auto& source : sources) {
            for (const char* suffix : {"sub", "ifo", "sup", "xml"}) {
                QTest::newRow(qPrintable(source.first + " to " + suffix)) << source.first << source.second << QString(suffix);
            }
        }
    }

    void convert()
    {
        QFETCH(QString, source);
        QFETCH(int, captions);
        QFETCH(QString, suffix);
        const QString base = QStringLiteral("out_") + QFileInfo(source).completeBaseName();
        const QString target = base + QLatin1Char('.') + suffix;
        const CommandLineResult result = run({QStringLiteral("-o"), target, source});
        QVERIFY2(result.exitCode == 0, qPrintable(result.standardOutput + result.standardError));
        QVERIFY(result.standardOutput.endsWith(QStringLiteral("\nConversion of 1 file(s) finished\n\n")));
        // Nothing on standard error, not even Qt's complaint about the missing XDG_RUNTIME_DIR.
        QCOMPARE(result.standardError, QString());

        if (suffix == QLatin1String("sub")) {
            const PeerResult frames = countFrames(path(base + QStringLiteral(".idx")));
            QCOMPARE(frames.standardError, QByteArray());
            QCOMPARE(frames.standardOutput.trimmed().toInt(), captions);
            const PeerResult mkv = runPeer(QStringLiteral("mkvmerge"), {QStringLiteral("--identify"), path(base + QStringLiteral(".idx"))});
            QVERIFY2(mkv.exitCode == 0 && mkv.standardOutput.contains("VobSub"), mkv.standardOutput.constData());
        } else if (suffix == QLatin1String("sup")) {
            const PeerResult frames = countFrames(path(target));
            QCOMPARE(frames.standardError, QByteArray());
            // Each caption is shown by one display set and cleared by the next.
            QCOMPARE(frames.standardOutput.trimmed().toInt(), 2 * captions);
        } else if (suffix == QLatin1String("ifo")) {
            // No other program reads DVD SUP; our reader takes it back to a Blu-ray stream for ffmpeg.
            QVERIFY(QFileInfo(path(base + QStringLiteral(".ifo"))).size() > 0);
            const CommandLineResult back = run({QStringLiteral("-o"), base + QStringLiteral("_back.sup"), base + QStringLiteral(".sup")});
            QVERIFY2(back.exitCode == 0, qPrintable(back.standardError));
            QCOMPARE(countFrames(path(base + QStringLiteral("_back.sup"))).standardOutput.trimmed().toInt(), 2 * captions);
        } else {
            const PeerResult lint = runPeer(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path(target)});
            QVERIFY2(lint.exitCode == 0, lint.standardError.constData());
            for (int i = 1; i <= captions; ++i) {
                const QString image = path(QStringLiteral("%1_%2.png").arg(base).arg(i, 4, 10, QLatin1Char('0')));
                const PeerResult probe = runPeer(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), image});
                QVERIFY2(probe.exitCode == 0, qPrintable(image));
            }
            QVERIFY(!QFile::exists(path(QStringLiteral("%1_%2.png").arg(base).arg(captions + 1, 4, 10, QLatin1Char('0')))));
        }
    }

    // An "SP" stream without an IFO that the DVD SUP reader refuses is read as HD-DVD, and the refused
    // attempt leaves nothing in the counts.
    void hdDvdFallbackLeavesNoErrors()
    {
        const CommandLineResult result = run({QStringLiteral("-o"), QStringLiteral("fallback.sup"), QStringLiteral("hd.sup")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.standardError));
        QVERIFY(result.standardOutput.contains(
            QStringLiteral("SUP file was not a valid DVD SUP file. Attempting to load as HD DVD SUP.\n")));
        // The DVD SUP reader warns about the missing IFO before it gives up; that warning is not counted.
        QVERIFY2(!result.standardOutput.contains(QStringLiteral("There w")), qPrintable(result.standardOutput));

        // The fallback line is one of the processor's log lines, between the two readers' "Loading"
        // lines, wherever the run's own log goes.
        const CommandLineResult onStandardError =
            run({QStringLiteral("--log-to-stderr"), QStringLiteral("-o"), QStringLiteral("fallback2.sup"), QStringLiteral("hd.sup")});
        QVERIFY2(onStandardError.exitCode == 0, qPrintable(onStandardError.standardError));
        const QString fallback = QStringLiteral("SUP file was not a valid DVD SUP file. Attempting to load as HD DVD SUP.\n");
        const QString processorLog = onStandardError.standardOutput;
        const int at = processorLog.indexOf(fallback);
        QVERIFY2(at > 0, qPrintable(processorLog));
        QVERIFY(processorLog.lastIndexOf(QStringLiteral("Loading "), at) >= 0);
        QVERIFY(processorLog.indexOf(QStringLiteral("Loading "), at) > at);
        QVERIFY(!onStandardError.standardError.contains(fallback));
        QVERIFY(onStandardError.standardError.contains(QStringLiteral("Conversion of 1 file(s) finished")));
    }

    // The move of all captions only logs on the command line; the per-caption conversion moves each
    // caption once, so an offset from the original position is applied once.
    void captionsMoveOnce()
    {
        QCOMPARE(run({QStringLiteral("-o"), QStringLiteral("still.xml"), QStringLiteral("pgs.sup")}).exitCode, 0);
        QCOMPARE(run({QStringLiteral("--move-x"), QStringLiteral("origin"), QStringLiteral("--move-x-offset"),
                      QStringLiteral("2"), QStringLiteral("-o"), QStringLiteral("moved.xml"), QStringLiteral("pgs.sup")})
                     .exitCode,
                 0);
        const auto positions = [this](const QString& name) {
            QFile file(path(name));
            QVector<int> xs;
            if (!file.open(QIODevice::ReadOnly))
                return xs;
            QXmlStreamReader reader(&file);
            while (!reader.atEnd()) {
                if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("Graphic"))
                    xs.append(reader.attributes().value(QStringLiteral("X")).toInt());
            }
            return xs;
        };
        const QVector<int> still = positions(QStringLiteral("still.xml"));
        const QVector<int> moved = positions(QStringLiteral("moved.xml"));
        QCOMPARE(still.size(), 2);
        QCOMPARE(moved.size(), 2);
        for (int i = 0; i < still.size(); ++i)
            QCOMPARE(moved[i], still[i] + 2);
    }

    // The language of the command line reaches the output, and an unchanged stream keeps its own.
    void languageGoesIntoTheIndex()
    {
        QCOMPARE(run({QStringLiteral("--language"), QStringLiteral("fr"), QStringLiteral("-o"), QStringLiteral("fr.sub"),
                      QStringLiteral("vob.idx")})
                     .exitCode,
                 0);
        QFile index(path(QStringLiteral("fr.idx")));
        QVERIFY(index.open(QIODevice::ReadOnly));
        QVERIFY(index.readAll().contains("\nid: fr,"));
    }

    // A palette file replaces the DVD stream's palette after the load; its missing entries are black and
    // components outside 0..255 are clamped.
    void paletteFileReachesTheIndex()
    {
        QVERIFY(writeFile(path(QStringLiteral("two.ini")),
                          "#COL - created by hand\nColor_0=10,20,30\nColor_1=1,2,3\nColor_2=300,-1,20\n"));
        const CommandLineResult result =
            run({QStringLiteral("--palette-file"), QStringLiteral("two.ini"), QStringLiteral("--palette-mode"),
                 QStringLiteral("keep"), QStringLiteral("-o"), QStringLiteral("pal.sub"), QStringLiteral("vob.idx")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.standardError));
        QFile index(path(QStringLiteral("pal.idx")));
        QVERIFY(index.open(QIODevice::ReadOnly));
        QVERIFY(index.readAll().contains("\npalette: 0a141e, 010203, ff0014, 000000, 000000, 000000, 000000, 000000, "
                                         "000000, 000000, 000000, 000000, 000000, 000000, 000000, 000000\n"));
    }

    // The real PGS stream with the widest captions, once through the whole road.
    void realStreamToVobSub()
    {
        const QString source = testDataDir() + QStringLiteral("/pgs/sintel-en.sup");
        const CommandLineResult result =
            run({QStringLiteral("--resolution"), QStringLiteral("pal"), QStringLiteral("-o"), QStringLiteral("sintel.sub"), source});
        QVERIFY2(result.exitCode == 0, qPrintable(result.standardError));
        const PeerResult frames = countFrames(path(QStringLiteral("sintel.idx")));
        QCOMPARE(frames.standardError, QByteArray());
        QCOMPARE(frames.standardOutput.trimmed().toInt(), 26);
        QCOMPARE(lineCount(runPeer(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                              QStringLiteral("-show_entries"), QStringLiteral("packet=pts"),
                                                              QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                                                              path(QStringLiteral("sintel.idx"))})
                               .standardOutput),
                 26);
    }
};

QTEST_GUILESS_MAIN(TestCommandLineConvert)
#include "test_commandline_convert.moc"
