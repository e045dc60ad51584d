// What runs of the program share: the settings file beside it and the temp folder. A run writes the
// settings file only when it changed a stored value, so that it takes back nothing another run changed
// meanwhile; runs at once, and a run killed as it writes, leave the file whole and nothing beside it.
// A TMPDIR that names no usable folder is taken for unset: nothing is made in the root folder, the
// working folder or at a relative name.

#include "tests/commandline_support.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace {

// A run that stops itself (SIGSTOP) where the test hook named by stopVariable says; killed when it is
// destroyed before its end.
class StoppingRun
{
public:
    StoppingRun(const QString& program, const QStringList& arguments, const QString& stopVariable)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        started = spawnProgram(child, program, arguments, {{stopVariable, QStringLiteral("1")}}, &actions);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~StoppingRun()
    {
        if (started && !ended)
            end(SIGKILL);
    }

    // Waits for the run to stop, or to end; true when it stopped.
    bool stopped()
    {
        if (!started || ended)
            return false;
        waitpid(child, &status, WUNTRACED);
        ended = !WIFSTOPPED(status);
        return !ended;
    }
    // Lets the run go on to its end; its exit code, -1 when a signal ended it.
    int finish()
    {
        do
            kill(child, SIGCONT);
        while (stopped());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void end(int signal)
    {
        kill(child, signal);
        waitpid(child, &status, 0);
        ended = true;
    }

private:
    bool started = false;
    bool ended = false;
    pid_t child = 0;
    int status = -1;
};

QStringList linesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')) : QStringList();
}

// The file's identity and time of change, which a file written again does not keep.
QString versionOf(const QString& path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    return QStringLiteral("%1 %2.%3").arg(status.st_ino).arg(status.st_mtim.tv_sec).arg(status.st_mtim.tv_nsec);
}

// The entries of folder and of the folders in it, by their paths under it.
QStringList treeOf(const QString& folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next().mid(folder.size());
    entries.sort();
    return entries;
}

// The runtime folders that a run could make in a folder not its own; those that appear after the
// snapshot are removed again (only when empty) when it goes.
class RuntimeFoldersIn
{
public:
    explicit RuntimeFoldersIn(const QString& folder) : folder(folder), before(now()) {}
    ~RuntimeFoldersIn()
    {
        for (const QString& name : appeared())
            ::rmdir(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
    }
    QStringList appeared() const
    {
        QStringList names = now();
        for (const QString& name : before)
            names.removeAll(name);
        return names;
    }

private:
    QStringList now() const
    {
        return QDir(folder).entryList({QStringLiteral("tindrel-runtime-*"), QStringLiteral("runtime-*")},
                                      QDir::AllEntries | QDir::Hidden | QDir::System);
    }
    const QString folder;
    const QStringList before;
};

} // namespace

class TestCommandLineSharedFiles : public QObject
{
    Q_OBJECT

    CommandLine cli;
    QTemporaryDir work;

