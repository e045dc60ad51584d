#include "processor/settingsfile.h"

#include "processor/filelock.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Set on a settings object while it holds values that its file does not.
const char unwrittenProperty[] = "unwrittenSettings";

#ifdef Q_OS_UNIX

// The temporaries that Qt writes a settings file to before it renames them over the file: NAME.XXXXXX.
QStringList temporariesOf(const QFileInfo& file)
{
    const QRegularExpression temporary(
        QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(file.fileName())));
    const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks;
    return QDir(file.absolutePath()).entryList({file.fileName() + QStringLiteral(".??????")}, files).filter(temporary);
}

// Writers of one settings file take turns on a kernel lock of a hidden file beside it, which the kernel
// gives to the next one the moment it is free (Qt's own lock polls, with sleeps that double up to
// seconds). While its holder writes, the lock file lists the temporaries that were there before: one
// that a killed writer left tells the next holder which temporary was that writer's.
class WriterLock
{
public:
    explicit WriterLock(const QFileInfo& settingsFile);
    // Emptied before the lock removes it: one that stays (in a folder this user may no longer change)
    // tells of no killed writer.
    ~WriterLock();
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Removes the temporary a killed writer left and notes the ones there are now.
    void beginWrite();

private:
    const QFileInfo settingsFile;
    FileLock lock;
    bool taken = false;
};

WriterLock::WriterLock(const QFileInfo& settingsFile)
    : settingsFile(settingsFile),
      lock(settingsFile.absolutePath() + QStringLiteral("/.") + settingsFile.fileName() + QStringLiteral(".lock"))
{
    taken = lock.take(true) == FileLock::Taken && lock.writable();
}

WriterLock::~WriterLock()
{
    if (taken)
        [[maybe_unused]] const int emptied = ::ftruncate(lock.descriptor(), 0);
}

void WriterLock::beginWrite()
{
    if (!taken)
        return;
    const int descriptor = lock.descriptor();
    QByteArray left;
    char buffer[4096];
    for (ssize_t read; (read = ::pread(descriptor, buffer, sizeof buffer, left.size())) > 0;)
        left.append(buffer, int(read));
    if (!left.isEmpty()) {
        const QList<QByteArray> before = left.split('\n');
        for (const QString& name : temporariesOf(settingsFile)) {
            if (!before.contains(QFile::encodeName(name)))
                QFile::remove(settingsFile.absoluteDir().filePath(name));
        }
    }
    // A line end at least: an empty file is a lock of nobody who wrote.
    QByteArray now;
    for (const QString& name : temporariesOf(settingsFile))
        now += QFile::encodeName(name) + '\n';
    now += '\n';
    if (::ftruncate(descriptor, 0) == 0)
        [[maybe_unused]] const ssize_t written = ::pwrite(descriptor, now.constData(), size_t(now.size()), 0);
}

qint64 modifiedMilliseconds(const struct stat& status)
{
    return qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
}

#endif

} // namespace

bool storeSetting(QSettings& settings, const QString& key, const QVariant& value)
{
    if (settings.contains(key) && settings.value(key).toString() == value.toString())
        return false;
    settings.setValue(key, value);
    settings.setProperty(unwrittenProperty, true);
    return true;
}

void removeSetting(QSettings& settings, const QString& key)
{
    if (!settings.contains(key))
        return;
    settings.remove(key);
    settings.setProperty(unwrittenProperty, true);
}

void writeSettings(QSettings& settings)
{
    if (!settings.property(unwrittenProperty).toBool() || !settings.isWritable()) {
        settings.sync();
        return;
    }
#ifdef Q_OS_UNIX
    const QFileInfo file(settings.fileName());
    // Without it (a lock file this user may not open), Qt's own lock still keeps the writers apart.
    WriterLock lock(file);
    lock.beginWrite();
    // A test stops the run here, as it writes, to kill it at that moment.
    if (qEnvironmentVariableIsSet("TINDREL_TEST_STOP_WRITING_SETTINGS"))
        ::raise(SIGSTOP);
    const QByteArray path = QFile::encodeName(file.absoluteFilePath());
    struct stat before, after;
    const bool existed = ::stat(path.constData(), &before) == 0;
    settings.sync();
    // Qt reads the file again before it writes only when its size or its time of change, to the
    // millisecond, differs from what it read last: another run's version of the same size from the same
    // millisecond would be taken for the one it read, and what that run changed would be lost. So every
    // version is given a later millisecond than the one it replaced.
    if (existed && ::stat(path.constData(), &after) == 0 && after.st_ino != before.st_ino
        && modifiedMilliseconds(after) <= modifiedMilliseconds(before)) {
        const qint64 later = modifiedMilliseconds(before) + 1;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(later / 1000), long(later % 1000 * 1000000)}};
        ::utimensat(AT_FDCWD, path.constData(), times, 0);
    }
#else
    settings.sync();
#endif
    settings.setProperty(unwrittenProperty, false);
}

SettingsFile::SettingsFile(const QString& fileName) : QSettings(fileName, QSettings::IniFormat) {}

SettingsFile::~SettingsFile()
{
    if (property(unwrittenProperty).toBool())
        writeSettings(*this);
}

bool SettingsFile::event(QEvent* event)
{
    if (event->type() != QEvent::UpdateRequest)
        return QSettings::event(event);
    writeSettings(*this);
    return true;
}
