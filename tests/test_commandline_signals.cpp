// SIGINT, SIGTERM and SIGHUP during a command-line run: the run stops, removes what it wrote, leaves no
// runtime folder besides the one every run shares, leaves an earlier export of the same names byte
// for byte as it was, says so and ends with 128 + the signal's number.
//
// The signal goes out once the run's output shows the moment wanted. The run writes its output into
// a pipe of one page, and the test reads the next page only after it has looked at the last one, so
// the run is at most a page of output (about a hundred captions) beyond the moment when the signal
// goes out, however busy the machine.

#include "tests/commandline_support.h"


#include <QMap>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>


namespace {

constexpr int captionCount = 600;

struct InterruptedRun
{
    int status = -1;  // as waitpid gives it
    QByteArray output;
    QByteArray errors;
    bool signalled = false;
    QString problem;  // why the run could not be made as planned
};

// Runs program with the arguments and TMPDIR set to tempFolder; sends the signals one after the other
// once its standard output contains moment.
InterruptedRun runAndInterrupt(const QString& program, const QStringList& arguments, const QString& tempFolder,
                               const QByteArray& moment, const QList<int>& signalsToSend)
{
    InterruptedRun run;
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        run.problem = QStringLiteral("no pipe");
        return run;
    }
    if (fcntl(output[1], F_SETPIPE_SZ, 4096) != 4096) {
        run.problem = QStringLiteral("the pipe cannot be made one page of 4096 bytes");
        close(output[0]);
        close(output[1]);
        return run;
    }
    const QByteArray errorsFile = QFile::encodeName(tempFolder + QStringLiteral("/../errors.txt"));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsFile.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // The test may run where these signals are ignored (a background job, nohup); the run must see them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, signal);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);


    pid_t child = 0;
    const bool spawned = spawnProgram(child, program, arguments, {{QStringLiteral("TMPDIR"), tempFolder}}, &actions, &attributes);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(output[1]);
    if (!spawned) {
        run.problem = QStringLiteral("%1 cannot be started").arg(program);
        close(output[0]);
        return run;
    }

    char buffer[4096];
    for (;;) {
        pollfd readable{output[0], POLLIN, 0};
        // Only a run that hangs takes this long.
        if (poll(&readable, 1, 60000) <= 0) {
            run.problem = QStringLiteral("the run hung");
            kill(child, SIGKILL);
            break;
        }
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        run.output.append(buffer, int(got));
        if (!run.signalled && run.output.contains(moment)) {
            for (int signal : signalsToSend)
                kill(child, signal);
            run.signalled = true;
        }
    }
    close(output[0]);
    waitpid(child, &run.status, 0);
    QFile errors(QFile::decodeName(errorsFile));
    if (errors.open(QIODevice::ReadOnly))
        run.errors = errors.readAll();
    errors.remove();
    return run;
}

QString signalName(int signal)
{
    return signal == SIGINT ? QStringLiteral("SIGINT") : signal == SIGTERM ? QStringLiteral("SIGTERM")
                                                                          : QStringLiteral("SIGHUP");
}

} // namespace

class TestCommandLineSignals : public QObject
{
    Q_OBJECT

    CommandLine cli;
    QTemporaryDir streams;

private slots:
    void initTestCase()
    {
        REQUIRE_TEST_FILE(smallPgs());
        QVERIFY(cli.setUp());
        // Long enough to be interrupted at every moment below: 600 captions of a few widths.
        for (const char* name : {"long1.sup", "long2.sup"})
            writeBlockCaptionStream(streams.filePath(name), captionCount, QSize(320, 48), QSize(64, 16));
    }

    void interruptedRunLeavesAsItWas_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("source");      // in the folder of the long streams
        QTest::addColumn<bool>("earlierExport");  // of the small stream to the same target first
        QTest::addColumn<QByteArray>("moment");
        QTest::addColumn<QList<int>>("signalsSent");
        QTest::addColumn<QByteArray>("notReached");  // in the output: the run stopped before it

