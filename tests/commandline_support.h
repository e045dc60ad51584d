#ifndef TINDREL_TESTS_COMMANDLINE_SUPPORT_H
#define TINDREL_TESTS_COMMANDLINE_SUPPORT_H

// Runs the built tindrel++ as a user would. The executable is copied into a folder of its own first:
// its settings file lives beside it, so runs of one test never see the settings of another.

#include "tests/support/support.h"

#include "bench/pgsstream.h"
#include "tests/imagestream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

struct CommandLineResult
{
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

class CommandLine
{
public:
    // False when the executable is not built or cannot be copied.
    bool setUp()
    {
        program = home.filePath(QStringLiteral("tindrel++"));
        // Run as on a headless machine or in a container: the program must cope without a runtime folder.
        // The one it makes then is in a temp folder of the test's own, which goes with the test.
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(home.path()));
        return home.isValid() && QFile::copy(QStringLiteral(TINDREL_EXECUTABLE), program);
    }

    CommandLineResult run(const QStringList& arguments, const QString& workingDirectory = QString()) const
    {
        const PeerResult peer = runPeer(program, arguments, QByteArray(), 120000, workingDirectory);
        return {peer.exitCode, QString::fromUtf8(peer.standardOutput), QString::fromUtf8(peer.standardError)};
    }

    QString settingsFile() const { return home.filePath(QStringLiteral("tindrep++.ini")); }
    QString executable() const { return program; }

private:
    QTemporaryDir home;
    QString program;
};

// The small real PGS stream of the test data (two captions on a 128x64 screen).
inline QString smallPgs()
{
    return testDataDir() + QStringLiteral("/pgs/small-128x64.sup");
}

inline bool copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

inline bool writeFile(const QString& name, const QByteArray& content)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// A PGS stream of count light block captions low on a 1080p screen, 2.5 s apart, whose sizes go
// through five widths and three heights from size by step: long enough for a run to be stopped, or
// for a log of many pages.
inline void writeBlockCaptionStream(const QString& path, int count, QSize size, QSize step)
{
    const Palette palette = makePalette({0, qRgba(240, 240, 240, 255)});
    writePgsStream(path, count, 225000, [&](int i, SubPicture& caption, Bitmap& bitmap, Palette& captionPalette) {
        bitmap = blockBitmap(size.width() + (i % 5) * step.width(), size.height() + (i % 3) * step.height());
        captionPalette = palette;
        caption.setXOffset(400);
        caption.setYOffset(900);
    });
}

// Every entry of a folder by name, hidden ones too, with its bytes (through links); a folder or an
// unreadable file as a note.
inline QMap<QString, QByteArray> folderContents(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QFile file(dir.filePath(name));
        contents[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(a folder or unreadable)");
    }
    return contents;
}

// The runtime folder the program makes for every run of this user when XDG_RUNTIME_DIR is unset.
inline QString sharedRuntimeFolder(const QString& tempFolder)
{
    return tempFolder + QStringLiteral("/tindrel-runtime-%1").arg(geteuid());
}

// Why the temp folder of runs holds more than the runtime folder they all share, empty and of mode
// 0700; an empty string when it holds no more.
inline QString leftInTempFolder(const QString& tempFolder)
{
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    const QStringList entries = QDir(tempFolder).entryList(all);
    const QString shared = QFileInfo(sharedRuntimeFolder(tempFolder)).fileName();
    if (entries != QStringList{shared})
        return QStringLiteral("the temp folder holds '%1'").arg(entries.join(QStringLiteral("', '")));
    struct stat status;
    if (lstat(QFile::encodeName(sharedRuntimeFolder(tempFolder)).constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || (status.st_mode & 07777) != 0700 || status.st_uid != geteuid())
        return QStringLiteral("the runtime folder is no folder of this user's of mode 0700");
    if (!QDir(sharedRuntimeFolder(tempFolder)).isEmpty(all))
        return QStringLiteral("the runtime folder holds files");
    return QString();
}

// Starts program by posix_spawn with the file actions and attributes given, in the test's environment
// with the variables of added set: for runs that a test signals, stops or gives odd standard streams,
// which QProcess cannot. False when it could not be started.
inline bool spawnProgram(pid_t& child, const QString& program, const QStringList& arguments,
                         const QMap<QString, QString>& added, const posix_spawn_file_actions_t* actions,
                         const posix_spawnattr_t* attributes = nullptr)
{
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        argumentBytes.push_back(QFile::encodeName(argument));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto variable = added.constBegin(); variable != added.constEnd(); ++variable)
        environment.insert(variable.key(), variable.value());
    std::vector<QByteArray> environmentBytes;
    for (const QString& entry : environment.toStringList())
        environmentBytes.push_back(entry.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (QByteArray& bytes : environmentBytes)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);
    return posix_spawn(&child, argv[0], actions, attributes, argv.data(), envp.data()) == 0;
}

// A run of the program that stops itself (SIGSTOP) where the test hook set in its environment says, so
// that a test can look at its files, continue, signal or kill it there. Its standard output is dropped
// and, where errorsFile is named, its standard error kept there. Killed when destroyed before its end.
class StoppingRun
{
public:
    StoppingRun(const QString& program, const QStringList& arguments, const QMap<QString, QString>& environment,
                const QString& errorsFile = QString())
        : errorsFile(errorsFile)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (!errorsFile.isEmpty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, QFile::encodeName(errorsFile).constData(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        started = spawnProgram(child, program, arguments, environment, &actions);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~StoppingRun()
    {
        if (started && !ended)
            end(SIGKILL);
    }
    StoppingRun(const StoppingRun&) = delete;
    StoppingRun& operator=(const StoppingRun&) = delete;

    // Waits for the run to stop at its hook, or to end; true when it stopped.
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
    // Lets the run go on to its end; its status as waitpid gives it.
    int finish()
    {
        resume();
        while (stopped())
            resume();
        return status;
    }
    void end(int signal)
    {
        kill(child, signal);
        waitpid(child, &status, 0);
        ended = true;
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

#endif
