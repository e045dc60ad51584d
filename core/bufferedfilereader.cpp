#include "core/bufferedfilereader.h"

#include <QFile>

#include <cstring>
#include <limits>
#include <new>

namespace {

// Largest window a QByteArray can hold (its size is an int, less its header).
constexpr qint64 maximumWindowSize = std::numeric_limits<int>::max() - 64;

}  // namespace

BufferedFileReader::BufferedFileReader(const QString& fileName) : fileName(fileName)
{
    file = new QFile(fileName);
    fileLength = file->size();
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        throw QString("File: '%1' can not be opened for reading.").arg(fileName);
    }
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

void BufferedFileReader::readBlock(qint64 offset, QVector<uchar>& out, int length)
{
    if (length <= 0) {
        return;
    }
    ensureWindow(offset, length);
    const qint64 index = offset - windowStart;
    const qint64 available = qBound<qint64>(0, data.size() - index, length);
    uchar* target = out.data();
    if (available > 0) {
        std::memcpy(target, data.constData() + index, static_cast<size_t>(available));
    }
    if (available < length) {
        std::memset(target + available, 0, static_cast<size_t>(length - available));
    }
}

void BufferedFileReader::refill(qint64 offset)
{
    if (!file->isOpen()) {
        return;
    }
    const qint64 remaining = fileLength - offset;
    if (offset < 0 || remaining < 0) {
        throw QString("Offset %1 out of bounds for file: '%2'").arg(offset).arg(fileName);
    }
    // Until the new window is complete the reader holds none, so a failure never leaves the window
    // and the data out of step.
    windowStart = 0;
    windowEnd = -1;
    data.clear();
    if (remaining > maximumWindowSize) {
        throw QString("File: '%1' is too large to be read into memory.").arg(fileName);
    }
    QByteArray window;
    try {
        window.resize(static_cast<int>(remaining));
    } catch (const std::bad_alloc&) {
        throw QString("File: '%1' is too large to be read into memory.").arg(fileName);
    }
    qint64 filled = 0;
    if (remaining > 0) {
        if (!file->seek(offset)) {
            throw QString("IO error at offset +%1 of file: '%2'").arg(offset).arg(fileName);
        }
        while (filled < remaining) {
            const qint64 got = file->read(window.data() + filled, remaining - filled);
            if (got <= 0) {
                break;
            }
            filled += got;
        }
    }
    if (filled != remaining || file->error() != QFileDevice::NoError) {
        file->unsetError();
        throw QString("IO error at offset +%1 of file: '%2'").arg(offset).arg(fileName);
    }
    data = window;
    windowStart = offset;
    windowEnd = offset + remaining - 1;
}
