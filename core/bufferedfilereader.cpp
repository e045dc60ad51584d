/*
 * Reads take one of two paths that meet in readFile, which delivers the full count or throws. The
 * windowed path goes through fill and replaces data, windowStart and windowEnd together; readBlock
 * bypasses that state and writes straight to the caller's buffer. Both limit their requests to
 * fileLength, which is taken once at construction.
 */
#include "core/bufferedfilereader.h"

#include <QFile>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <limits>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The readers keep file offsets in 32 bits, so larger files are refused.
constexpr qint64 largestFileSize = std::numeric_limits<int>::max() - 64;

}  // namespace

BufferedFileReader::BufferedFileReader(const QString& fileName) : fileName(fileName)
{
    file = new QFile(fileName);
    fileLength = file->size();
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        delete file;
        throw QString("File: '%1' can not be opened for reading.").arg(fileName);
    }
    if (fileLength > largestFileSize) {
        delete file;
        throw QString("File: '%1' is too large to be read into memory.").arg(fileName);
    }
    // The destructor does not run when a constructor throws, so each failing path here deletes
    // file itself.
    try {
        refill(0);
    } catch (...) {
        delete file;
        throw;
    }
}

BufferedFileReader::~BufferedFileReader()
{
    delete file;
}

void BufferedFileReader::checkOffset(qint64 offset) const
{
    // An offset equal to fileLength passes: it is an empty read whose bytes all come out as 0.
    if (offset < 0 || offset > fileLength) {
        throw QString("Offset %1 out of bounds for file: '%2'").arg(offset).arg(fileName);
    }
}

void BufferedFileReader::readBlock(qint64 offset, QVector<uchar>& out, int length) const
{
    if (length <= 0) {
        return;
    }
    checkOffset(offset);
    // With a 100-byte file, offset 90 and length 16, 10 bytes are read and the last 6 zeroed.
    const qint64 available = qMin<qint64>(fileLength - offset, length);
    uchar* target = out.data();
    readFile(offset, reinterpret_cast<char*>(target), available);
    if (available < length) {
        std::memset(target + available, 0, static_cast<size_t>(length - available));
    }
}

void BufferedFileReader::fill(qint64 offset, qint64 wanted)
{
    checkOffset(offset);
    // Until the new window is complete the reader holds none, so a failure never leaves the window
    // and the data out of step.
    windowStart = 0;
    windowEnd = -1;
    const qint64 count = qMin(fileLength - offset, wanted);
    data.resize(static_cast<int>(count));
    try {
        readFile(offset, data.data(), count);
    } catch (...) {
        data.clear();
        throw;
    }
    windowStart = offset;
    // Inclusive end: 4096 wanted at 8192 of a 10000-byte file gives 1808 bytes and the window
    // 8192..9999. At the end of the file count is 0 and the window stays empty.
    windowEnd = offset + count - 1;
}

void BufferedFileReader::readFile(qint64 offset, char* target, qint64 count) const
{
    if (count <= 0) {
        return;
    }
    qint64 filled = 0;
    bool failed = false;
#ifdef Q_OS_UNIX
    // A read at an offset of its own leaves the file position alone, so threads need not wait for
    // each other.
    while (filled < count) {
        const ssize_t got = ::pread(file->handle(), target + filled, static_cast<size_t>(count - filled),
                                    static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended early, for instance because it shrank after its size was
        // taken; the short count throws below.
        if (got <= 0) {
            break;
        }
        filled += got;
    }
#else
    QMutexLocker lock(&fileMutex);
    if (file->seek(offset)) {
        while (filled < count) {
            const qint64 got = file->read(target + filled, count - filled);
            if (got <= 0) {
                break;
            }
            filled += got;
        }
    }
    // Read and cleared under the lock, so one thread's error is not taken for another's.
    failed = file->error() != QFileDevice::NoError;
    file->unsetError();
#endif
    if (filled != count || failed) {
        throw QString("IO error at offset +%1 of file: '%2'").arg(offset).arg(fileName);
    }
}