    QString output(const QString& name) const { return work.filePath(name); }
    // The settings file and whatever is named after it beside the program.
    QStringList settingsFiles() const
    {
        return QDir(QFileInfo(cli.settingsFile()).path())
            .entryList({QStringLiteral("*tindrep++*")}, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TEST_FILE(smallPgs());
        QVERIFY(work.isValid());
        QVERIFY(cli.setUp());
    }

    // A run writes the file only when it changed a value: one that stores what is stored leaves the
    // file as it was, also its time of change.
    void writtenOnlyWhenAValueChanges()
    {
        const QString settings = cli.settingsFile();
        QCOMPARE(cli.run({QStringLiteral("--fix-invisible"), QStringLiteral("-o"), output(QStringLiteral("a.sub")), smallPgs()})
                     .exitCode,
                 0);
        QVERIFY(linesOf(settings).contains(QStringLiteral("fixZeroAlpha=true")));
        const QString written = versionOf(settings);
        QCOMPARE(cli.run({QStringLiteral("--fix-invisible"), QStringLiteral("-o"), output(QStringLiteral("b.sub")), smallPgs()})
                     .exitCode,
                 0);
        QCOMPARE(cli.run({QStringLiteral("-o"), output(QStringLiteral("c.sub")), smallPgs()}).exitCode, 0);
        QCOMPARE(versionOf(settings), written);

        QCOMPARE(cli.run({QStringLiteral("--no-fix-invisible"), QStringLiteral("-o"), output(QStringLiteral("d.sup")), smallPgs()})
                     .exitCode,
                 0);
        const QStringList lines = linesOf(settings);
        QVERIFY2(lines.contains(QStringLiteral("fixZeroAlpha=false")) && lines.contains(QStringLiteral("outputMode=SUP(BD)")),
                 qPrintable(lines.join(QLatin1Char('|'))));
        QCOMPARE(settingsFiles(), QStringList{QStringLiteral("tindrep++.ini")});
    }

    void aValueAnotherRunChangedIsKept_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("alphaCrop");
        QTest::newRow("the other run changes nothing") << QStringList() << "alphaCrop=14";
        QTest::newRow("the other run changes another value") << QStringList{QStringLiteral("--alpha-crop"), QStringLiteral("20")}
                                                             << "alphaCrop=20";
    }

