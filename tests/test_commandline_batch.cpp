// Sources and targets of a command-line run: wildcards, overlaps between sources and targets, and what
// a failing file leaves behind.

#include "tests/commandline_support.h"

#include <QtTest>

#include <unistd.h>

// Runs the converter in a temporary folder and judges each run from outside, by its exit code, its
// two output streams and the files it leaves. Most tests follow one path: small PGS copies or
// made-up files go into the folder, the run gets names relative to it, and the folder is then
// compared with an exact list of names. The command-line helper is set up once and shared, while
// the folder is replaced before each test function and each data row. Those exact lists hold only
// because no row sees files of an earlier one.
class TestCommandLineBatch : public QObject
{
    Q_OBJECT

    CommandLine cli;
    // Held by pointer so that init() can replace it; resetting it deletes the previous folder with
    // everything in it.
    QScopedPointer<QTemporaryDir> folder;

    QString path(const QString& name) const { return folder->filePath(name); }
    // The folder is the working directory, so the tests can pass bare names such as in.sup, while
    // path() gives the full names that some messages print.
    CommandLineResult run(const QStringList& arguments) const { return cli.run(arguments, folder->path()); }

    void addPgs(const QStringList& names)
    {
        // QVERIFY returns only from this helper: a failed copy marks the test as failed, but the
        // caller still goes on to its next line.
        for (const QString& name : names)
            QVERIFY(copyFile(smallPgs(), path(name)));
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TEST_FILE(smallPgs());
        QVERIFY(cli.setUp());
    }

    // Qt Test calls this before every test function and, for data-driven ones, before every row.
    void init()
    {
        folder.reset(new QTemporaryDir);
        QVERIFY(folder->isValid());
    }

