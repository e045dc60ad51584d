#include "app/application.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <iterator>

namespace {

// All a signal handler may touch are lock-free atomics.
std::atomic<int> interruptingSignal{0};
// Null while no run can be stopped; the handler then only records the signal.
std::atomic<std::atomic<bool>*> runFlagToClear{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
                  && std::atomic<std::atomic<bool>*>::is_always_lock_free,
              "the interrupt handler stores to lock-free atomics only");

#ifdef Q_OS_UNIX
const int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Entry i belongs to interruptSignals[i]; both loops rely on the shared index.
struct sigaction handlingBefore[std::size(interruptSignals)];
bool catching = false;

void onInterrupt(int signal)
{
    // The exchange succeeds only while 0 is stored, so SIGINT followed by SIGTERM leaves SIGINT.
    int none = 0;
    interruptingSignal.compare_exchange_strong(none, signal);
    if (std::atomic<bool>* flag = runFlagToClear.load())
        flag->store(false);
}
#endif

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    // Only QString messages are caught; an exception of another type passes through.
    try {
        return QApplication::notify(receiver, event);
    } catch (const QString& message) {
        QTextStream(stderr) << QStringLiteral("ERROR: %1\n").arg(message);
        emit uncaughtMessage(QStringLiteral("ERROR: %1\n").arg(message));
        return false;
    }
}

bool Application::hasNoDisplay()
{
    const QString platform = platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void guardStandardStreams()
{
#ifdef Q_OS_UNIX
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        // Takes the stream's own number, the lowest free one, since the lower ones are open by now.
        if (fcntl(stream, F_GETFD) == -1)
            open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
    signal(SIGPIPE, SIG_IGN);
#endif
}

void chooseHeadlessPlatform(int argc)
{
    if (argc > 1 && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void ignoreUnusableTempFolder()
{
#ifdef Q_OS_UNIX
    const QByteArray temp = qgetenv("TMPDIR");
    if (temp.isEmpty())
        return;
    struct stat status;
    const bool usable = temp.startsWith('/') && ::stat(temp.constData(), &status) == 0 && S_ISDIR(status.st_mode)
                        && QDir(QFile::decodeName(temp)).canonicalPath() != QLatin1String("/");
    if (!usable)
        qunsetenv("TMPDIR");
#endif
}

void providePrivateRuntimeFolder()
{
#ifdef Q_OS_UNIX
    // Without a temp folder (no /tmp) there is nowhere to make one.
    const QString temp = QDir::tempPath();
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") || temp.isEmpty())
        return;
    // One folder for each user, which every run uses and none removes, so that a killed run leaves
    // nothing behind. It must be this user's own folder of mode 0700, as Qt requires: it is opened
    // without following a link and checked as opened.
    const QByteArray shared = QFile::encodeName(temp + QStringLiteral("/tindrel-runtime-%1").arg(::geteuid()));
    if (::mkdir(shared.constData(), 0700) == 0 || errno == EEXIST) {
        const int opened = ::open(shared.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        const bool own = opened >= 0 && ::fstat(opened, &status) == 0 && status.st_uid == ::geteuid()
                         && ((status.st_mode & 07777) == 0700 || ::fchmod(opened, 0700) == 0);
        if (opened >= 0)
            ::close(opened);
        if (own) {
            qputenv("XDG_RUNTIME_DIR", shared);
            return;
        }
    }
    // The name is another user's, or no folder: a folder of this run alone, removed at exit, also after exit().
    static QTemporaryDir folder(temp + QStringLiteral("/tindrel-runtime-XXXXXX"));
    if (folder.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder.path()));
#endif
}

void catchInterrupts()
{
#ifdef Q_OS_UNIX
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // Reads and writes that a signal interrupts go on: the run stops at its own checks.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(interruptSignals); ++i) {
        // Read before the handler is installed, so the restoring loop gets back the earlier
        // handling and not onInterrupt.
        sigaction(interruptSignals[i], nullptr, &handlingBefore[i]);
        if (handlingBefore[i].sa_handler != SIG_IGN)
            sigaction(interruptSignals[i], &action, nullptr);
    }
    catching = true;
#endif
}

void cancelOnInterrupt(std::atomic<bool>* runFlag)
{
    runFlagToClear = runFlag;
}

int caughtInterrupt()
{
    return interruptingSignal.load();
}

int endInterruptCatching()
{
#ifdef Q_OS_UNIX
    // Without this test, a call with no preceding catchInterrupts would install the zeroed
    // entries, and so the default handling.
    if (catching) {
        for (size_t i = 0; i < std::size(interruptSignals); ++i)
            sigaction(interruptSignals[i], &handlingBefore[i], nullptr);
        catching = false;
    }
#endif
    // The caught signal is not reset, so caughtInterrupt still reports it afterwards.
    runFlagToClear = nullptr;
    return caughtInterrupt();
}

QString interruptionMessage(int signal)
{
    QString name = QString::number(signal);
#ifdef Q_OS_UNIX
    if (signal == SIGINT)
        name = QStringLiteral("SIGINT");
    else if (signal == SIGTERM)
        name = QStringLiteral("SIGTERM");
    else if (signal == SIGHUP)
        name = QStringLiteral("SIGHUP");
#endif
    return QStringLiteral("ERROR: Conversion interrupted by %1.").arg(name);
}
