#ifndef TINDREL_CORE_BUFFEREDFILEREADER_H
#define TINDREL_CORE_BUFFEREDFILEREADER_H

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QVector>

class QFile;

// Random access to one input file by absolute offsets. The byte and word reads go through a window
// of the file held in memory, which moves to the offset of a read that falls outside it; they
// belong to one thread at a time. readBlock reads from the file itself and may be called from
// several threads at once, so that captions are decoded side by side. Memory use is the window,
// whatever the size of the file. Bytes past the end of the file read as 0. Failures are thrown as
// QString messages.
class BufferedFileReader
{
public:
    explicit BufferedFileReader(const QString& fileName);
    ~BufferedFileReader();
    BufferedFileReader(const BufferedFileReader&) = delete;
    BufferedFileReader& operator=(const BufferedFileReader&) = delete;

    qint64 length() const { return fileLength; }
    const QString& name() const { return fileName; }

    int readByte(qint64 offset)
    {
        ensureWindow(offset, 1);
        return byteAt(offset);
    }
    int readWord(qint64 offset)
    {
        ensureWindow(offset, 2);
        return byteAt(offset) << 8 | byteAt(offset + 1);
    }
    int readDWord(qint64 offset)
    {
        ensureWindow(offset, 4);
        return static_cast<int>(static_cast<quint32>(byteAt(offset)) << 24 | byteAt(offset + 1) << 16 |
                                byteAt(offset + 2) << 8 | byteAt(offset + 3));
    }
    int readDWordLE(qint64 offset)
    {
        ensureWindow(offset, 4);
        return static_cast<int>(static_cast<quint32>(byteAt(offset + 3)) << 24 | byteAt(offset + 2) << 16 |
                                byteAt(offset + 1) << 8 | byteAt(offset));
    }
    // Makes the window hold the length bytes from offset on, as far as the file goes; where it does
    // not, it is filled with them and the ahead bytes after them. A search that checks every offset
    // with reads up to length bytes ahead then reads each byte of the file a bounded number of times,
    // where the window would move to every check's farthest read and back.
    void hold(qint64 offset, qint64 length, qint64 ahead)
    {
        if (offset < windowStart || qMin(offset + length, fileLength) - 1 > windowEnd) {
            fill(offset, length + ahead);
        }
    }
    // Copies length bytes into out[0 .. length - 1]; out must already hold at least length elements.
    // Safe to call from several threads at once.
    void readBlock(qint64 offset, QVector<uchar>& out, int length) const;
    // Throws the message of a read at offset when offset lies outside 0 .. length().
    void checkOffset(qint64 offset) const;

private:
    // Bytes the window holds unless a search asks for more. The readers walk a file's headers in
    // order and skip the image data, which is read in blocks when a caption is decoded.
    static constexpr qint64 windowCapacity = 4 * 1024;

    void ensureWindow(qint64 offset, qint64 width)
    {
        if (offset < windowStart || offset + width - 1 > windowEnd) {
            refill(offset);
        }
    }
    // Bytes of the window that the file did not fill (past its end) read as 0.
    int byteAt(qint64 offset) const
    {
        const qint64 index = offset - windowStart;
        return index < data.size() ? static_cast<uchar>(data.constData()[index]) : 0;
    }
    void refill(qint64 offset) { fill(offset, windowCapacity); }
    // Makes the window the count bytes at offset, as far as the file goes.
    void fill(qint64 offset, qint64 count);
    // Reads count bytes at offset into target; throws the IO error message when the file gives
    // fewer.
    void readFile(qint64 offset, char* target, qint64 count) const;

    qint64 windowStart = 0;
    qint64 windowEnd = -1;
    qint64 fileLength = 0;
    QByteArray data;
    QFile* file = nullptr;
    QString fileName;
    // Where reads cannot name their offset, the file position is shared by every read.
    mutable QMutex fileMutex;
};

#endif
