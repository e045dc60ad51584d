// Every target name holds its earlier file or its new, complete one at every instant of a command-line
// export: killed or signalled while it puts its files in place, after a power cut during or after it,
// when a step of it fails, beside a second export of the same targets, for names as long as the file
// system takes, and through symbolic links. A lock that no running export holds blocks nothing, also
// another user's in a shared folder; a lock name that cannot be locked, another user's link in a shared
// folder and two names of one file stop the export before it writes anything; a FIFO, socket or device
// is never replaced; a file put in place keeps the earlier one's mode, owner and group, extended
// attributes, access control list and inode flags; killed runs leave no runtime folder behind.
//
// The moments of the commit are made exact by the program's test hook: with TINDREL_TEST_STOP_BEFORE_RENAME
// set, the run stops itself (SIGSTOP) before each step that puts a file in place, and the test looks at
// the files, continues, signals or kills it there.

#include "tests/commandline_support.h"

#include "core/filenamecodec.h"

#include <QMap>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>


namespace {

const QString sintel = QStringLiteral("/pgs/sintel-en.sup");

// A run of the program that stops before each step of its commit.
class SteppedRun : public StoppingRun
{
public:
    SteppedRun(const QString& program, const QStringList& arguments, const QString& outputFolder,
               QMap<QString, QString> environment = {})
        : StoppingRun(program, arguments, withStops(environment), outputFolder + QStringLiteral("/errors.txt"))
    {
    }

private:
    static QMap<QString, QString> withStops(QMap<QString, QString> environment)
    {
        environment.insert(QStringLiteral("TINDREL_TEST_STOP_BEFORE_RENAME"), QStringLiteral("1"));
        return environment;
    }
};

QStringList hiddenIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.")));
}

// Why a folder's contents do not hold, under every name, either its earlier file or its new one; empty
// when they do.
QString mixedNames(const QMap<QString, QByteArray>& now, const QMap<QString, QByteArray>& earlier,
                   const QMap<QString, QByteArray>& complete)
{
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

// A folder name of the current row of a table.
QString rowName()
{
    return QString::fromLatin1(QTest::currentDataTag()).remove(QRegularExpression(QStringLiteral("\\W")));
}

// Runs a system tool to its end; an empty string when it succeeded, else what it said.
QString runTool(const QString& program, const QStringList& arguments)
{
    const PeerResult result = runPeer(program, arguments, QByteArray(), 60000);
    if (result.exitCode == 0)
        return QString();
    return QStringLiteral("%1 %2: %3")
        .arg(program, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(result.standardError));
}

// The hidden temporary of the export that a run is writing under name in folder; empty when there is none.
QString temporaryOf(const QString& folder, const QString& name)
{
    const QRegularExpression temporary(QStringLiteral("^\\.%1\\.[0-9a-f]{16}\\.part$").arg(QRegularExpression::escape(name)));
    for (const QString& hidden : hiddenIn(folder)) {
        if (temporary.match(hidden).hasMatch())
            return folder + QLatin1Char('/') + hidden;
    }
    return QString();
}

// Sets or clears the append-only attribute (chattr +a), which no rename may move; false where the
// user or the file system cannot. Cleared again when the test's folder goes.
class AppendOnly
{
public:
    explicit AppendOnly(const QString& path) : path(path)
    {
        set = runTool(QStringLiteral("chattr"), {QStringLiteral("+a"), path}).isEmpty();
    }
    ~AppendOnly()
    {
        if (set)
            runTool(QStringLiteral("chattr"), {QStringLiteral("-a"), path});
    }
    bool set = false;

private:
    const QString path;
};

// A small ext4 file system in an image file, loop-mounted (which needs root). What a power cut would
// leave of it at some moment is a copy of the image taken then, while it is mounted, and mounted in
// turn, which replays its journal.
class LoopFileSystem
{
public:
    explicit LoopFileSystem(const QString& folder)
        : image(folder + QStringLiteral("/ext4.img")), mounted(folder + QStringLiteral("/mounted")),
          crashed(folder + QStringLiteral("/crashed"))
    {
        if (geteuid() != 0) {
            problem = QStringLiteral("mounting a loop file system needs root");
            return;
        }
        QDir().mkpath(mounted);
        QDir().mkpath(crashed);
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(16 * 1024 * 1024)) {
            problem = QStringLiteral("cannot make the image");
            return;
        }
        file.close();
        problem = runTool(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image});
        if (problem.isEmpty())
            problem = runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, mounted});
        isMounted = problem.isEmpty();
    }
    ~LoopFileSystem()
    {
        if (isMounted)
            runTool(QStringLiteral("umount"), {mounted});
    }

    // Writes out everything, as a file system does in the end.
    void writeOut() const
    {
        const int folder = ::open(QFile::encodeName(mounted).constData(), O_RDONLY | O_DIRECTORY);
        ::syncfs(folder);
        ::close(folder);
    }

    // The contents of a folder of the file system as a crash now would leave them, after the commit of
    // the journal that ext4 makes every few seconds; or why they could not be read. The sync of a file
    // of its own makes that commit at once: it writes out what the journal holds, the renames among it,
    // but not the data of other files whose blocks are still to be allocated.
    QMap<QString, QByteArray> afterCrash(const QString& folderName, QString* problem) const
    {
        QFile commit(mounted + QStringLiteral("/commit"));
        if (!commit.open(QIODevice::WriteOnly | QIODevice::Append) || commit.write("x") != 1 || !commit.flush()
            || ::fsync(commit.handle()) != 0) {
            *problem = QStringLiteral("cannot commit the journal");
            return {};
        }
        const QString copy = image + QStringLiteral(".crashed");
        QFile::remove(copy);
        if (!QFile::copy(image, copy)) {
            *problem = QStringLiteral("cannot copy the image");
            return {};
        }
        *problem = runTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), copy, crashed});
        if (!problem->isEmpty())
            return {};
        const QMap<QString, QByteArray> contents = folderContents(crashed + QLatin1Char('/') + folderName);
        *problem = runTool(QStringLiteral("umount"), {crashed});
        QFile::remove(copy);
        return contents;
    }

    QString problem; // why it could not be mounted
    const QString image;
    const QString mounted;

