// Every target name holds its earlier file or its new, complete one at every instant of a command-line
// export: killed or signalled while it puts its files in place, beside a second export of the same
// targets, for names as long as the file system takes, and through symbolic links.
//
// The moments of the commit are made exact by the program's test hook: with TINDREL_TEST_STOP_BEFORE_RENAME
// set, the run stops itself (SIGSTOP) before each step that puts a file in place, and the test looks at
// the files, continues, signals or kills it there.

#include "tests/commandline_support.h"

#include "core/filenamecodec.h"

#include <QLockFile>
#include <QMap>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

const QString sintel = QStringLiteral("/pgs/sintel-en.sup");

// A run of the program that stops before each step of its commit.
class SteppedRun
{
public:
    SteppedRun(const QString& program, const QStringList& arguments, const QString& outputFolder)
        : errorsFile(outputFolder + QStringLiteral("/errors.txt"))
    {
    
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, QFile::encodeName(errorsFile).constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        started = spawnProgram(child, program, arguments, {{QStringLiteral("TINDREL_TEST_STOP_BEFORE_RENAME"), QStringLiteral("1")}}, &actions);
        posix_spawn_file_actions_destroy(&actions);
    }

    ~SteppedRun()
    {
        if (started && !ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
    }

    // Waits for the run to stop before its next step, or to end; true when it stopped.
    bool stopped()
    {
        if (!started || ended)
            return false;
        waitpid(child, &status, WUNTRACED);
        ended = !WIFSTOPPED(status);
        return !ended;
    }
    void resume() { kill(child, SIGCONT); }
    void send(int signal) { kill(child, signal); }
    // Lets the run go through its remaining steps; its status as waitpid gives it.
    int finish()
    {
        resume();
        while (stopped())
            resume();
        return status;
    }
    QString errors() const
    {
        QFile file(errorsFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    bool started = false;
    pid_t child = 0;

private:
    const QString errorsFile;
    int status = -1;
    bool ended = false;
};

QStringList hiddenIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.")));
}

// Why the folder does not hold, under every name, either its earlier file or its new one; empty when it does.
QString mixedNames(const QString& folder, const QMap<QString, QByteArray>& earlier,
                   const QMap<QString, QByteArray>& complete)
{
    const QMap<QString, QByteArray> now = folderContents(folder);
    QStringList names = earlier.keys() + complete.keys();
    names.removeDuplicates();
    for (const QString& name : names) {
        const bool present = now.contains(name);
        if (earlier.contains(name) && !present)
            return name + QStringLiteral(" is missing");
        if (present && now[name] != earlier.value(name) && now[name] != complete.value(name))
            return name + QStringLiteral(" is neither its earlier nor its new file");
    }
    return QString();
}

QString exitText(int status)
{
    return WIFEXITED(status) ? QStringLiteral("exit %1").arg(WEXITSTATUS(status))
                             : QStringLiteral("signal %1").arg(WTERMSIG(status));
}

} // namespace

class TestCommandLineWholeExports : public QObject
{
    Q_OBJECT

    CommandLine cli;
    QString source; // the new export's
    QTemporaryDir work;

    // The folder with the earlier export of the small stream to target, and the new export of the real
    // one as it is when nothing stops it.
    struct Exports
    {
        QString folder;
        QMap<QString, QByteArray> earlier;
        QMap<QString, QByteArray> complete;
    };
    Exports prepare(const QString& name, const QString& target, const QStringList& options)
    {
        Exports exports;
        const QString reference = work.filePath(name + QStringLiteral("-reference"));
        exports.folder = work.filePath(name);
        QDir().mkpath(reference);
        QDir().mkpath(exports.folder);
        const CommandLineResult first = cli.run(options + QStringList{QStringLiteral("-o"), target, smallPgs()}, exports.folder);
        const CommandLineResult second = cli.run(options + QStringList{QStringLiteral("-o"), target, source}, reference);
        if (first.exitCode != 0 || second.exitCode != 0)
            qWarning("%s%s", qPrintable(first.standardError), qPrintable(second.standardError));
        exports.earlier = folderContents(exports.folder);
        exports.complete = folderContents(reference);
        return exports;
    }

private slots:
    void initTestCase()
    {
        // As the program does, so that names are passed and read by their bytes.
        installFileNameCodec();
        source = testDataDir() + sintel;
        REQUIRE_TEST_FILE(source);
        REQUIRE_TEST_FILE(smallPgs());
        QVERIFY(cli.setUp());
    }

