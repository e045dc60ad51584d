#include "core/outputfile.h"

#include <atomic>
#include <cerrno>
#include <cstring>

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

} // namespace

OutputFile::OutputFile(const QString& fileName) : file(fileName) {}

OutputFile::~OutputFile()
{
    QIODevice::close();
    file.close();
}

bool OutputFile::open(OpenMode mode)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered | (mode & QIODevice::NewOnly))) {
        reason = file.errorString();
        return false;
    }
    return QIODevice::open((mode & QIODevice::Text) | QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool OutputFile::finish()
{
    const bool written = !failed && writeOut(buffer.constData(), buffer.size());
    buffer.clear();
    QIODevice::close();
    file.close();
    if (written && file.error() != QFileDevice::NoError) {
        reason = file.errorString();
        failed = true;
    }
    return written && !failed;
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