private:
    const QString crashed;
    bool isMounted = false;
};

// The arguments of env that run program as the user and group id given, with a home and a temp folder.
QStringList asUser(uint id, const QString& home, const QString& temp, const QString& program,
                   const QStringList& arguments)
{
    return QStringList{QStringLiteral("HOME=") + home,
                       QStringLiteral("TMPDIR=") + temp,
                       QStringLiteral("setpriv"),
                       QStringLiteral("--reuid=%1").arg(id),
                       QStringLiteral("--regid=%1").arg(id),
                       QStringLiteral("--clear-groups"),
                       program}
           + arguments;
}

// Whether every user may pass through folder and each folder above it.
bool othersCanEnter(const QString& folder)
{
    for (QString path = QFileInfo(folder).canonicalFilePath(); !path.isEmpty(); path = QFileInfo(path).path()) {
        struct stat status;
        if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !(status.st_mode & S_IXOTH))
            return false;
        if (path == QLatin1String("/"))
            return true;
    }
    return false;
}

// Each entry of a folder, hidden ones too, as a line: its name, and the bytes of a regular file, where a
// link leads, or the kind of anything else, which is not opened.
QStringList entriesOf(const QString& folder)
{
    QStringList entries;
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = folder + QLatin1Char('/') + name;
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            entries << name + QStringLiteral(": gone");
        } else if (S_ISLNK(status.st_mode)) {
            entries << name + QStringLiteral(" -> ") + QFileInfo(path).symLinkTarget();
        } else if (S_ISREG(status.st_mode)) {
            QFile file(path);
            entries << name + QStringLiteral(": ")
                           + QString::fromLatin1(file.open(QIODevice::ReadOnly) ? file.readAll().toHex() : "unreadable");
        } else {
            entries << name + QStringLiteral(": kind %1").arg(status.st_mode & S_IFMT, 0, 8);
        }
    }
    return entries;
}

// What a row of guardedNamesStopTheExport puts in its folder.
enum class Guard {
    OtherUsersLink,          // the index: another user's link to a file of this user's elsewhere
    OtherUsersLinkToNothing, // the data file: another user's link to a missing file elsewhere
    OtherUsersLinkInAChain,  // the data file: the user's link to another user's link to a file elsewhere
    HardLinkOfAnotherName,   // the index: a hard link of the data file
    LinkToAnotherMissingName, // the data file: a link to the missing index
    ImageLinkToAnImage,      // the second image: a link to the first
    LockFolder,              // the data file's lock name: a folder
    LockFifo,                // the index's lock name: a FIFO
    LockSocket,              // the IFO's lock name: a socket
    LockLink,                // the data file's lock name: a link to a file elsewhere
    OtherUsersClosedLock     // the document's lock: another user's file of mode 0600, run as a third user
};