        const QByteArray halfway = "Decoding frame 300/600 ";
        const QByteArray beyondHalfway = "Decoding frame 500/600 ";
        QTest::newRow("SUB/IDX, SIGINT while loading") << "movie.sub" << "long1.sup" << true << QByteArray("#> 100 (")
                                                       << QList<int>{SIGINT} << QByteArray("\nWriting ");
        QTest::newRow("SUB/IDX, SIGTERM at the first caption")
            << "movie.sub" << "long1.sup" << true << QByteArray("\nWriting ") << QList<int>{SIGTERM}
            << QByteArray("Decoding frame 200/600 ");
        QTest::newRow("SUP/IFO, SIGHUP halfway") << "movie.ifo" << "long1.sup" << true << halfway
                                                 << QList<int>{SIGHUP} << beyondHalfway;
        QTest::newRow("SUP(BD), SIGTERM halfway") << "movie.sup" << "long1.sup" << true << halfway
                                                  << QList<int>{SIGTERM} << beyondHalfway;
        QTest::newRow("XML/PNG, SIGINT near the end")
            << "movie.xml" << "long1.sup" << true << QByteArray("Decoding frame 450/600 ") << QList<int>{SIGINT}
            << QByteArray("Decoding frame 600/600 ");
        // The second signal comes while the first one's export stops and cleans up; the run ends
        // itself all the same.
        QTest::newRow("XML/PNG, SIGINT and then SIGTERM") << "movie.xml" << "long1.sup" << true << halfway
                                                          << QList<int>{SIGINT, SIGTERM} << beyondHalfway;
        QTest::newRow("XML/PNG, SIGINT without earlier files") << "movie.xml" << "long1.sup" << false << halfway
                                                               << QList<int>{SIGINT} << beyondHalfway;
        // The signal ends the whole run: the second file is not converted either.
        QTest::newRow("two files, SIGINT in the first") << "out_*.sub" << "long?.sup" << false << halfway
                                                        << QList<int>{SIGINT} << beyondHalfway;
    }

    void interruptedRunLeavesAsItWas()
    {
        QFETCH(QString, target);
        QFETCH(QString, source);
        QFETCH(bool, earlierExport);
        QFETCH(QByteArray, moment);
        QFETCH(QList<int>, signalsSent);
        QFETCH(QByteArray, notReached);

        QTemporaryDir folder;
        const QString exports = folder.filePath(QStringLiteral("exports"));
        const QString temp = folder.filePath(QStringLiteral("temp"));
        QVERIFY(QDir().mkpath(exports) && QDir().mkpath(temp));
        if (earlierExport) {
            const CommandLineResult earlier = cli.run({QStringLiteral("-o"), target, smallPgs()}, exports);
            QVERIFY2(earlier.exitCode == 0, qPrintable(earlier.standardError));
        }
        const QMap<QString, QByteArray> before = folderContents(exports);

        const InterruptedRun run = runAndInterrupt(
            cli.executable(), {QStringLiteral("-o"), exports + QLatin1Char('/') + target, streams.filePath(source)},
            temp, moment, signalsSent);
        QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
        QVERIFY2(run.signalled, run.output.right(300).constData());
        // The run ends itself, with the number of the signal it took first: two signals sent at once
        // may reach two of its threads at once.
        QVERIFY2(WIFEXITED(run.status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(run.status))));
        const int signal = WEXITSTATUS(run.status) - 128;
        QVERIFY2(signalsSent.contains(signal), qPrintable(QStringLiteral("exit code %1").arg(WEXITSTATUS(run.status))));
        // Every target of the run is named as left as it was: the second of two files as well.
        QStringList targets{exports + QLatin1Char('/') + target};
        if (target.contains(QLatin1Char('*')))
            targets = QStringList{exports + QStringLiteral("/out_long1.sub"), exports + QStringLiteral("/out_long2.sub")};
        QCOMPARE(QString::fromUtf8(run.errors),
                 QStringLiteral("ERROR: Conversion interrupted by %1.\nWritten: none. Not written, left as they were: '%2'.\n")
                     .arg(signalName(signal), targets.join(QStringLiteral("', '"))));
        QVERIFY(!run.output.contains(notReached) && !run.output.contains("finished"));
        QCOMPARE(run.output.count("\nConverting "), 1);

        const QMap<QString, QByteArray> after = folderContents(exports);
        QCOMPARE(after.keys(), before.keys());
        for (const QString& name : before.keys())
            QVERIFY2(after[name] == before[name], qPrintable(name + QStringLiteral(" changed")));
        // Nothing but the runtime folder that every run of the user shares (XDG_RUNTIME_DIR is unset).
        const QString left = leftInTempFolder(temp);
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }
};

QTEST_GUILESS_MAIN(TestCommandLineSignals)
#include "test_commandline_signals.moc"