    // A run that read the settings file before another changed it takes back none of that: it writes
    // only the values it changed itself.
    void aValueAnotherRunChangedIsKept()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, alphaCrop);
        const QString row = QString::fromLatin1(QTest::currentDataTag()).remove(QRegularExpression(QStringLiteral("\\W")));
        QCOMPARE(cli.run({QStringLiteral("--no-fix-invisible"), QStringLiteral("--alpha-crop"), QStringLiteral("14"),
                          QStringLiteral("-o"), output(row + QStringLiteral("-first.sub")), smallPgs()})
                     .exitCode,
                 0);
        // Stops before it puts its export in place, long after it read the settings file.
        StoppingRun earlier(cli.executable(), options + QStringList{QStringLiteral("-o"), output(row + QStringLiteral(".sub")), smallPgs()},
                            QStringLiteral("TINDREL_TEST_STOP_BEFORE_RENAME"));
        QVERIFY(earlier.stopped());
        QCOMPARE(cli.run({QStringLiteral("--fix-invisible"), QStringLiteral("-o"), output(row + QStringLiteral(".sup")), smallPgs()})
                     .exitCode,
                 0);
        QCOMPARE(earlier.finish(), 0);
        const QStringList lines = linesOf(cli.settingsFile());
        for (const QString& line : {QStringLiteral("fixZeroAlpha=true"), QStringLiteral("outputMode=SUP(BD)"), alphaCrop})
            QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral(" is missing: ") + lines.join(QLatin1Char('|'))));
    }

    // A run killed as it writes leaves the earlier file; the temporary it wrote goes at the next write,
    // and a file of the user's whose name looks like one stays.
    void aWriterKilledAsItWritesLeavesNothing()
    {
        const QString settings = cli.settingsFile();
        QVERIFY(writeFile(settings + QStringLiteral(".backup"), "kept"));
        QCOMPARE(cli.run({QStringLiteral("--alpha-crop"), QStringLiteral("30"), QStringLiteral("-o"), output(QStringLiteral("k.sup")), smallPgs()})
                     .exitCode,
                 0);
        const QStringList earlier = linesOf(settings);
        {
            StoppingRun killed(cli.executable(),
                               {QStringLiteral("--alpha-crop"), QStringLiteral("31"), QStringLiteral("-o"),
                                output(QStringLiteral("killed.sup")), smallPgs()},
                               QStringLiteral("TINDREL_TEST_STOP_WRITING_SETTINGS"));
            QVERIFY(killed.stopped());
            // As Qt writes the new file, to rename it over the earlier one.
            QVERIFY(writeFile(settings + QStringLiteral(".Qx7wRt"), "[General]\nalphaCr"));
            killed.end(SIGKILL);
        }
        QCOMPARE(linesOf(settings), earlier);

        QCOMPARE(cli.run({QStringLiteral("--alpha-crop"), QStringLiteral("32"), QStringLiteral("-o"), output(QStringLiteral("l.sup")), smallPgs()})
                     .exitCode,
                 0);
        QVERIFY(linesOf(settings).contains(QStringLiteral("alphaCrop=32")));
        QCOMPARE(settingsFiles(), (QStringList{QStringLiteral("tindrep++.ini"), QStringLiteral("tindrep++.ini.backup")}));
        QVERIFY(QFile::remove(settings + QStringLiteral(".backup")));
    }

    // Runs at once, half of them changing what the other half stored, each write the file whole.
    void runsAtOnceLeaveAWholeFile()
    {
        const int runs = 16;
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < runs; ++i) {
            const bool sup = i % 2;
            processes.push_back(std::make_unique<QProcess>());
            processes.back()->start(cli.executable(), {sup ? QStringLiteral("--fix-invisible") : QStringLiteral("--no-fix-invisible"),
                                                       QStringLiteral("-o"),
                                                       output(QStringLiteral("many%1.%2").arg(i).arg(QLatin1String(sup ? "sup" : "sub"))),
                                                       smallPgs()});
        }
        for (const auto& process : processes) {
            QVERIFY(process->waitForFinished(120000));
            QCOMPARE(QString::fromUtf8(process->readAllStandardError()), QString());
            QCOMPARE(process->exitCode(), 0);
        }
        const QStringList lines = linesOf(cli.settingsFile());
        QVERIFY2(lines.startsWith(QStringLiteral("[General]"))
                     && (lines.contains(QStringLiteral("outputMode=SUB/IDX")) || lines.contains(QStringLiteral("outputMode=SUP(BD)")))
                     && (lines.contains(QStringLiteral("fixZeroAlpha=true")) || lines.contains(QStringLiteral("fixZeroAlpha=false"))),
                 qPrintable(lines.join(QLatin1Char('|'))));
        QCOMPARE(settingsFiles(), QStringList{QStringLiteral("tindrep++.ini")});
    }

    void unusableTempFolderIsTakenForUnset_data()
    {
        QTest::addColumn<QString>("temp");
        QTest::addColumn<bool>("made");
        QTest::newRow("a missing folder") << work.filePath(QStringLiteral("missing")) << false;
        QTest::newRow("a file") << work.filePath(QStringLiteral("file")) << false;
        QTest::newRow("the root folder") << "/" << false;
        QTest::newRow("a relative name of a missing folder") << "missing" << false;
        QTest::newRow("a relative name of a folder in the working folder") << "temp" << true;
    }

    // The run makes its runtime folder in the system's temp folder, and nowhere else.
    void unusableTempFolderIsTakenForUnset()
    {
        QFETCH(QString, temp);
        QFETCH(bool, made);
        QVERIFY(writeFile(work.filePath(QStringLiteral("file")), "file"));
        QTemporaryDir workingFolder;
        if (made)
            QVERIFY(QDir(workingFolder.path()).mkdir(temp));
        const QStringList before = treeOf(workingFolder.path());
        const QString systemTemp = QDir(QStringLiteral("/tmp")).canonicalPath();
        const RuntimeFoldersIn root(QStringLiteral("/"));
        const RuntimeFoldersIn systemTempFolders(systemTemp);

        const PeerResult result = runPeer(QStringLiteral("env"),
                                          {QStringLiteral("TMPDIR=") + temp, cli.executable(), QStringLiteral("-o"),
                                           output(QStringLiteral("temp.sup")), smallPgs()},
                                          QByteArray(), 120000, workingFolder.path());
        QCOMPARE(QString::fromLocal8Bit(result.standardError), QString());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(root.appeared(), QStringList());
        QCOMPARE(treeOf(workingFolder.path()), before);
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("missing"))));
        QVERIFY(QFileInfo(systemTemp + QStringLiteral("/tindrel-runtime-%1").arg(geteuid())).isDir());
    }
};

QTEST_GUILESS_MAIN(TestCommandLineSharedFiles)
#include "test_commandline_shared_files.moc"
