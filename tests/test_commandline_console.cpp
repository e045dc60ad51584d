// A console that goes away, is full or is closed changes nothing of a command-line run: a pipe whose
// reader stops after a few lines (tindrel++ ... | head -3), standard output on /dev/full, standard
// output closed. The run converts to the end, writes every file as a run with its console would, leaves
// no temporary behind, nor a runtime folder besides the one every run shares, and ends with exit code 0.

#include "tests/commandline_support.h"


#include <QMap>
#include <QtTest>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

enum class Console { PipeClosedEarly, Full, Closed };

struct ConsoleRun
{
    int status = -1;  // as waitpid gives it
    QByteArray errors;
    QString problem;  // why the run could not be made as planned
};

// Runs program in workingDirectory with TMPDIR set to tempFolder and standard output as console says;
// standard error goes to errorsFile.
ConsoleRun runWithConsole(const QString& program, const QStringList& arguments, const QString& workingDirectory,
                          const QString& tempFolder, const QString& errorsFile, Console console)
{
    ConsoleRun run;
    int output[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (console == Console::PipeClosedEarly) {
        // One page: the run fills it long before it is done, so that it still writes once the reader is gone.
        if (pipe2(output, O_CLOEXEC) != 0 || fcntl(output[1], F_SETPIPE_SZ, 4096) != 4096) {
            run.problem = QStringLiteral("no pipe of one page");
            return run;
        }
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    } else if (console == Console::Full) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    }
    const QByteArray errorsName = QFile::encodeName(errorsFile);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsName.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const QByteArray folder = QFile::encodeName(workingDirectory);
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());


    pid_t child = 0;
    const bool spawned = spawnProgram(child, program, arguments, {{QStringLiteral("TMPDIR"), tempFolder}}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (output[1] >= 0)
        close(output[1]);
    if (!spawned) {
        run.problem = QStringLiteral("%1 cannot be started").arg(program);
    } else {
        if (output[0] >= 0) {
            // The first lines, as head -3 takes them, and the reader goes away.
            char buffer[64];
            if (read(output[0], buffer, sizeof buffer) <= 0)
                run.problem = QStringLiteral("the run wrote nothing");
        }
        if (output[0] >= 0)
            close(output[0]);
        waitpid(child, &run.status, 0);
    }
    QFile errors(errorsFile);
    if (errors.open(QIODevice::ReadOnly))
        run.errors = errors.readAll();
    return run;
}

} // namespace

Q_DECLARE_METATYPE(Console)

class TestCommandLineConsole : public QObject
{
    Q_OBJECT

    CommandLine cli;
    QTemporaryDir streams;

private slots:
    void initTestCase()
    {
        REQUIRE_TEST_FILE(smallPgs());
        QVERIFY(cli.setUp());
        // Long enough for a log of many pages.
        writeBlockCaptionStream(streams.filePath(QStringLiteral("long.sup")), 300, QSize(160, 48), QSize(32, 0));
    }

    void consoleGoneChangesNothing_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("earlierExport");  // of the small stream to the same target first
        QTest::addColumn<Console>("console");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("XML/PNG over an earlier export, pipe closed early")
            << "movie.xml" << true << Console::PipeClosedEarly << QStringList();
        QTest::newRow("XML/PNG into a new folder, pipe closed early")
            << "movie.xml" << false << Console::PipeClosedEarly << QStringList();
        QTest::newRow("SUB/IDX over an earlier export, pipe closed early, verbose")
            << "movie.sub" << true << Console::PipeClosedEarly << QStringList(QStringLiteral("--verbatim"));
        QTest::newRow("SUP(BD) over an earlier export, standard output full")
            << "movie.sup" << true << Console::Full << QStringList();
        QTest::newRow("XML/PNG, standard output full") << "movie.xml" << false << Console::Full << QStringList();
        QTest::newRow("SUP/IFO over an earlier export, standard output closed")
            << "movie.ifo" << true << Console::Closed << QStringList();
        QTest::newRow("XML/PNG, standard output closed") << "movie.xml" << false << Console::Closed << QStringList();
    }
    void consoleGoneChangesNothing()
    {
        QFETCH(QString, target);
        QFETCH(bool, earlierExport);
        QFETCH(Console, console);
        QFETCH(QStringList, options);

        QTemporaryDir folder;
        const QString reference = folder.filePath(QStringLiteral("reference"));
        const QString exports = folder.filePath(QStringLiteral("exports"));
        const QString temp = folder.filePath(QStringLiteral("temp"));
        QVERIFY(QDir().mkpath(reference) && QDir().mkpath(exports) && QDir().mkpath(temp));
        const QStringList arguments = options + QStringList({QStringLiteral("-o"), target, streams.filePath(QStringLiteral("long.sup"))});
        const CommandLineResult withConsole = cli.run(arguments, reference);
        QVERIFY2(withConsole.exitCode == 0, qPrintable(withConsole.standardError));
        if (earlierExport) {
            const CommandLineResult earlier = cli.run({QStringLiteral("-o"), target, smallPgs()}, exports);
            QVERIFY2(earlier.exitCode == 0, qPrintable(earlier.standardError));
        }

        const ConsoleRun run = runWithConsole(cli.executable(), arguments, exports, temp,
                                              folder.filePath(QStringLiteral("errors.txt")), console);
        QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
        QVERIFY2(WIFEXITED(run.status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(run.status))));
        QCOMPARE(WEXITSTATUS(run.status), 0);
        QCOMPARE(run.errors, QByteArray());

        const QMap<QString, QByteArray> expected = folderContents(reference);
        const QMap<QString, QByteArray> written = folderContents(exports);
        QCOMPARE(written.keys(), expected.keys());
        for (const QString& name : expected.keys())
            QVERIFY2(written[name] == expected[name], qPrintable(name + QStringLiteral(" differs")));
        // Nothing but the runtime folder that every run of the user shares (XDG_RUNTIME_DIR is unset).
        const QString left = leftInTempFolder(temp);
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }
};

QTEST_GUILESS_MAIN(TestCommandLineConsole)
#include "test_commandline_console.moc"
