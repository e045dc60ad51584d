// Damaged VobSub and DVD SUP streams converted from the command line to every output format: the
// damage costs only the captions it hit, which warnings name, and every other caption is converted
// as from the stream without the damage.

#include "core/substream.h"
#include "processor/subtitleprocessor.h"
#include "tests/commandline_support.h"
#include "tests/dvd_damage_fixtures.h"
#include "tests/written_streams.h"

#include <QImage>
#include <QTextStream>
#include <QtTest>

using namespace dvd_damage;
using namespace written_streams;

namespace {

// Both initTestCase() and convert_data() walk this list, so each damaged conversion finds a
// reference made with the same output format.
const char* const suffixes[] = {"sub", "ifo", "sup", "xml"};

} // namespace

// The undamaged streams are converted first and their captions kept in wellFormed; convert() then
// holds each damaged conversion against them, so a surviving caption must match in times and
// image, not merely exist.
class TestCommandLineDamagedDvd : public QObject
{
    Q_OBJECT

    CommandLine cli;
    QTemporaryDir folder;
    // The captions of the well-formed streams converted, by reader (VobSub first) and output suffix.
    QMap<QString, QVector<ReadCaption>> wellFormed;

    // A DVD SUP is given by its IFO: a .sup whose first packet is damaged does not show what it is.
    static QString source(bool vobSub, const QString& base) { return base + (vobSub ? ".idx" : ".ifo"); }

private slots:
    void initTestCase()
    {
        QVERIFY(cli.setUp());
        for (bool vobSub : {true, false}) {
            const QString base = folder.filePath(vobSub ? "sound_sub" : "sound_sup");
            writeDvdStream(base, vobSub, wellFormedStream(vobSub));
            for (const char* suffix : suffixes) {
                // The suffix is part of the name as well as the extension, as in
                // "sound_sub_ifo.ifo". Without it the "sub" run would write over its own VobSub
                // input, and the "ifo" and "sup" runs would share one .sup.
                const QString target = QStringLiteral("%1_%2").arg(base, suffix);
                const CommandLineResult result = cli.run({"-o", target + '.' + suffix, source(vobSub, base)});
                QCOMPARE(result.exitCode, 0);
                QString failure;
                // The key is "1" or "0" for the reader followed by the suffix, such as "1sub";
                // convert() must build it the same way.
                wellFormed[QString::number(vobSub) + suffix] = readBack(dataFile(target, suffix), &failure);
                QVERIFY2(failure.isEmpty(), qPrintable(failure));
                // Six captions are required here because convert() indexes this list with caption
                // numbers and does no range check of its own.
                QCOMPARE(wellFormed[QString::number(vobSub) + suffix].size(), 6);
            }
        }
    }

    void convert_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("vobSub");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QVector<int>>("kept");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QString>("error");
        const QVector<DamagedDvdStream> streams = damagedDvdStreams();
        for (int i = 0; i < streams.size(); ++i) {
            const QString base = folder.filePath(QStringLiteral("damaged%1").arg(i));
            // Each stream is written once, while the rows are being built, and its four rows read
            // the same files later.
            writeDvdStream(base, streams[i].vobSub, streams[i].stream);
            for (const char* suffix : suffixes) {
                QTest::addRow("%s to %s", streams[i].name, suffix) << base << streams[i].vobSub << QString(suffix)
                                                                 << streams[i].kept << streams[i].warnings
                                                                 << streams[i].error;
            }
        }
    }

    void convert()
    {
        QFETCH(QString, base);
        QFETCH(bool, vobSub);
        QFETCH(QString, suffix);
        QFETCH(QVector<int>, kept);
        QFETCH(QStringList, warnings);
        QFETCH(QString, error);
        const QString target = QStringLiteral("%1_%2").arg(base, suffix);
        const CommandLineResult result = cli.run({"-o", target + '.' + suffix, source(vobSub, base)});
        // The whole list is compared, in order, and before the error branch, so a run that fails
        // must have given exactly its expected warnings too.
        QCOMPARE(warningLines(result.standardOutput), warnings);
        if (!error.isEmpty()) {
            QCOMPARE(result.exitCode, 1);
            QCOMPARE(result.standardError, "ERROR: " + error + '\n');
            // A failed run must not leave a data file behind. The return that follows skips the
            // caption checks, which have nothing to read.
            QVERIFY(!QFileInfo::exists(dataFile(target, suffix)));
            return;
        }
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(!result.standardOutput.contains("ERROR") && result.standardError.isEmpty(),
                 qPrintable(result.standardOutput + result.standardError));

        QString failure;
        const QVector<ReadCaption> captions = readBack(dataFile(target, suffix), &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QVector<ReadCaption>& sound = wellFormed[QString::number(vobSub) + suffix];
        // The sizes must agree before the loop, which uses one index for both lists; QCOMPARE
        // leaves the function when they differ.
        QCOMPARE(captions.size(), kept.size());
        for (int i = 0; i < kept.size(); ++i) {
            // The numbers in kept count from 1 in the undamaged stream: with kept {1, 3}, the
            // second caption read back is compared with sound[2].
            const ReadCaption& expected = sound[kept[i] - 1];
            // BDN XML keeps times in frames.
            QVERIFY2(qAbs(captions[i].start - caption(kept[i] - 1).startTime) < 90000 / 24,
                     qPrintable(QStringLiteral("caption %1 at %2").arg(i + 1).arg(captions[i].start)));
            // The check above allows just under 3750 ticks of 90 kHz for frame rounding. Here the
            // times must be equal, because the reference went through the same output format and
            // was rounded alike.
            QCOMPARE(captions[i].start, expected.start);
            QCOMPARE(captions[i].end, expected.end);
            QCOMPARE(captions[i].image, expected.image);
        }
    }
};

QTEST_GUILESS_MAIN(TestCommandLineDamagedDvd)
#include "test_commandline_damaged_dvd.moc"
