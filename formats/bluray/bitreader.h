#ifndef TINDREL_FORMATS_BLURAY_BITREADER_H
#define TINDREL_FORMATS_BLURAY_BITREADER_H

#include <QVector>

// Reads a byte vector bit by bit, most significant bit first. Past the last byte every bit reads as
// 0 and bitsLeft goes below 0, so a caller can tell that the data ran out.
class BitReader
{
public:
    // buffer must not be empty.
    explicit BitReader(const QVector<uchar>& buffer);

    int readBits(int count);
    // Skips the rest of the current byte, unless the reader is already on a byte boundary.
    void alignToByte();
    // Bits not yet read, counting the current byte and every byte after it.
    int bitsRemaining() const { return bitsLeft + 8 * (buffer.size() - index - 1); }

private:
    QVector<uchar> buffer;
    int index = 0;
    int currentByte = 0;
    int bitsLeft = 8;
};

#endif
