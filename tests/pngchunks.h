#ifndef TINDREL_TESTS_PNGCHUNKS_H
#define TINDREL_TESTS_PNGCHUNKS_H

// PNG files changed byte by byte, for the fuzz targets and the tests of hostile images.

#include <QByteArray>
#include <QtEndian>

namespace pngchunks {

// The CRC-32 that PNG chunks carry.
inline quint32 crc32(const char* bytes, int count)
{
    quint32 crc = 0xffffffff;
    for (int i = 0; i < count; ++i) {
        crc ^= uchar(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            crc = crc & 1 ? (crc >> 1) ^ 0xedb88320 : crc >> 1;
        }
    }
    return ~crc;
}

// The PNG decoder refuses a chunk whose checksum does not match, so a changed header would never
// reach it: every chunk of a PNG gets its right checksum. Other bytes come back unchanged.
inline QByteArray withChunkChecksums(QByteArray png)
{
    if (!png.startsWith("\x89PNG\r\n\x1a\n")) {
        return png;
    }
    for (int position = 8; position + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + position);
        if (length > quint32(png.size() - position - 12)) {
            break;
        }
        const int end = position + 8 + int(length);
        qToBigEndian(crc32(png.constData() + position + 4, 4 + int(length)), png.data() + end);
        position = end + 4;
    }
    return png;
}

// png with the width and height of its header replaced (the IHDR chunk comes first).
inline QByteArray withHeaderSize(QByteArray png, quint32 width, quint32 height)
{
    qToBigEndian(width, png.data() + 16);
    qToBigEndian(height, png.data() + 20);
    return withChunkChecksums(png);
}

}  // namespace pngchunks

#endif