    void killedWhilePuttingFilesInPlace_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("options");
        const QString longBase(251, QLatin1Char('n'));
        QTest::newRow("SUB/IDX with its palette file") << "x.sub" << QStringList{QStringLiteral("--export-palette")};
        QTest::newRow("SUP/IFO") << "x.ifo" << QStringList();
        QTest::newRow("SUP(BD)") << "x.sup" << QStringList();
        QTest::newRow("XML/PNG, some images new") << "x.xml" << QStringList();
        QTest::newRow("SUB/IDX, names of 255 bytes") << longBase + QStringLiteral(".sub") << QStringList();
        QTest::newRow("SUP/IFO, a long name with bytes that are no UTF-8")
            << QString(200, QLatin1Char('b')) + QFile::decodeName("\xff\xfe") + QString(45, QLatin1Char('b')) + QStringLiteral(".ifo")
            << QStringList();
        QTest::newRow("SUP(BD), a name of 254 bytes in two-byte characters")
            << QString(125, QChar(0xe9)) + QStringLiteral(".sup") << QStringList();
        QTest::newRow("XML/PNG, image names of 255 bytes") << QString(246, QLatin1Char('i')) + QStringLiteral(".xml")
                                                           << QStringList();
    }

    // Killed before each step in turn; every name holds its earlier or its new file at each stop and
    // after the kill, and the next export completes and removes what the killed one left.
    void killedWhilePuttingFilesInPlace()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, options);
        const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("\\W")), QStringLiteral("_"));
        int steps = 0;
        for (int kill = 1;; ++kill) {
            const Exports exports = prepare(QStringLiteral("%1-%2").arg(row).arg(kill), target, options);
            QVERIFY(exports.earlier != exports.complete && !exports.complete.isEmpty());
            SteppedRun run(cli.executable(), options + QStringList{QStringLiteral("-o"), exports.folder + QLatin1Char('/') + target, source}, work.path());
            QVERIFY(run.started);
            int step = 0;
            while (step < kill && run.stopped()) {
                ++step;
                const QString mixed = mixedNames(exports.folder, exports.earlier, exports.complete);
                QVERIFY2(mixed.isEmpty(), qPrintable(QStringLiteral("before step %1: %2").arg(step).arg(mixed)));
                if (step < kill)
                    run.resume();
            }
            if (step < kill) {
                // The run ended before a step of that number: every step was tried.
                QCOMPARE(folderContents(exports.folder), exports.complete);
                break;
            }
            steps = step;
            run.send(SIGKILL);
            QVERIFY(!run.stopped());
            const QString mixed = mixedNames(exports.folder, exports.earlier, exports.complete);
            QVERIFY2(mixed.isEmpty(), qPrintable(QStringLiteral("killed before step %1: %2").arg(kill).arg(mixed)));

            const CommandLineResult again = cli.run(options + QStringList{QStringLiteral("-o"), target, source}, exports.folder);
            QVERIFY2(again.exitCode == 0, qPrintable(again.standardError));
            QCOMPARE(hiddenIn(exports.folder), QStringList());
            QCOMPARE(folderContents(exports.folder), exports.complete);
        }
        QVERIFY(steps >= 1);
    }

    void signalledWhilePuttingFilesInPlace_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("signal");
        QTest::newRow("SUB/IDX, SIGTERM") << "x.sub" << SIGTERM;
        QTest::newRow("SUP/IFO, SIGINT") << "x.ifo" << SIGINT;
        QTest::newRow("SUP(BD), SIGHUP") << "x.sup" << SIGHUP;
        QTest::newRow("XML/PNG, SIGTERM") << "x.xml" << SIGTERM;
    }

    // A signal that comes once the commit has begun lets the export complete, says it was written and
    // ends the run with 128 + its number.
    void signalledWhilePuttingFilesInPlace()
    {
        QFETCH(QString, target);
        QFETCH(int, signal);
        const Exports exports = prepare(QString::fromLatin1(QTest::currentDataTag()).remove(QRegularExpression(QStringLiteral("\\W"))), target, {});
        const QString targetPath = exports.folder + QLatin1Char('/') + target;
        SteppedRun run(cli.executable(), {QStringLiteral("-o"), targetPath, source}, work.path());
        QVERIFY(run.stopped());
        run.send(signal);
        const int status = run.finish();
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal, qPrintable(exitText(status)));
        QCOMPARE(run.errors(), QStringLiteral("ERROR: Conversion interrupted by %1.\n"
                                              "Written: '%2'. Not written, left as they were: none.\n")
                                   .arg(QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), -1), targetPath));
        QCOMPARE(folderContents(exports.folder), exports.complete);
    }

    // In a run of two files, the one whose commit had begun is written and the other is left as it was.
    void signalledInABatch()
    {
        const QString folder = work.filePath(QStringLiteral("batch"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(copyFile(source, folder + QStringLiteral("/a.sup")) && copyFile(source, folder + QStringLiteral("/b.sup")));
        SteppedRun run(cli.executable(), {QStringLiteral("-o"), folder + QStringLiteral("/out_*.sub"), folder + QStringLiteral("/?.sup")}, work.path());
        QVERIFY(run.stopped());
        run.send(SIGINT);
        const int status = run.finish();
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT, qPrintable(exitText(status)));
        QCOMPARE(run.errors(), QStringLiteral("ERROR: Conversion interrupted by SIGINT.\n"
                                              "Written: '%1/out_a.sub'. Not written, left as they were: '%1/out_b.sub'.\n")
                                   .arg(folder));
        QCOMPARE(filesIn(folder), QStringList({"a.sup", "b.sup", "out_a.idx", "out_a.sub"}));
    }

    void secondExportAtOnce_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("named"); // in the second one's message
        QTest::newRow("SUB/IDX twice") << "x.sub" << "x.idx" << "x.sub";
        QTest::newRow("SUP/IFO and SUP(BD)") << "x.ifo" << "x.sup" << "x.sup";
        QTest::newRow("XML/PNG twice") << "x.xml" << "x.xml" << "x.xml";
    }

    // A second export to targets of one that runs fails at once, naming the target, and changes nothing;
    // the lock of a run that was killed blocks nothing.
    void secondExportAtOnce()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, named);
        const Exports exports = prepare(QString::fromLatin1(QTest::currentDataTag()).remove(QRegularExpression(QStringLiteral("\\W"))), first, {});
        const QStringList secondRun{QStringLiteral("--resolution"), QStringLiteral("pal"), QStringLiteral("-o"), second, source};
        {
            SteppedRun run(cli.executable(), {QStringLiteral("-o"), exports.folder + QLatin1Char('/') + first, source}, work.path());
            QVERIFY(run.stopped());
            const QMap<QString, QByteArray> before = folderContents(exports.folder);
            const CommandLineResult refused = cli.run(secondRun, exports.folder);
            QCOMPARE(refused.exitCode, 1);
            QCOMPARE(refused.standardError, QStringLiteral("ERROR: File: '%1/%2' is being written by another export (process %3).\n")
                                                .arg(exports.folder, named)
                                                .arg(run.child));
            QCOMPARE(folderContents(exports.folder), before);
            const int status = run.finish();
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(exitText(status)));
            QCOMPARE(folderContents(exports.folder), exports.complete);
        }
        {
            SteppedRun run(cli.executable(), {QStringLiteral("-o"), exports.folder + QLatin1Char('/') + first, source}, work.path());
            QVERIFY(run.stopped());
            run.send(SIGKILL);
            QVERIFY(!run.stopped());
        }
        const CommandLineResult after = cli.run(secondRun, exports.folder);
        QVERIFY2(after.exitCode == 0, qPrintable(after.standardError));
        // What the killed export left of its own targets goes with their next export.
        const CommandLineResult again = cli.run({QStringLiteral("-o"), first, source}, exports.folder);
        QVERIFY2(again.exitCode == 0, qPrintable(again.standardError));
        QCOMPARE(hiddenIn(exports.folder), QStringList());
    }

    // A target that is a symbolic link to a file that is not a source is written through: the link stays,
    // the file it leads to gets the new export. A hard link's name gets the new file; its other names
    // keep the earlier one.
    void writtenThroughLinks()
    {
        const QString folder = work.filePath(QStringLiteral("links"));
        const QString elsewhere = work.filePath(QStringLiteral("links-elsewhere"));
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
        QCOMPARE(cli.run({QStringLiteral("-o"), QStringLiteral("y.sub"), smallPgs()}, elsewhere).exitCode, 0);
        const QMap<QString, QByteArray> earlier = folderContents(elsewhere);
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/y.sub"), folder + QStringLiteral("/x.sub")));
        QVERIFY(QFile::link(QStringLiteral("../links-elsewhere/y.idx"), folder + QStringLiteral("/x.idx")));
        QVERIFY(QFile::link(elsewhere + QStringLiteral("/new.sup"), folder + QStringLiteral("/dangling.sup")));
        QVERIFY(::link(QFile::encodeName(elsewhere + QStringLiteral("/y.sub")).constData(),
                       QFile::encodeName(folder + QStringLiteral("/hard.sub")).constData()) == 0);
        QVERIFY(QFile::link(source, folder + QStringLiteral("/source.sup")));

        const CommandLineResult hard = cli.run({QStringLiteral("-o"), QStringLiteral("hard.sub"), source}, folder);
        QVERIFY2(hard.exitCode == 0, qPrintable(hard.standardError));
        QCOMPARE(folderContents(elsewhere), earlier);
        QVERIFY(folderContents(folder).value(QStringLiteral("hard.sub")) != earlier.value(QStringLiteral("y.sub")));

        const CommandLineResult linked = cli.run({QStringLiteral("-o"), QStringLiteral("x.sub"), source}, folder);
        QVERIFY2(linked.exitCode == 0, qPrintable(linked.standardError));
        const CommandLineResult dangling = cli.run({QStringLiteral("-o"), QStringLiteral("dangling.sup"), source}, folder);
        QVERIFY2(dangling.exitCode == 0, qPrintable(dangling.standardError));
        for (const char* name : {"x.sub", "x.idx", "dangling.sup"})
            QVERIFY2(QFileInfo(folder + QLatin1Char('/') + QLatin1String(name)).isSymLink(), name);
        const QMap<QString, QByteArray> written = folderContents(elsewhere);
        QCOMPARE(written.keys(), QStringList({"new.sup", "y.idx", "y.sub"}));
        QCOMPARE(written.value(QStringLiteral("y.sub")), folderContents(folder).value(QStringLiteral("hard.sub")));
        QVERIFY(written.value(QStringLiteral("y.idx")) != earlier.value(QStringLiteral("y.idx")));
        QCOMPARE(hiddenIn(folder) + hiddenIn(elsewhere), QStringList());

        const QByteArray sourceBytes = folderContents(folder).value(QStringLiteral("source.sup"));
        const CommandLineResult refused = cli.run({QStringLiteral("-o"), QStringLiteral("source.sup"), source}, folder);
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.standardError.contains(QStringLiteral("would overwrite the source file")), qPrintable(refused.standardError));
        QCOMPARE(folderContents(folder).value(QStringLiteral("source.sup")), sourceBytes);
    }
};

QTEST_GUILESS_MAIN(TestCommandLineWholeExports)
#include "test_commandline_whole_exports.moc"