    // The pattern is the whole typed name, suffix included; matches run in name order; hidden files
    // are left out.
    void wildcardMatchesWholeNamesInOrder_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("star") << "movie*.sup";
        QTest::newRow("question mark alone") << "movie?.sup";
    }

    void wildcardMatchesWholeNamesInOrder()
    {
        QFETCH(QString, pattern);
        // Created in reverse order, so that creation order cannot pass for name order.
        addPgs({QStringLiteral("movie2.sup"), QStringLiteral("movie1.sup"), QStringLiteral(".movie3.sup")});
        // This file and movie.txt share the stem but not the suffix; a match that ignored the
        // suffix would add them to the sources and change the count of 2 below.
        QVERIFY(writeFile(path(QStringLiteral("movie1.idx")), "not an index"));
        QVERIFY(writeFile(path(QStringLiteral("movie.txt")), "not a stream"));
        // The star in the target takes the source's name without its suffix: movie1.sup becomes
        // dvd_movie1.sub, with dvd_movie1.idx beside it.
        const CommandLineResult result = run({QStringLiteral("-o"), QStringLiteral("dvd_*.sub"), pattern});
        QVERIFY2(result.exitCode == 0, qPrintable(result.standardError));
        QCOMPARE(result.standardOutput.count(QStringLiteral("\nConverting SUB/IDX\n")), 2);
        QVERIFY(result.standardOutput.endsWith(QStringLiteral("\nConversion of 2 file(s) finished\n\n")));
        const int first = result.standardOutput.indexOf(QStringLiteral("dvd_movie1.sub"));
        const int second = result.standardOutput.indexOf(QStringLiteral("dvd_movie2.sub"));
        // A missing second name gives -1, which also fails here because first is at least 0.
        QVERIFY(first >= 0 && second > first);
        QStringList written = filesIn(folder->path()).filter(QStringLiteral("dvd_"));
        QCOMPARE(written, QStringList({"dvd_movie1.idx", "dvd_movie1.sub", "dvd_movie2.idx", "dvd_movie2.sub"}));
    }

    void wildcardErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        QTest::newRow("no match") << QStringList({"-o", "*.sub", "nomatch*.sup"})
                                  << "ERROR: No match found for 'nomatch*.sup'\n";
        // A single match is enough to require the star: only movie1.sup exists, yet a fixed target
        // name is refused.
        QTest::newRow("no star in target") << QStringList({"-o", "out.sub", "movie*.sup"})
                                           << "ERROR: No wildcards in target string!\n";
        // Leaving out -o altogether is reported in the same way as a target without a star.
        QTest::newRow("no target") << QStringList({"--verbatim", "movie*.sup"})
                                   << "ERROR: No wildcards in target string!\n";
    }

    void wildcardErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        addPgs({QStringLiteral("movie1.sup")});
        const CommandLineResult result = run(arguments);
        QCOMPARE(result.exitCode, 1);
        // The whole of standard error is compared, so a second message would fail the row too.
        QCOMPARE(result.standardError, line);
        QCOMPARE(filesIn(folder->path()), QStringList({"movie1.sup"}));
    }

    // Nothing is written when a target would overwrite a source, a companion of one, or another target,
    // also under another name of the same file.
    void overlappingTargets_data()
    {
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("hardLink");  // a new name of a source file, and that file
        QTest::newRow("target is the source") << QStringList({"in.sup"}) << QStringList({"-o", "in.sup", "in.sup"})
                                              << "would overwrite the source file" << QStringList();
        // The two names differ as text, so the overlap shows only when the files themselves are
        // compared.
        QTest::newRow("target is a hard link to the source")
            << QStringList({"in.sup"}) << QStringList({"-o", "hard.sup", "in.sup"}) << "would overwrite the source file"
            << QStringList({"hard.sup", "in.sup"});
        // The run checks the names before it reads anything, so the files need not be a real pair.
        QTest::newRow("companion is a hard link to the source's")
            << QStringList({"v.sub", "v.idx"}) << QStringList({"-o", "hard.sub", "v.idx"})
            << "would overwrite the source file" << QStringList({"hard.idx", "v.idx"});
        // Both spellings lead to the same file once the path is resolved, which needs the folder
        // sub to exist.
        QTest::newRow("other spelling of the source")
            << QStringList({"in.sup"}) << QStringList({"-o", "./sub/../in.sup", "in.sup"})
            << "would overwrite the source file" << QStringList();
        // An IFO target also writes a SUP of the same base name, so in.ifo brings in.sup with it,
        // the very file being read.
        QTest::newRow("companion is the source") << QStringList({"in.sup"}) << QStringList({"-o", "in.ifo", "in.sup"})
                                                 << "would overwrite the source file" << QStringList();
        // With the star filled in, a.sup would be written to a_x.sup, which the pattern a*.sup
        // also picks as a source.
        QTest::newRow("target of one is another source")
            << QStringList({"a.sup", "a_x.sup"}) << QStringList({"-o", "*_x.sup", "a*.sup"})
            << "would overwrite the source file" << QStringList();
        // Both sources have the base name m, so each would become dvd_m.sub; the row relies on a
        // file system that tells sup from SUP.
        QTest::newRow("two sources one target") << QStringList({"m.sup", "m.SUP"})
                                                << QStringList({"-o", "dvd_*.sub", "m.*"})
                                                << "would both be written to" << QStringList();
        // The clash meant here is between the numbered PNG files written beside each XML, not
        // between the XML files.
        QTest::newRow("images of two XML targets") << QStringList({"m.en.sup", "m.sup"})
                                                   << QStringList({"-o", "*.xml", "m*.sup"})
                                                   << "would both be written to" << QStringList();
    }

    void overlappingTargets()
    {
        QFETCH(QStringList, sources);
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        QFETCH(QStringList, hardLink);
        // Made for every row, though only the row with ./sub/../in.sup passes through it.
        QDir(folder->path()).mkdir(QStringLiteral("sub"));
        addPgs(sources);
        // link() takes the existing file first and the new name second, the reverse of the order
        // in the column, and the sources must already be in place.
        if (!hardLink.isEmpty())
            QCOMPARE(::link(qPrintable(path(hardLink[1])), qPrintable(path(hardLink[0]))), 0);
        // Taken after the link is made, so the extra name counts as part of the starting state.
        const QStringList before = filesIn(folder->path());
        const CommandLineResult result = run(arguments);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.standardError.startsWith(QStringLiteral("ERROR: ")) && result.standardError.contains(line),
                 qPrintable(result.standardError));
        QCOMPARE(filesIn(folder->path()), before);
        // An unchanged list of names cannot show a source overwritten in place, so each source is
        // also compared byte for byte with the stream it was copied from.
        QFile original(smallPgs());
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray stream = original.readAll();
        for (const QString& name : sources) {
            QFile file(path(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(file.readAll() == stream, qPrintable(name));
        }
        // The overlap has to be found before the first conversion starts, even when only one of
        // several targets is at fault.
        QVERIFY(!result.standardOutput.contains(QStringLiteral("Converting")));
    }

    // The first failing file ends the run; the files before it stay written, those after it are not touched.
    void secondOfThreeFails()
    {
        addPgs({QStringLiteral("f1.sup"), QStringLiteral("f3.sup")});
        // The first two bytes are those of a PGS packet, but the filler after them is no valid
        // stream.
        QVERIFY(writeFile(path(QStringLiteral("f2.sup")), QByteArray("PG") + QByteArray(40, '\x7f')));
        const CommandLineResult result = run({QStringLiteral("-o"), QStringLiteral("out_*.sub"), QStringLiteral("f*.sup")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.standardError.startsWith(QStringLiteral("ERROR: ")), qPrintable(result.standardError));
        // The heading appears for f1 and for the failing f2; a third would mean that f3 was
        // started.
        QCOMPARE(result.standardOutput.count(QStringLiteral("\nConverting SUB/IDX\n")), 2);
        QVERIFY(!result.standardOutput.contains(QStringLiteral("finished")));
        // Both files of f1 are there, and the exact list also rules out any remains of f2.
        QCOMPARE(filesIn(folder->path()).filter(QStringLiteral("out_")), QStringList({"out_f1.idx", "out_f1.sub"}));
    }

    // A write that fails after it began leaves no part of its target behind: here the companion (or
    // the XML after its images) cannot be written because a folder has its name.
    void failedWriteLeavesNothing_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("blocked");
        QTest::newRow("SUB/IDX") << "out.sub" << "out.idx";
        QTest::newRow("XML/PNG") << "out.xml" << "out.xml";
    }

    void failedWriteLeavesNothing()
    {
        QFETCH(QString, target);
        QFETCH(QString, blocked);
        addPgs({QStringLiteral("in.sup")});
        // A folder cannot be opened for writing as a file, which blocks this one name while the
        // rest of the directory stays writable.
        QVERIFY(QDir(folder->path()).mkdir(blocked));
        const CommandLineResult result = run({QStringLiteral("-o"), target, QStringLiteral("in.sup")});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.standardError.startsWith(QStringLiteral("ERROR: ")), qPrintable(result.standardError));
        // Folders are listed as well, so the blocking folder must still be there and a stray
        // out.sub or PNG image would show up as an extra entry.
        QCOMPARE(QDir(folder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({"in.sup", blocked}));
    }

    void writeProtectedCompanion()
    {
        // File permissions do not hold root back, so the read-only file below would not stop the
        // run.
        if (geteuid() == 0)
            QSKIP("root writes any file, so no target can be write protected for this run");
        addPgs({QStringLiteral("in.sup")});
        QVERIFY(writeFile(path(QStringLiteral("out.idx")), "kept"));
        // The permission is taken away only after the content is written, since the test could not
        // fill a read-only file either.
        QFile::setPermissions(path(QStringLiteral("out.idx")), QFile::ReadOwner);
        const CommandLineResult result = run({QStringLiteral("-o"), QStringLiteral("out.sub"), QStringLiteral("in.sup")});
        QCOMPARE(result.exitCode, 1);
        // The target was given as out.sub, but the message names the companion that blocks it,
        // with its full path and no ERROR prefix.
        QCOMPARE(result.standardError,
                 QStringLiteral("Target file '%1' is write protected.\n").arg(path(QStringLiteral("out.idx"))));
        // The data file must not appear without its index.
        QVERIFY(!QFile::exists(path(QStringLiteral("out.sub"))));
    }

    void sourceChecks()
    {
        // The suffix is a supported one, but the text does not begin like any subtitle stream, so
        // the name alone is not enough.
        QVERIFY(writeFile(path(QStringLiteral("text.sup")), "hello, world"));
        CommandLineResult result = run({QStringLiteral("-o"), QStringLiteral("out.sub"), QStringLiteral("text.sup")});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.standardError,
                 QStringLiteral("File '%1' is not a supported subtitle stream.\n").arg(path(QStringLiteral("text.sup"))));
        result = run({QStringLiteral("-o"), QStringLiteral("out.sub"), QStringLiteral("gone.sup")});
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.standardError,
                 QStringLiteral("ERROR: File '%1' does not exist.\n").arg(path(QStringLiteral("gone.sup"))));
    }

    // The source's last suffix decides: a BDN XML without a declaration (so no known first bytes) named
    // movie.en.xml is read as XML.
    void lastSuffixOfTheSource()
    {
        addPgs({QStringLiteral("in.sup")});
        // Exporting first provides an XML together with the images it refers to.
        QCOMPARE(run({QStringLiteral("-o"), QStringLiteral("movie.en.xml"), QStringLiteral("in.sup")}).exitCode, 0);
        QFile xml(path(QStringLiteral("movie.en.xml")));
        QVERIFY(xml.open(QIODevice::ReadOnly));
        QByteArray text = xml.readAll();
        xml.close();
        // Guards the cut below: without a declaration, indexOf would give -1 and mid(1) would drop
        // just the first character.
        QVERIFY(text.startsWith("<?xml"));
        // Skips the two characters of ?> and then the line break, so the text begins at the next
        // markup after the declaration.
        text = text.mid(text.indexOf("?>") + 2).trimmed();
        // Written back under the same name, so the XML stays beside its images.
        QVERIFY(writeFile(xml.fileName(), text));
        const CommandLineResult result = run({QStringLiteral("-o"), QStringLiteral("back.sup"), QStringLiteral("movie.en.xml")});
        QVERIFY2(result.exitCode == 0, qPrintable(result.standardError));
        // The size of a missing file is 0, so this check also covers a target that was never
        // written.
        QVERIFY(QFileInfo(path(QStringLiteral("back.sup"))).size() > 0);
    }
};

// The test shows no windows, so an application object without a GUI is enough and no display is
// needed.
QTEST_GUILESS_MAIN(TestCommandLineBatch)
#include "test_commandline_batch.moc"