// A file's permission bits, extended attributes with their values (its access control list among them)
// and inode flags, as a text to compare.
QString accessOf(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::stat(name.constData(), &status) != 0)
        return QStringLiteral("missing");
    QStringList attributes;
    char names[4096];
    const ssize_t listed = ::listxattr(name.constData(), names, sizeof names);
    for (const QByteArray& attribute : QByteArray(names, int(qMax<ssize_t>(listed, 0))).split('\0')) {
        char value[4096];
        const ssize_t size =
            attribute.isEmpty() ? -1 : ::getxattr(name.constData(), attribute.constData(), value, sizeof value);
        if (size >= 0)
            attributes << QString::fromLatin1(attribute + '=' + QByteArray(value, int(size)).toHex());
    }
    attributes.sort();
    int flags = 0;
    const int descriptor = ::open(name.constData(), O_RDONLY);
    if (descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    if (descriptor >= 0)
        ::close(descriptor);
    return QStringLiteral("mode %1, flags %2, %3")
        .arg(status.st_mode & 07777, 0, 8)
        .arg(flags, 0, 16)
        .arg(attributes.isEmpty() ? QStringLiteral("no attributes") : attributes.join(QLatin1Char(' ')));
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
    // The earlier export is of earlierSource (the source given after the options), by default the small stream.
    Exports prepare(const QString& name, const QString& target, const QStringList& options,
                    const QStringList& earlierSource = {})
    {
        return prepareIn(work.filePath(name), target, options, earlierSource);
    }
    Exports prepareIn(const QString& folder, const QString& target, const QStringList& options,
                      const QStringList& earlierSource = {})
    {
        Exports exports;
        exports.folder = folder;
        QDir().mkpath(exports.folder);
        const QStringList earlier = earlierSource.isEmpty() ? QStringList{smallPgs()} : earlierSource;
        const CommandLineResult first = cli.run(options + QStringList{QStringLiteral("-o"), target} + earlier, exports.folder);
        if (first.exitCode != 0)
            qWarning("%s", qPrintable(first.standardError));
        exports.earlier = folderContents(exports.folder);
        // The new export of the same target and options is made once.
        const QString key = (options + QStringList{target}).join(QLatin1Char('\n'));
        if (!completeExports.contains(key)) {
            const QString reference = work.filePath(QStringLiteral("reference-%1").arg(completeExports.size()));
            QDir().mkpath(reference);
            const CommandLineResult second = cli.run(options + QStringList{QStringLiteral("-o"), target, source}, reference);
            if (second.exitCode != 0)
                qWarning("%s", qPrintable(second.standardError));
            completeExports.insert(key, folderContents(reference));
        }
        exports.complete = completeExports.value(key);
        return exports;
    }
    QHash<QString, QMap<QString, QByteArray>> completeExports; // by the target and options

    // A folder that other users can enter, for what runs as them: the test's own when every folder above
    // it lets them in, else (a private temp folder) one of the test's in /tmp; empty when there is none.
    QString folderForOthers()
    {
        if (!othersCanEnter(QFileInfo(work.path()).path()) && !elsewhereForOthers) {
            elsewhereForOthers = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/tindrel-users-XXXXXX"));
            if (!elsewhereForOthers->isValid() || !othersCanEnter(QStringLiteral("/tmp")))
                return QString();
        }
        const QString folder = elsewhereForOthers ? elsewhereForOthers->path() : work.path();
        return ::chmod(QFile::encodeName(folder).constData(), 0755) == 0 ? folder : QString();
    }
    std::unique_ptr<QTemporaryDir> elsewhereForOthers;

    // The program and the stream where other users reach them, and a temp folder they share, for runs
    // as another user; or why that cannot be done here.
    struct RunsAsOthers
    {
        QString env, program, stream, temp, problem;
    };
    RunsAsOthers runsAsOthers()
    {
        RunsAsOthers others;
        others.env = QStandardPaths::findExecutable(QStringLiteral("env"));
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            others.problem = QStringLiteral("running the program as another user needs setpriv");
            return others;
        }
        const QString reachable = folderForOthers();
        if (reachable.isEmpty()) {
            others.problem = QStringLiteral("other users can enter neither the test's temp folder nor a folder of its own in /tmp");
            return others;
        }
        const QString folder = reachable + QStringLiteral("/for-others");
        others.program = folder + QStringLiteral("/tindrel++");
        others.stream = folder + QStringLiteral("/source.sup");
        others.temp = folder + QStringLiteral("/temp");
        if (!QFileInfo::exists(others.program)) {
            if (!QDir().mkpath(others.temp) || !QFile::copy(cli.executable(), others.program) || !QFile::copy(source, others.stream)
                || ::chmod(QFile::encodeName(others.stream).constData(), 0644) != 0
                || ::chmod(QFile::encodeName(others.temp).constData(), 01777) != 0) {
                others.problem = QStringLiteral("cannot copy the program and the stream for other users");
                return others;
            }
        }
        const QString test = QStandardPaths::findExecutable(QStringLiteral("test"));
        if (runPeer(others.env, asUser(40002, others.temp, others.temp, test,
                                       {QStringLiteral("-x"), others.program, QStringLiteral("-a"), QStringLiteral("-r"), others.stream}))
                .exitCode != 0)
            others.problem = QStringLiteral("another user cannot reach the test's folder '%1' (a folder above it is closed to "
                                            "other users)").arg(folder);
        return others;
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
                const QString mixed = mixedNames(folderContents(exports.folder), exports.earlier, exports.complete);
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
            const QString mixed = mixedNames(folderContents(exports.folder), exports.earlier, exports.complete);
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

    void crashWhileOrAfterPuttingFilesInPlace_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("options");
        QTest::newRow("SUB/IDX with its palette file") << "x.sub" << QStringList{QStringLiteral("--export-palette")};
        QTest::newRow("SUP/IFO") << "x.ifo" << QStringList();
        QTest::newRow("SUP(BD)") << "x.sup" << QStringList();
        QTest::newRow("XML/PNG, some images new") << "x.xml" << QStringList();
    }

    // A power cut before each step of the commit, and after the run that ended with exit code 0, leaves
    // every name with its earlier file or its new, complete one, and after the run all of them new.
    void crashWhileOrAfterPuttingFilesInPlace()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, options);
        const LoopFileSystem fileSystem(work.filePath(rowName()));
        if (!fileSystem.problem.isEmpty())
            QSKIP(qPrintable(fileSystem.problem));
        const Exports exports = prepareIn(fileSystem.mounted + QLatin1Char('/') + rowName(), target, options);
        // The earlier export is on the disk, as one of a while ago is.
        fileSystem.writeOut();
        const QString targetPath = exports.folder + QLatin1Char('/') + target;
        SteppedRun run(cli.executable(), options + QStringList{QStringLiteral("-o"), targetPath, source}, work.path());
        QVERIFY(run.started);
        int step = 0;
        QString problem;
        while (run.stopped()) {
            ++step;
            const QString mixed = mixedNames(fileSystem.afterCrash(rowName(), &problem), exports.earlier, exports.complete);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QVERIFY2(mixed.isEmpty(), qPrintable(QStringLiteral("a crash before step %1: %2").arg(step).arg(mixed)));
            run.resume();
        }
        QVERIFY(step >= 1);
        QCOMPARE(run.errors(), QString());
        const QMap<QString, QByteArray> afterRun = fileSystem.afterCrash(rowName(), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(afterRun, exports.complete);
    }

    void failedCommitPutsBackWhatItReplaced_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("failing");     // the file whose step fails
        QTest::addColumn<bool>("temporaryGone"); // how: its temporary is removed before its step, else it is append-only
        QTest::addColumn<bool>("allCaptions");   // in the earlier export, else the small stream's two
        const QStringList palette{QStringLiteral("--export-palette")};
        QTest::newRow("SUB/IDX, the index append-only") << "x.sub" << QStringList() << "x.idx" << false << true;
        QTest::newRow("SUB/IDX, the palette file append-only") << "x.sub" << palette << "x.txt" << false << true;
        QTest::newRow("SUP/IFO, the IFO append-only") << "x.ifo" << QStringList() << "x.ifo" << false << true;
        QTest::newRow("XML/PNG, an image append-only") << "x.xml" << QStringList() << "x_0004.png" << false << true;
        QTest::newRow("XML/PNG, the document append-only") << "x.xml" << QStringList() << "x.xml" << false << true;
        QTest::newRow("XML/PNG with new images, the document append-only")
            << "x.xml" << QStringList() << "x.xml" << false << false;
        QTest::newRow("SUB/IDX, the index's temporary gone") << "x.sub" << palette << "x.idx" << true << true;
        QTest::newRow("XML/PNG with new images, the document's temporary gone")
            << "x.xml" << QStringList() << "x.xml" << true << false;
    }

    // A commit that fails part-way puts back the earlier files it had replaced, removes the new names it
    // had made and says so, naming the file that failed.
    void failedCommitPutsBackWhatItReplaced()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, options);
        QFETCH(QString, failing);
        QFETCH(bool, temporaryGone);
        QFETCH(bool, allCaptions);
        // An earlier export of every caption, so that each image replaces one, or of two.
        const Exports exports = prepare(rowName(), target, options,
                                        allCaptions ? QStringList{QStringLiteral("--resolution"), QStringLiteral("pal"), source}
                                                    : QStringList());
        const QString failingPath = exports.folder + QLatin1Char('/') + failing;
        QVERIFY(exports.earlier.contains(failing));
        const QStringList arguments = options + QStringList{QStringLiteral("-o"), exports.folder + QLatin1Char('/') + target, source};
        QString errors;
        int reason = ENOENT;
        if (temporaryGone) {
            SteppedRun run(cli.executable(), arguments, work.path());
            QVERIFY(run.stopped());
            QVERIFY(QFile::remove(temporaryOf(exports.folder, failing)));
            const int status = run.finish();
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 1, qPrintable(exitText(status)));
            errors = run.errors();
        } else {
            const AppendOnly appendOnly(failingPath);
            if (!appendOnly.set)
                QSKIP("chattr +a needs root and a file system that has the attribute");
            reason = EPERM;
            const CommandLineResult result = cli.run(arguments);
            QCOMPARE(result.exitCode, 1);
            errors = result.standardError;
        }
        QCOMPARE(errors, QStringLiteral("ERROR: File: '%1' could not be written.\n%2\nNo file of the export was put in "
                                        "place: the earlier files of its names are unchanged.\n")
                             .arg(failingPath, QString::fromLocal8Bit(std::strerror(reason))));
        QCOMPARE(folderContents(exports.folder), exports.earlier);
    }

    void locksNoRunningExportHoldsBlockNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QByteArray garbage;
        for (int i = 0; i < 512; ++i)
            garbage += char(i * 37);
        QTest::newRow("written on another machine") << QByteArray("4242\ntindrel++\nfar-away.example\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << garbage;
        QTest::newRow("of a process that runs and holds no lock")
            << QByteArray::number(QCoreApplication::applicationPid()) + "\ntindrel++\n" + QSysInfo::machineHostName().toUtf8() + '\n';
    }

    // A lock file that no running export holds, whatever it says, blocks no export; the export removes it.
    void locksNoRunningExportHoldsBlockNothing()
    {
        QFETCH(QByteArray, content);
        const Exports exports = prepare(rowName(), QStringLiteral("x.sub"), {});
        for (const char* lock : {"/.x.sub.lock", "/.x.idx.lock"})
            QVERIFY(writeFile(exports.folder + QLatin1String(lock), content));
        const CommandLineResult result = cli.run({QStringLiteral("-o"), QStringLiteral("x.sub"), source}, exports.folder);
        QCOMPARE(result.standardError, QString());
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(folderContents(exports.folder), exports.complete);
    }

    void guardedNamesStopTheExport_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("guard");
        QTest::addColumn<QString>("refusal"); // %1: the row's folder
        const QString otherUsersLink = QStringLiteral("File: '%1/%2' is a link of another user in a shared folder: it is not followed.");
        const QString sameFile = QStringLiteral("File: '%1/%2' is the same file as '%1/%3': an export writes each of its files "
                                                "under a name of its own.");
        const QString unlockable = QStringLiteral("File: '%1/%2' can not be locked against other exports: its lock file "
                                                  "'%1/.%3.lock' %4. Removing it lets the export run.");
        QTest::newRow("another user's link to a file of root's") << "x.sub" << int(Guard::OtherUsersLink)
                                                                 << otherUsersLink.arg("%1", "x.idx");
        QTest::newRow("another user's link to a missing file") << "x.sup" << int(Guard::OtherUsersLinkToNothing)
                                                               << otherUsersLink.arg("%1", "x.sup");
        QTest::newRow("root's link to another user's link")
            << "x.sub" << int(Guard::OtherUsersLinkInAChain)
            << QStringLiteral("File: '%1/x.sub' leads to '%1/y', a link of another user in a shared folder: it is not followed.");
        QTest::newRow("the index a hard link of the data file") << "x.sub" << int(Guard::HardLinkOfAnotherName)
                                                                << sameFile.arg("%1", "x.idx", "x.sub");
        QTest::newRow("the data file a link to the missing index") << "x.sub" << int(Guard::LinkToAnotherMissingName)
                                                                   << sameFile.arg("%1", "x.idx", "x.sub");
        QTest::newRow("an image a link to another") << "x.xml" << int(Guard::ImageLinkToAnImage)
                                                    << sameFile.arg("%1", "x_0002.png", "x_0001.png");
        QTest::newRow("a folder as a lock") << "x.sub" << int(Guard::LockFolder)
                                            << unlockable.arg("%1", "x.sub", "x.sub", "is a folder");
        QTest::newRow("a FIFO as a lock") << "x.sub" << int(Guard::LockFifo)
                                          << unlockable.arg("%1", "x.idx", "x.idx", "is a FIFO");
        QTest::newRow("a socket as a lock") << "x.ifo" << int(Guard::LockSocket)
                                            << unlockable.arg("%1", "x.ifo", "x.ifo", "is a socket");
        QTest::newRow("a link as a lock") << "x.sup" << int(Guard::LockLink)
                                          << unlockable.arg("%1", "x.sup", "x.sup", "is a symbolic link");
        QTest::newRow("another user's closed lock")
            << "x.xml" << int(Guard::OtherUsersClosedLock)
            << unlockable.arg("%1", "x.xml", "x.xml",
                              QStringLiteral("can not be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(EACCES))));
    }

    // Another user's link in a shared folder, two names of the export that are one file, and a lock name
    // that cannot be locked stop the export, with a message that names them, before anything is written:
    // the folder and the files elsewhere stay as they were. A link of the folder's owner is followed, and
    // once the lock name is removed the export runs.
    void guardedNamesStopTheExport()
    {
        QFETCH(QString, target);
        QFETCH(int, guard);
        QFETCH(QString, refusal);
        const Guard kind = Guard(guard);
        const bool otherUsersLink = kind == Guard::OtherUsersLink || kind == Guard::OtherUsersLinkToNothing
                                    || kind == Guard::OtherUsersLinkInAChain;
        const bool asAnotherUser = kind == Guard::OtherUsersClosedLock;
        if ((otherUsersLink || asAnotherUser) && geteuid() != 0)
            QSKIP("giving files to other users needs root");
        RunsAsOthers others;
        if (asAnotherUser) {
            others = runsAsOthers();
            if (!others.problem.isEmpty())
                QSKIP(qPrintable(others.problem));
        }
        const QString folder = (asAnotherUser ? folderForOthers() : work.path()) + QLatin1Char('/') + rowName();
        const QString elsewhere = folder + QStringLiteral("-elsewhere");
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
        const auto path = [&folder](const char* name) { return folder + QLatin1Char('/') + QLatin1String(name); };
        const auto givenAway = [](const QString& name, uid_t user) {
            return ::lchown(QFile::encodeName(name).constData(), user, user) == 0;
        };
        const QString secret = elsewhere + QStringLiteral("/secret");
        QVERIFY(writeFile(secret, "secret") && ::chmod(QFile::encodeName(secret).constData(), 0640) == 0);
        if (otherUsersLink || asAnotherUser)
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 01777) == 0);
        QString lockName; // that the row makes
        switch (kind) {
        case Guard::OtherUsersLink:
            QVERIFY(QFile::link(secret, path("x.idx")) && givenAway(path("x.idx"), 40001));
            break;
        case Guard::OtherUsersLinkToNothing:
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/missing"), path("x.sup")) && givenAway(path("x.sup"), 40001));
            break;
        case Guard::OtherUsersLinkInAChain:
            QVERIFY(QFile::link(path("y"), path("x.sub")) && QFile::link(secret, path("y")) && givenAway(path("y"), 40001));
            break;
        case Guard::HardLinkOfAnotherName:
            QVERIFY(writeFile(path("x.sub"), "earlier"));
            QVERIFY(::link(QFile::encodeName(path("x.sub")).constData(), QFile::encodeName(path("x.idx")).constData()) == 0);
            break;
        case Guard::LinkToAnotherMissingName:
            QVERIFY(QFile::link(QStringLiteral("x.idx"), path("x.sub")));
            break;
        case Guard::ImageLinkToAnImage:
            QVERIFY(writeFile(path("x_0001.png"), "earlier") && QFile::link(QStringLiteral("x_0001.png"), path("x_0002.png")));
            break;
        case Guard::LockFolder:
            lockName = path(".x.sub.lock");
            QVERIFY(QDir().mkdir(lockName));
            break;
        case Guard::LockFifo:
            lockName = path(".x.idx.lock");
            QVERIFY(::mkfifo(QFile::encodeName(lockName).constData(), 0666) == 0);
            break;
        case Guard::LockSocket: {
            lockName = path(".x.ifo.lock");
            const QByteArray name = QFile::encodeName(lockName);
            const int socketFile = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            QVERIFY(name.size() < int(sizeof address.sun_path));
            std::strcpy(address.sun_path, name.constData());
            QVERIFY(::bind(socketFile, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
            ::close(socketFile);
            break;
        }
        case Guard::LockLink:
            lockName = path(".x.sup.lock");
            QVERIFY(QFile::link(secret, lockName));
            break;
        case Guard::OtherUsersClosedLock:
            lockName = path(".x.xml.lock");
            QVERIFY(writeFile(lockName, "4242\ntindrel++\nfar-away.example\n") && givenAway(lockName, 40001)
                    && ::chmod(QFile::encodeName(lockName).constData(), 0600) == 0);
            break;
        }
        const QStringList before = entriesOf(folder);
        const QStringList beforeElsewhere = entriesOf(elsewhere);

        const auto exportRun = [&]() {
            const QStringList arguments{QStringLiteral("-o"), folder + QLatin1Char('/') + target, source};
            if (!asAnotherUser)
                return cli.run(arguments, folder);
            const PeerResult result = runPeer(others.env, asUser(40002, others.temp, others.temp, others.program,
                                                                 {QStringLiteral("-o"), folder + QLatin1Char('/') + target,
                                                                  others.stream}));
            return CommandLineResult{result.exitCode, QString(), QString::fromLocal8Bit(result.standardError)};
        };
        const CommandLineResult refused = exportRun();
        QCOMPARE(refused.standardError, QStringLiteral("ERROR: %1\n").arg(refusal.arg(folder)));
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(entriesOf(folder), before);
        QCOMPARE(entriesOf(elsewhere), beforeElsewhere);

        if (otherUsersLink) {
            QVERIFY(::chown(QFile::encodeName(folder).constData(), 40001, 40001) == 0);
        } else if (!lockName.isEmpty()) {
            QVERIFY(QFileInfo(lockName).isDir() ? QDir().rmdir(lockName) : QFile::remove(lockName));
        } else {
            return;
        }
        const CommandLineResult after = exportRun();
        QVERIFY2(after.exitCode == 0, qPrintable(after.standardError));
        // Written through the links, or beside the lock name.
        QVERIFY(otherUsersLink ? entriesOf(elsewhere) != beforeElsewhere : entriesOf(folder) != before);
    }

    // Lock files are readable by every user whatever the umask, so that the lock a killed export left in
    // a shared folder is taken by another user's export of the same names, which goes on.
    void lockFilesAreReadableByEveryone()
    {
        // Where the other user's export reaches it.
        const QString reachable = folderForOthers();
        const QString folder = (reachable.isEmpty() ? work.path() : reachable) + QStringLiteral("/readablelocks");
        QVERIFY(QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 01777) == 0);
        {
            const mode_t mask = ::umask(077);
            SteppedRun killed(cli.executable(), {QStringLiteral("-o"), folder + QStringLiteral("/x.sub"), source}, work.path());
            ::umask(mask);
            QVERIFY(killed.stopped());
            for (const char* lock : {"/.x.sub.lock", "/.x.idx.lock"}) {
                struct stat status;
                QVERIFY(::lstat(QFile::encodeName(folder + QLatin1String(lock)).constData(), &status) == 0);
                QVERIFY2((status.st_mode & 0444) == 0444, qPrintable(QStringLiteral("%1: mode %2").arg(lock).arg(status.st_mode & 07777, 0, 8)));
            }
            killed.send(SIGKILL);
            QVERIFY(!killed.stopped());
        }
        if (geteuid() != 0)
            QSKIP("running the program as another user needs root");
        const RunsAsOthers others = runsAsOthers();
        if (!others.problem.isEmpty())
            QSKIP(qPrintable(others.problem));
        const PeerResult other = runPeer(others.env, asUser(40002, others.temp, others.temp, others.program,
                                                            {QStringLiteral("-o"), folder + QStringLiteral("/x.sub"), others.stream}));
        QCOMPARE(QString::fromLocal8Bit(other.standardError), QString());
        QCOMPARE(other.exitCode, 0);
    }

    // In a folder that users share (sticky, as the temp folder is): a killed export of one user leaves
    // files that another may not remove; they are left alone and block the other's export of the same
    // names. A file of root's that this user may write but not replace there fails the commit, which
    // puts back what it had replaced.
    void anotherUsersLeftoversInASharedFolder()
    {
        if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("running the program as other users needs root and setpriv");
        const QString env = QStandardPaths::findExecutable(QStringLiteral("env"));
        const uint first = 40001;
        const uint second = 40002;
        const QString reachable = folderForOthers();
        if (reachable.isEmpty())
            QSKIP("other users can enter neither the test's temp folder nor a folder of its own in /tmp");
        const QString users = reachable + QStringLiteral("/users");
        const QString shared = users + QStringLiteral("/shared");
        const QString program = users + QStringLiteral("/tindrel++");
        const QString stream = users + QStringLiteral("/source.sup");
        for (const QString& folder : {users + QStringLiteral("/home1"), users + QStringLiteral("/home2"), shared})
            QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(cli.executable(), program) && QFile::copy(source, stream));
        QVERIFY(::chmod(QFile::encodeName(stream).constData(), 0644) == 0);
        QVERIFY(::chown(QFile::encodeName(users + QStringLiteral("/home1")).constData(), first, first) == 0
                && ::chown(QFile::encodeName(users + QStringLiteral("/home2")).constData(), second, second) == 0
                && ::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        const auto as = [&](uint user, const QStringList& arguments) {
            const QString home = users + (user == first ? QStringLiteral("/home1") : QStringLiteral("/home2"));
            return asUser(user, home, shared, program, arguments);
        };
        const Exports reference = prepare(QStringLiteral("users-reference"), QStringLiteral("x.sub"), {});

        {
            SteppedRun killed(env, as(first, {QStringLiteral("-o"), shared + QStringLiteral("/x.sub"), stream}), users);
            QVERIFY(killed.stopped());
            killed.send(SIGKILL);
            QVERIFY(!killed.stopped());
        }
        const QStringList left = hiddenIn(shared);
        QCOMPARE(left.size(), 4); // two locks, two temporaries
        const PeerResult other = runPeer(env, as(second, {QStringLiteral("-o"), shared + QStringLiteral("/x.sub"), stream}));
        QCOMPARE(QString::fromLocal8Bit(other.standardError), QString());
        QCOMPARE(other.exitCode, 0);
        const QMap<QString, QByteArray> written = folderContents(shared);
        for (const QString& name : {QStringLiteral("x.sub"), QStringLiteral("x.idx")})
            QCOMPARE(written.value(name), reference.complete.value(name));
        QCOMPARE(hiddenIn(shared), left);

        // y.sub is the user's, y.idx root's of mode 0666.
        QCOMPARE(cli.run({QStringLiteral("-o"), QStringLiteral("y.sub"), smallPgs()}, shared).exitCode, 0);
        QVERIFY(::chown(QFile::encodeName(shared + QStringLiteral("/y.sub")).constData(), second, second) == 0
                && ::chmod(QFile::encodeName(shared + QStringLiteral("/y.idx")).constData(), 0666) == 0);
        const QMap<QString, QByteArray> before = folderContents(shared);
        const PeerResult refused = runPeer(env, as(second, {QStringLiteral("-o"), shared + QStringLiteral("/y.sub"), stream}));
        QCOMPARE(refused.exitCode, 1);
        QCOMPARE(QString::fromLocal8Bit(refused.standardError),
                 QStringLiteral("ERROR: File: '%1/y.idx' could not be written.\n%2\nNo file of the export was put in place: "
                                "the earlier files of its names are unchanged.\n")
                     .arg(shared, QString::fromLocal8Bit(std::strerror(EPERM))));
        QCOMPARE(folderContents(shared), before);
    }

    void targetsThatAreNoRegularFile_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("special"); // the name in the folder that is no regular file or leads to one
        QTest::addColumn<int>("kind");        // S_IFIFO, S_IFSOCK or S_IFCHR
        QTest::addColumn<bool>("linked");     // a symbolic link to it elsewhere
        QTest::newRow("a FIFO as the data file") << "x.sub" << "x.sub" << int(S_IFIFO) << false;
        QTest::newRow("a FIFO as the index") << "x.sub" << "x.idx" << int(S_IFIFO) << false;
        QTest::newRow("a link to a FIFO") << "x.sup" << "x.sup" << int(S_IFIFO) << true;
        QTest::newRow("a socket as the IFO") << "x.ifo" << "x.ifo" << int(S_IFSOCK) << false;
        QTest::newRow("a FIFO as an image") << "x.xml" << "x_0002.png" << int(S_IFIFO) << false;
        QTest::newRow("a link to a character device") << "discard.sup" << "discard.sup" << int(S_IFCHR) << true;
        QTest::newRow("a character device as an image") << "x.xml" << "x_0002.png" << int(S_IFCHR) << false;
    }

    // A target that is, or leads to, a FIFO, a socket or a device is refused by name and stays as it is;
    // nothing of the export is left.
    void targetsThatAreNoRegularFile()
    {
        QFETCH(QString, target);
        QFETCH(QString, special);
        QFETCH(int, kind);
        QFETCH(bool, linked);
        const QString folder = work.filePath(rowName());
        const QString elsewhere = folder + QStringLiteral("-elsewhere");
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
        const QString name = folder + QLatin1Char('/') + special;
        const QString made = linked ? elsewhere + QLatin1Char('/') + special : name;
        const QByteArray madeBytes = QFile::encodeName(made);
        if (kind == S_IFCHR) {
            // A null device of the test's own.
            if (::mknod(madeBytes.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP("making a device node needs root");
        } else if (kind == S_IFIFO) {
            QVERIFY(::mkfifo(madeBytes.constData(), 0644) == 0);
        } else {
            const int socketFile = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            QVERIFY(madeBytes.size() < int(sizeof address.sun_path));
            std::strcpy(address.sun_path, madeBytes.constData());
            QVERIFY(::bind(socketFile, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
            ::close(socketFile);
        }
        if (linked)
            QVERIFY(QFile::link(made, name));
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        const CommandLineResult result = cli.run({QStringLiteral("-o"), target, source}, folder);
        const QString kindName = kind == S_IFCHR ? QStringLiteral("a character device")
                                 : kind == S_IFIFO ? QStringLiteral("a FIFO")
                                                   : QStringLiteral("a socket");
        const QString refusal = linked
                                    ? QStringLiteral("File: '%1' leads to %2 ('%3'), not a regular file").arg(name, kindName, made)
                                    : QStringLiteral("File: '%1' is %2, not a regular file").arg(name, kindName);
        QCOMPARE(result.standardError, QStringLiteral("ERROR: %1: an export writes only regular files.\n").arg(refusal));
        QCOMPARE(result.exitCode, 1);
        struct stat status;
        QVERIFY(::lstat(madeBytes.constData(), &status) == 0 && int(status.st_mode & S_IFMT) == kind);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before);
    }

    void reExportKeepsModeOwnerAndGroup_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("owner"); // and group; -1: the user's
        QTest::newRow("SUB/IDX of mode 0640") << "x.sub" << 0640 << -1;
        QTest::newRow("SUB/IDX of mode 0444, as root") << "x.sub" << 0444 << -1;
        QTest::newRow("XML/PNG of mode 0400, as root") << "x.xml" << 0400 << -1;
        QTest::newRow("SUP/IFO of another user and group, as root") << "x.ifo" << 0664 << 40001;
    }

    // Every file that replaces an earlier one keeps its permission bits and, where the process may give
    // them, its owner and group, as if it had been written over it.
    void reExportKeepsModeOwnerAndGroup()
    {
        QFETCH(QString, target);
        QFETCH(int, mode);
        QFETCH(int, owner);
        if (QString::fromLatin1(QTest::currentDataTag()).endsWith(QLatin1String("as root")) && geteuid() != 0)
            QSKIP("only root writes files of that mode and gives files to other users");
        const Exports exports = prepare(rowName(), target, {}, {QStringLiteral("--resolution"), QStringLiteral("pal"), source});
        const uid_t user = owner < 0 ? geteuid() : uid_t(owner);
        const gid_t group = owner < 0 ? getegid() : gid_t(owner);
        for (const QString& name : exports.earlier.keys()) {
            const QByteArray path = QFile::encodeName(exports.folder + QLatin1Char('/') + name);
            QVERIFY(::chown(path.constData(), user, group) == 0 && ::chmod(path.constData(), mode_t(mode)) == 0);
        }
        const CommandLineResult result = cli.run({QStringLiteral("-o"), target, source}, exports.folder);
        QVERIFY2(result.exitCode == 0, qPrintable(result.standardError));
        QCOMPARE(folderContents(exports.folder), exports.complete);
        for (const QString& name : exports.earlier.keys()) {
            struct stat status;
            QVERIFY(::stat(QFile::encodeName(exports.folder + QLatin1Char('/') + name).constData(), &status) == 0);
            QVERIFY2(int(status.st_mode & 07777) == mode,
                     qPrintable(name + QStringLiteral(": mode %1").arg(status.st_mode & 07777, 0, 8)));
            QVERIFY2(status.st_uid == user && status.st_gid == group, qPrintable(name));
        }
    }

    void reExportKeepsAttributesAndAccessList_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("tool"); // run on each earlier file, or on the folder after the earlier export
        QTest::addColumn<bool>("onFolder");
        QTest::newRow("SUB/IDX with an access control list")
            << "x.sub" << QStringList{"setfacl", "-m", "u:nobody:rw-,g::r--,m::rw-"} << false;
        QTest::newRow("XML/PNG with an extended attribute")
            << "x.xml" << QStringList{"setfattr", "-n", "user.note", "-v", "kept"} << false;
        QTest::newRow("SUP/IFO with the no-dump flag") << "x.ifo" << QStringList{"chattr", "+d"} << false;
        QTest::newRow("SUP(BD) of mode 0640 without a list, in a folder with a default one")
            << "x.sup" << QStringList{"setfacl", "-d", "-m", "u:nobody:rwx"} << true;
    }

    // Every file that replaces an earlier one keeps its extended attributes, its access control list and
    // its inode flags, and takes no list from its folder that the earlier file did not have.
    void reExportKeepsAttributesAndAccessList()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, tool);
        QFETCH(bool, onFolder);
        if (QStandardPaths::findExecutable(tool.first()).isEmpty())
            QSKIP(qPrintable(tool.first() + QStringLiteral(" is missing (scripts/install-deps installs it)")));
        const Exports exports = prepare(rowName(), target, {}, {QStringLiteral("--resolution"), QStringLiteral("pal"), source});
        QMap<QString, QString> earlier;
        for (const QString& name : exports.earlier.keys()) {
            const QString path = exports.folder + QLatin1Char('/') + name;
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
            const QString problem = onFolder ? QString() : runTool(tool.first(), tool.mid(1) + QStringList{path});
            if (!problem.isEmpty())
                QSKIP(qPrintable(QStringLiteral("the file system or the user does not allow it: ") + problem));
            earlier.insert(name, accessOf(path));
        }
        if (onFolder) {
            const QString problem = runTool(tool.first(), tool.mid(1) + QStringList{exports.folder});
            if (!problem.isEmpty())
                QSKIP(qPrintable(QStringLiteral("the file system or the user does not allow it: ") + problem));
        }
        const CommandLineResult result = cli.run({QStringLiteral("-o"), target, source}, exports.folder);
        QVERIFY2(result.exitCode == 0, qPrintable(result.standardError));
        QVERIFY2(!result.standardOutput.contains(QStringLiteral("access control list")), qPrintable(result.standardOutput));
        QCOMPARE(folderContents(exports.folder), exports.complete);
        for (const QString& name : exports.earlier.keys())
            QCOMPARE(accessOf(exports.folder + QLatin1Char('/') + name), earlier.value(name));
    }

    // Where the access control list of an earlier file cannot be given to the new one (the user it names
    // does not exist in the user namespace the export runs in), the export says so and the new file lets
    // no one do more than the list did: the group's bits are its group entry's, not the mask's.
    void accessListThatCannotBeKept()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty())
            QSKIP("setfacl is missing (scripts/install-deps installs it)");
        const Exports exports = prepare(QStringLiteral("unkeptlist"), QStringLiteral("x.sub"), {});
        const QString index = exports.folder + QStringLiteral("/x.idx");
        QVERIFY(::chmod(QFile::encodeName(index).constData(), 0644) == 0);
        const QString problem =
            runTool(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:nobody:rw-,g::r--,m::rw-"), index});
        if (!problem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the file system does not allow access control lists: ") + problem));
        const PeerResult result = runPeer(QStringLiteral("unshare"),
                                          {QStringLiteral("--user"), QStringLiteral("--map-root-user"), cli.executable(),
                                           QStringLiteral("-o"), QStringLiteral("x.sub"), source},
                                          QByteArray(), 60000, exports.folder);
        if (result.exitCode != 0 && QString::fromLocal8Bit(result.standardError).startsWith(QStringLiteral("unshare:")))
            QSKIP(qPrintable(QStringLiteral("no user namespace: ") + QString::fromLocal8Bit(result.standardError)));
        QVERIFY2(result.exitCode == 0, result.standardError.constData());
        const QString warning =
            QStringLiteral("WARNING: File: '%1': the access control list of the earlier file could not be kept (").arg(index);
        const QString output = QString::fromUtf8(result.standardOutput);
        QVERIFY2(output.count(warning) == 1 && output.contains(QStringLiteral("There was 1 warning")), qPrintable(output));
        QCOMPARE(folderContents(exports.folder), exports.complete);
        const QString access = accessOf(index);
        QVERIFY2(access.startsWith(QStringLiteral("mode 644, ")) && access.endsWith(QStringLiteral(", no attributes")),
                 qPrintable(access));
    }

    // Runs that are killed leave nothing in the temp folder but the runtime folder that every run shares.
    void killedRunsLeaveNoRuntimeFolder()
    {
        const Exports exports = prepare(QStringLiteral("killedruns"), QStringLiteral("x.sup"), {});
        const QString temp = work.filePath(QStringLiteral("killedruns-temp"));
        QVERIFY(QDir().mkpath(temp));
        for (int i = 0; i < 3; ++i) {
            SteppedRun run(cli.executable(), {QStringLiteral("-o"), exports.folder + QStringLiteral("/x.sup"), source},
                           work.path(), {{QStringLiteral("TMPDIR"), temp}});
            QVERIFY(run.stopped());
            run.send(SIGKILL);
            QVERIFY(!run.stopped());
        }
        const QString left = leftInTempFolder(temp);
        QVERIFY2(left.isEmpty(), qPrintable(left));
    }

    void runtimeFolderNameTaken_data()
    {
        QTest::addColumn<QString>("taken");
        QTest::newRow("a link to a folder") << "link";
        QTest::newRow("a file") << "file";
        QTest::newRow("a folder of another user") << "other";
        QTest::newRow("a folder of the user's of mode 0755") << "open";
    }

    // The user's runtime folder is used only when it is a folder of the user's own of mode 0700 (one of
    // mode 0755 is given 0700); whatever else has its name is left alone, and the run still starts
    // without a word and leaves no folder of its own.
    void runtimeFolderNameTaken()
    {
        QFETCH(QString, taken);
        const QString temp = work.filePath(rowName());
        const QString elsewhere = temp + QStringLiteral("-elsewhere");
        QVERIFY(QDir().mkpath(temp) && QDir().mkpath(elsewhere));
        const QString runtime = sharedRuntimeFolder(temp);
        const QByteArray runtimeBytes = QFile::encodeName(runtime);
        if (taken == QLatin1String("link")) {
            QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0755) == 0 && QFile::link(elsewhere, runtime));
        } else if (taken == QLatin1String("file")) {
            QVERIFY(writeFile(runtime, "file"));
        } else {
            QVERIFY(::mkdir(runtimeBytes.constData(), 0755) == 0 && ::chmod(runtimeBytes.constData(), 0755) == 0);
            const uid_t other = geteuid() == 40001 ? 40002 : 40001;
            if (taken == QLatin1String("other") && ::chown(runtimeBytes.constData(), other, other) != 0)
                QSKIP("giving a folder to another user needs root");
        }
        struct stat before;
        QVERIFY(::lstat(runtimeBytes.constData(), &before) == 0);

        const PeerResult result = runPeer(QStringLiteral("env"), {QStringLiteral("TMPDIR=") + temp, cli.executable(),
                                                                  QStringLiteral("-o"),
                                                                  work.filePath(rowName() + QStringLiteral(".sup")), smallPgs()});
        QCOMPARE(QString::fromLocal8Bit(result.standardError), QString());
        QCOMPARE(result.exitCode, 0);
        if (taken == QLatin1String("open")) {
            const QString left = leftInTempFolder(temp);
            QVERIFY2(left.isEmpty(), qPrintable(left));
            return;
        }
        struct stat after;
        QVERIFY(::lstat(runtimeBytes.constData(), &after) == 0);
        QVERIFY(after.st_mode == before.st_mode && after.st_uid == before.st_uid && after.st_ino == before.st_ino);
        QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(runtime).fileName()});
        struct stat linkedTo;
        QVERIFY(::stat(QFile::encodeName(elsewhere).constData(), &linkedTo) == 0 && (linkedTo.st_mode & 07777) == 0755
                && QDir(elsewhere).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCommandLineWholeExports)
#include "test_commandline_whole_exports.moc"
