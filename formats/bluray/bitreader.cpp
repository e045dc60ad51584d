/*
 * Shifts bits out of a one-byte window, refilled from the next byte once used up.
 */
#include "formats/bluray/bitreader.h"

BitReader::BitReader(const QVector<uchar>& buffer) : buffer(buffer), currentByte(buffer[0]) {}

int BitReader::readBits(int count)
{
    int result = 0;
    for (int i = 0; i < count; ++i) {
        // The first three bits of 0xA0 build up 1, 2, then 5.
        result = result << 1 | ((currentByte >> 7) & 1);
        currentByte = (currentByte << 1) & 0xff;
        --bitsLeft;
        if (bitsLeft == 0 && index < buffer.size() - 1) {
            ++index;
            currentByte = buffer[index];
            bitsLeft = 8;
        }
    }
    return result;
}

void BitReader::alignToByte()
{
    if (bitsLeft == 8) {
        return;
    }
    if (index < buffer.size() - 1) {
        ++index;
        currentByte = buffer[index];
        bitsLeft = 8;
    } else {
        // This also resets a negative count, so check for an overrun before aligning.
        bitsLeft = 0;
    }
}
