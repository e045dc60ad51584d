// Names with bytes that are no UTF-8, on the command line and in a folder listing: the run uses them
// byte for byte and never a file whose name has U+FFFD in their place; a BDN XML document, which
// cannot hold such a name, is refused before anything is written.

#include "tests/commandline_support.h"

#include "core/filenamecodec.h"

#include <QMap>
#include <QtTest>

namespace {

// A name given by its bytes.
QString named(const char* bytes)
{
    return QFile::decodeName(QByteArray(bytes));
}

QMap<QString, QByteArray> contentsOf(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        QFile file(dir.filePath(name));
        contents[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    return contents;
}

// The look-alikes: the names with U+FFFD where the bytes that are no UTF-8 stand.
const char* const badTarget = "bad\xff\xfe";
const char* const lookAlikeTarget = "bad\xef\xbf\xbd\xef\xbf\xbd";
const char* const badSource = "english\xff\xfe.sup";
const char* const lookAlikeSource = "english\xef\xbf\xbd\xef\xbf\xbd.sup";

// Written file -> the reference file of its content.
using WrittenFiles = QMap<QString, QString>;

} // namespace

class TestCommandLineNames : public QObject
{
    Q_OBJECT

    CommandLine cli;
    QTemporaryDir references;

private slots:
    void initTestCase()
    {
        // As the program does, so that the test passes and reads the names by their bytes.
        installFileNameCodec();
        REQUIRE_TEST_FILE(smallPgs());
        QVERIFY(cli.setUp());
        // What the conversions must write: the same conversions with plain names. The language is
        // guessed from a source name holding "english".
        QVERIFY(copyFile(smallPgs(), references.filePath(QStringLiteral("english.sup"))));
        for (const QString& target : {QStringLiteral("ref.sup"), QStringLiteral("ref.sub")}) {
            const CommandLineResult run =
                cli.run({QStringLiteral("-o"), target, QStringLiteral("english.sup")}, references.path());
            QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
        }
    }

    void namesByteForByte_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("present");  // files there before the run, named as the arguments
        QTest::addColumn<WrittenFiles>("written");

        const QString target = named(badTarget);
        const WrittenFiles supTarget{{target + QStringLiteral(".sup"), QStringLiteral("ref.sup")}};
        const WrittenFiles subTargets{{QStringLiteral("out.sub"), QStringLiteral("ref.sub")},
                                                {QStringLiteral("out.idx"), QStringLiteral("ref.idx")}};
        const QStringList toSup{QStringLiteral("-o"), target + QStringLiteral(".sup"), QStringLiteral("english.sup")};
        const QStringList fromBad{QStringLiteral("-o"), QStringLiteral("out.sub"), named(badSource)};
        QTest::newRow("target") << toSup << QStringList() << supTarget;
        QTest::newRow("target beside its look-alike")
            << toSup << QStringList(named(lookAlikeTarget) + QStringLiteral(".sup")) << supTarget;
        QTest::newRow("source") << fromBad << QStringList(named(badSource)) << subTargets;
        QTest::newRow("source beside its look-alike")
            << fromBad << QStringList({named(badSource), named(lookAlikeSource)}) << subTargets;
        // "?" stands for the one byte left, which the look-alike has no match for.
        QTest::newRow("wildcard source")
            << QStringList({QStringLiteral("-o"), QStringLiteral("out_*.sub"), named("english\xff?.sup")})
            << QStringList({named(badSource), named(lookAlikeSource)})
            << WrittenFiles{{named("out_english\xff\xfe.sub"), QStringLiteral("ref.sub")},
                                      {named("out_english\xff\xfe.idx"), QStringLiteral("ref.idx")}};
    }
    void namesByteForByte()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, present);
        QFETCH(WrittenFiles, written);

        QTemporaryDir folder;
        QVERIFY(copyFile(smallPgs(), folder.filePath(QStringLiteral("english.sup"))));
        for (const QString& name : present) {
            // The real stream under the name with the bytes; a look-alike holds text that no reader takes.
            const bool lookAlike = name.contains(QChar::ReplacementCharacter);
            QVERIFY(lookAlike ? writeFile(folder.filePath(name), "no subtitles")
                              : copyFile(smallPgs(), folder.filePath(name)));
        }
        QMap<QString, QByteArray> expected = contentsOf(folder.path());
        for (auto file = written.cbegin(); file != written.cend(); ++file) {
            QFile reference(references.filePath(file.value()));
            QVERIFY(reference.open(QIODevice::ReadOnly));
            expected[file.key()] = reference.readAll();
        }

        const CommandLineResult run = cli.run(arguments, folder.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.standardError));
        QVERIFY(run.standardOutput.contains(QStringLiteral("Selected language 'English (en)' by filename")));
        const QMap<QString, QByteArray> after = contentsOf(folder.path());
        QCOMPARE(after.keys(), expected.keys());
        for (const QString& name : expected.keys())
            QVERIFY2(after[name] == expected[name], qPrintable(name.toUtf8().toHex() + " differs"));
    }

    // A BDN XML file names its images after its own name as UTF-8 text; a name that text cannot hold
    // is refused with the file's name before the source is read.
    void xmlNameRefused_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::newRow("bytes that are no UTF-8") << named("bad\xff\xfe.xml") << "is not valid UTF-8 text.";
        QTest::newRow("carriage return") << named("bad\r.xml") << "holds the character U+000D that XML does not keep.";
        QTest::newRow("leading blank") << named(" bad.xml") << "begins with white space that XML readers drop.";
    }
    void xmlNameRefused()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        QVERIFY(copyFile(smallPgs(), folder.filePath(QStringLiteral("english.sup"))));
        const CommandLineResult run = cli.run({QStringLiteral("-o"), target, QStringLiteral("english.sup")}, folder.path());
        QCOMPARE(run.exitCode, 1);
        const QString message = QStringLiteral("ERROR: File: '%1' can not be written: a BDN XML file names its PNG "
                                               "images after its own name, which %2\n")
                                    .arg(folder.filePath(target), reason);
        // The console gets the name's own bytes.
        QCOMPARE(run.standardError, QString::fromUtf8(QFile::encodeName(message)));
        QVERIFY(!run.standardOutput.contains(QStringLiteral("Loading ")));
        QCOMPARE(filesIn(folder.path()), QStringList(QStringLiteral("english.sup")));
    }
};

QTEST_GUILESS_MAIN(TestCommandLineNames)
#include "test_commandline_names.moc"
