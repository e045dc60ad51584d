#ifndef TINDREL_TESTS_SUPHD_FIXTURES_H
#define TINDREL_TESTS_SUPHD_FIXTURES_H

// Builders of HD-DVD SUP packets laid out as the format has them, shared by the HD-DVD tests.

#include <QByteArray>
#include <QVector>
#include <QtEndian>

namespace suphd_fixtures {

using Rows = QVector<QVector<int>>;

class BitWriter
{
public:
    void put(int value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            current = current << 1 | ((value >> i) & 1);
            if (++count == 8) {
                flush();
            }
        }
    }
    void align()
    {
        while (count != 0) {
            put(0, 1);
        }
    }
    QByteArray bytes;

private:
    void flush()
    {
        bytes.append(static_cast<char>(current));
        current = 0;
        count = 0;
    }
    int current = 0;
    int count = 0;
};

inline void putCode(BitWriter& bits, int color, int length)
{
    const bool wide = color >= 4;
    if (length == 1) {
        bits.put(0, 1);
    } else {
        bits.put(1, 1);
    }
    bits.put(wide ? 1 : 0, 1);
    bits.put(color, wide ? 8 : 2);
    if (length == 1) {
        return;
    }
    if (length == 0) {  // up to the end of the line
        bits.put(1, 1);
        bits.put(0, 7);
    } else if (length <= 9) {
        bits.put(0, 1);
        bits.put(length - 2, 3);
    } else {
        bits.put(1, 1);
        bits.put(length - 9, 7);
    }
}

// Run-length field of every second row, starting at row first; each row ends on a byte boundary.
inline QByteArray encodeField(const Rows& rows, int first)
{
    BitWriter bits;
    for (int y = first; y < rows.size(); y += 2) {
        const QVector<int>& row = rows[y];
        int x = 0;
        while (x < row.size()) {
            int length = 1;
            while (x + length < row.size() && row[x + length] == row[x]) {
                ++length;
            }
            if (x + length == row.size() && length > 136) {
                putCode(bits, row[x], 0);
            } else {
                length = qMin(length, 136);
                putCode(bits, row[x], length);
            }
            x += length;
        }
        bits.align();
    }
    return bits.bytes;
}

inline void putBE(QByteArray& data, int offset, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        data[offset + i] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
    }
}

inline QByteArray be(quint32 value, int bytes)
{
    QByteArray data(bytes, 0);
    putBE(data, 0, value, bytes);
    return data;
}

// Entry i: Y 16 + i % 200, byte 2 (Cr) 100 + i % 50, byte 3 (Cb) 140 - i % 40.
inline QByteArray testPalette()
{
    QByteArray palette;
    for (int i = 0; i < 256; ++i) {
        palette.append(static_cast<char>(16 + i % 200));
        palette.append(static_cast<char>(100 + i % 50));
        palette.append(static_cast<char>(140 - i % 40));
    }
    return palette;
}

inline QByteArray alphaTable(int fill, int entry0 = 255)
{
    QByteArray alpha(256, static_cast<char>(fill));
    alpha[0] = static_cast<char>(entry0);
    return alpha;
}

struct PacketSpec
{
    qint64 pts = 90000;
    Rows rows;
    int x = 100;
    int y = 800;
    int delay0 = 0;
    int delay1 = 100;
    QVector<QByteArray> alphas{alphaTable(0)};
    bool startCommand = false;
    bool stop = true;
};

// One packet laid out as the format has it: header, both fields, a first control sequence with the
// palette, alpha, area and field-offset commands, and a last sequence that points to itself.
inline QByteArray buildPacket(const PacketSpec& spec)
{
    const QByteArray even = encodeField(spec.rows, 0);
    const QByteArray odd = encodeField(spec.rows, 1);
    const int width = spec.rows.isEmpty() ? 0 : spec.rows[0].size();
    const int height = spec.rows.size();

    QByteArray packet("SP");
    for (int i = 0; i < 4; ++i) {
        packet.append(static_cast<char>(spec.pts >> (8 * i)));
    }
    packet.append(QByteArray(6, 0));
    packet.append(QByteArray(8, 0));  // unit size and first control offset, filled below
    packet.append(even);
    packet.append(odd);

    const int first = packet.size() - 10;
    QByteArray commands;
    commands.append('\x83').append(testPalette());
    for (const QByteArray& alpha : spec.alphas) {
        commands.append('\x84').append(alpha);
    }
    const int x2 = spec.x + width - 1;
    const int y2 = spec.y + height - 1;
    commands.append('\x85');
    commands.append(static_cast<char>(spec.x >> 4)).append(static_cast<char>((spec.x & 15) << 4 | x2 >> 8));
    commands.append(static_cast<char>(x2 & 0xff));
    commands.append(static_cast<char>(spec.y >> 4)).append(static_cast<char>((spec.y & 15) << 4 | y2 >> 8));
    commands.append(static_cast<char>(y2 & 0xff));
    commands.append('\x86').append(be(10, 4)).append(be(10 + even.size(), 4));
    if (spec.startCommand) {
        commands.append('\x01');
    }
    commands.append('\xff');
    const int last = first + 7 + commands.size();

    packet.append(be(spec.delay0, 2)).append(be(last, 4)).append('\x01').append(commands);
    packet.append(be(spec.delay1, 2)).append(be(last, 4)).append(spec.stop ? '\x02' : '\xff');
    putBE(packet, 12, packet.size() - 10, 4);
    putBE(packet, 16, first, 4);
    return packet;
}

// Offset within a packet made by buildPacket (with one alpha table) of the area command's six bytes.
inline int areaOffset(const QByteArray& packet)
{
    const int first = 10 + static_cast<int>(qFromBigEndian<quint32>(packet.constData() + 16));
    return first + 7 + 769 + 257 + 1;
}

// The packet with its caption area reversed: x2 = 0, left of x1.
inline QByteArray withReversedArea(QByteArray packet)
{
    const int area = areaOffset(packet);
    packet[area + 1] = static_cast<char>(packet[area + 1] & 0xf0);
    packet[area + 2] = 0;
    return packet;
}

inline Rows pattern(int width, int height)
{
    Rows rows(height, QVector<int>(width, 0));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Long runs, short runs, single pixels, 2-bit and 8-bit colours, and a run to the end of
            // a wide line.
            rows[y][x] = x < 150 ? 0 : (x < 160 ? 1 + y % 3 : (x >= 250 ? 4 : (x % 7 == 0 ? 200 : 5 + y % 4)));
        }
    }
    return rows;
}

}  // namespace suphd_fixtures

#endif
