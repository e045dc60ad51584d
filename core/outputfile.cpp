#include "core/outputfile.h"

#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr int bufferSize = 64 * 1024;

std::atomic<qint64> spaceLeftForTesting{-1};

// Takes size bytes from the stand-in for a full file system; false when they do not fit.
bool takeSpace(qint64 size)
{
    qint64 left = spaceLeftForTesting.load();
    while (left >= 0) {
        if (left < size)
            return false;
        if (spaceLeftForTesting.compare_exchange_weak(left, left - size))
            return true;
    }
    return true;
}

#ifdef Q_OS_LINUX
// A file without a name, in the folder; -1 with errno set where there can be none. Its name is given
// through its entry in /proc, which must be there too.
int openUnnamed(const QString& folder)
{
    static const bool namesGiven = ::access("/proc/self/fd", X_OK) == 0;
    if (!namesGiven) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// The errors of a file system, or of a kernel, that has no files without a name.
bool unnamedUnsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}
#endif

} // namespace

OutputFile::OutputFile(const QString& fileName) : name(fileName), file(fileName) {}

OutputFile::~OutputFile()
{
    QIODevice::close();
    file.close();
}

bool OutputFile::open(OpenMode mode)
{
#ifdef Q_OS_LINUX
    if (mode & QIODevice::NewOnly) {
        const int descriptor = openUnnamed(QFileInfo(name).absolutePath());
        if (descriptor >= 0) {
            file.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
            unnamed = true;
            return QIODevice::open((mode & QIODevice::Text) | QIODevice::WriteOnly | QIODevice::Unbuffered);
        }
        if (!unnamedUnsupported(errno)) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
#endif
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered | (mode & QIODevice::NewOnly))) {
        reason = file.errorString();
        return false;
    }
    return QIODevice::open((mode & QIODevice::Text) | QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool OutputFile::finish()
{
    const bool written = !failed && writeOut(buffer.constData(), buffer.size()) && (!unnamed || giveName());
    buffer.clear();
    QIODevice::close();
    file.close();
    if (written && file.error() != QFileDevice::NoError) {
        reason = file.errorString();
        failed = true;
    }
    return written && !failed;
}

void OutputFile::discard()
{
    QIODevice::close();
    file.close();
    if (!unnamed)
        QFile::remove(name);
}

bool OutputFile::canWriteUnnamed(const QString& folder)
{
#ifdef Q_OS_LINUX
    const int descriptor = openUnnamed(folder);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
#else
    Q_UNUSED(folder)
    return false;
#endif
}

bool OutputFile::giveName()
{
#ifdef Q_OS_LINUX
    // Fails when the name is taken, so that a file of the name that appeared meanwhile is not replaced.
    const QByteArray handle = "/proc/self/fd/" + QByteArray::number(file.handle());
    if (::linkat(AT_FDCWD, handle.constData(), AT_FDCWD, QFile::encodeName(name).constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    reason = QString::fromLocal8Bit(std::strerror(errno));
    failed = true;
#endif
    return false;
}

QString OutputFile::withReason(const QString& message) const
{
    return reason.isEmpty() ? message : message + QLatin1Char('\n') + reason;
}

void OutputFile::setSpaceLeftForTesting(qint64 bytes)
{
    spaceLeftForTesting = bytes;
}

qint64 OutputFile::readData(char*, qint64)
{
    return -1;
}

qint64 OutputFile::writeData(const char* data, qint64 size)
{
    if (failed)
        return -1;
    if (buffer.size() + size > bufferSize) {
        if (!writeOut(buffer.constData(), buffer.size()))
            return -1;
        buffer.clear();
        if (size >= bufferSize)
            return writeOut(data, size) ? size : -1;
    }
    buffer.append(data, int(size));
    return size;
}

bool OutputFile::writeOut(const char* data, qint64 size)
{
    if (size == 0)
        return true;
    if (!takeSpace(size)) {
        reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
        failed = true;
        return false;
    }
    // A write the system took only part of is repeated for the rest, whose failure gives the reason.
    while (size > 0) {
        const qint64 written = file.write(data, size);
        if (written <= 0) {
            reason = file.errorString();
            failed = true;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}
