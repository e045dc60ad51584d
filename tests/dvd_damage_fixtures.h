#ifndef TINDREL_TESTS_DVD_DAMAGE_FIXTURES_H
#define TINDREL_TESTS_DVD_DAMAGE_FIXTURES_H

// VobSub and DVD SUP streams of six captions with a damage, for the tests of the DVD readers on the
// command line.

#include "tests/subdvd_fixtures.h"

#include "core/timeutil.h"
#include "formats/dvd/supdvd.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QVector>

namespace dvd_damage {

// Caption k (from 0) of the streams below, shown from 2k + 1 to 2k + 2 s in one colour of its own
// and 40 + k pixels wide; caption 3's pixels alternate their two colours, 300 wide, so that its unit
// takes three VobSub packs.
inline CaptionToWrite caption(int k)
{
    CaptionToWrite item;
    if (k == 2) {
        item.bitmap = makeBitmap(300, 40, [](int x, int y) { return 1 + (x + y) % 2; });
    } else {
        item.bitmap = Bitmap(40 + k, 12, uchar(1 + k % 2));
    }
    item.startTime = 90000 * (2 * k + 1);
    item.endTime = item.startTime + 90000;
    item.x = 10;
    item.y = 400;
    item.palette = {0, 6, 8, 4};
    return item;
}

// The data file of the six captions, and where each caption begins in it.
struct DvdStream
{
    QByteArray data;
    QVector<int> offsets;
};

inline DvdStream wellFormedStream(bool vobSub)
{
    DvdStream stream;
    for (int k = 0; k < 6; ++k) {
        const CaptionToWrite item = caption(k);
        SubPictureDVD record = item.record(720, 576);
        const QVector<uchar> bytes = vobSub ? SubDVD::createSubFrame(&record, item.bitmap, FormatContext())
                                            : SupDVD::encodeSupPacket(&record, item.bitmap, FormatContext());
        stream.offsets.append(stream.data.size());
        stream.data += QByteArray(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
    }
    return stream;
}

// Writes the stream as base.sub with base.idx, or as base.sup with base.ifo.
inline void writeDvdStream(const QString& base, bool vobSub, const DvdStream& stream)
{
    QFile file(base + (vobSub ? ".sub" : ".sup"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(stream.data) != stream.data.size()) {
        throw QString("cannot write %1").arg(file.fileName());
    }
    file.close();
    SubPictureDVD first = caption(0).record(720, 576);
    const Palette palette(defaultPaletteRed, defaultPaletteGreen, defaultPaletteBlue, defaultPaletteAlpha, true);
    if (vobSub) {
        QVector<qint64> times;
        for (int k = 0; k < 6; ++k) {
            times.append(caption(k).startTime);
        }
        SubDVD::writeIdx(base + ".idx", &first, stream.offsets, times, palette, FormatContext());
    } else {
        SupDVD::writeIfo(base + ".ifo", &first, palette, FormatContext());
    }
}

struct DamagedDvdStream
{
    const char* name;
    bool vobSub;
    DvdStream stream;
    QVector<int> kept;     // numbers (from 1) of the captions read
    QStringList warnings;  // every warning the conversion logs
    QString error;         // what the load fails with, empty when it does not
};

inline QString hex8(int offset)
{
    return QString::number(offset, 16).rightJustified(8, '0');
}

// The warning of caption number (from 1) skipped for damage, with its time unless the damage took it.
inline QString skippedWarning(const QString& damage, int number, bool timeKnown = true)
{
    return QString("WARNING: %1: caption %2%3 is skipped\n")
        .arg(damage)
        .arg(number)
        .arg(timeKnown ? " at " + formatTimestamp(caption(number - 1).startTime) : QString());
}

inline int word(const QByteArray& bytes, int at)
{
    return uchar(bytes[at]) << 8 | uchar(bytes[at + 1]);
}

inline void putWord(QByteArray& bytes, int at, int value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value);
}

// Where the command of the given code is in the unit that starts at unit, all in one piece: among
// the commands of the first control sequence, behind its date and next field, as the writers build it.
inline int commandAt(const QByteArray& bytes, int unit, int wanted)
{
    int command = unit + word(bytes, unit + 2) + 4;
    for (int code = uchar(bytes[command]); code != wanted; code = uchar(bytes[command])) {
        command += 1 + (code == 0x03 || code == 0x04 ? 2 : code == 0x05 ? 6 : 0);
    }
    return command;
}

// Gives the unit an odd field that starts where the even one does, which leaves the even field no
// bytes.
inline void collapseFields(QByteArray& bytes, int unit)
{
    const int command = commandAt(bytes, unit, 0x06);
    putWord(bytes, command + 3, word(bytes, command + 1));
}

// Gives the unit an area that ends a column before it begins: an image of no pixels.
inline void emptyArea(QByteArray& bytes, int unit)
{
    const int command = commandAt(bytes, unit, 0x05);
    const int x1 = word(bytes, command + 1) >> 4;
    putWord(bytes, command + 2, (word(bytes, command + 2) & 0xf000) | (x1 - 1));
}

inline QVector<DamagedDvdStream> damagedDvdStreams()
{
    QVector<DamagedDvdStream> streams;
    const QVector<int> allButThird{1, 2, 4, 5, 6};

    // VobSub: the unit of a caption begins 29 bytes into its first pack, behind the pack header and
    // the PES header with its time stamp and substream id.
    const DvdStream sub = wellFormedStream(true);
    const int third = sub.offsets[2];
    const auto subDamage = [&](const char* name, int at, const QString& damage, void (*hit)(QByteArray&, int)) {
        DvdStream damaged = sub;
        hit(damaged.data, at);
        streams.append({name, true, damaged, allButThird, {skippedWarning(damage, 3)}, QString()});
    };
    const auto zeroPack = [](QByteArray& bytes, int at) { bytes.replace(at, 2048, QByteArray(2048, '\0')); };
    const auto missing = [](int at) { return "Missing packet identifier at ofs " + hex8(at); };
    subDamage("VobSub: first pack of a caption of zeros", third, missing(third), zeroPack);
    subDamage("VobSub: second of a caption's three packs of zeros", third + 2048, missing(third + 2048), zeroPack);
    subDamage("VobSub: pack start code hit", third + 3, missing(third), [](QByteArray& bytes, int at) { bytes[at] = char(0xbb); });
    subDamage("VobSub: PES start code hit", third + 14 + 2, missing(third + 14),
              [](QByteArray& bytes, int at) { bytes[at] = 0; });
    subDamage("VobSub: unit smaller than its control offset", third + 29,
              "Invalid control buffer size at ofs " + hex8(third),
              [](QByteArray& bytes, int unit) { putWord(bytes, unit, word(bytes, unit + 2) + 1); });

    // The unit of caption 4 lies in one pack.
    DvdStream fields = sub;
    collapseFields(fields.data, sub.offsets[3] + 29);
    streams.append({"VobSub: field offsets that cannot be decoded", true, fields, {1, 2, 3, 5, 6},
                    {skippedWarning("Corrupt buffer offset information at ofs " + hex8(sub.offsets[3]), 4)},
                    QString()});

    // The first of caption 3's three packs says its packet is 100 bytes shorter than the pack: the unit
    // still runs on to the pack's end.
    DvdStream shortPacket = sub;
    putWord(shortPacket.data, third + 18, word(sub.data, third + 18) - 100);
    streams.append({"VobSub: packet length short of its pack", true, shortPacket, {1, 2, 3, 4, 5, 6},
                    {"WARNING: Offset to next fragment is invalid. Fixed to: " + hex8(third + 2048) + "\n"},
                    QString()});

    DvdStream twice = sub;
    zeroPack(twice.data, sub.offsets[2]);
    zeroPack(twice.data, sub.offsets[4]);
    streams.append({"VobSub: two captions damaged", true, twice, {1, 2, 4, 6},
                    {skippedWarning(missing(sub.offsets[2]), 3), skippedWarning(missing(sub.offsets[4]), 5)},
                    QString()});

    DvdStream zeros = sub;
    zeros.data.fill('\0');
    QStringList everyCaption;
    for (int k = 0; k < 6; ++k) {
        everyCaption << skippedWarning(missing(sub.offsets[k]), k + 1);
    }
    streams.append({"VobSub: no caption left", true, zeros, {}, everyCaption, missing(0)});

    // DVD SUP: packets of a ten-byte header and the unit.
    const DvdStream sup = wellFormedStream(false);
    const QVector<int>& at = sup.offsets;
    const auto skippedTo = [&](const QString& damage, int next) {
        return damage + (next < 0 ? QString(", skipped to the end of the file") : ", skipped to the packet at " + hex8(next));
    };
    const auto supDamage = [&](const char* name, const QString& damage, void (*hit)(QByteArray&, int), bool timeKnown) {
        DvdStream damaged = sup;
        hit(damaged.data, at[2]);
        streams.append({name, false, damaged, allButThird, {skippedWarning(skippedTo(damage, at[3]), 3, timeKnown)}, QString()});
    };
    const QString missingAtThird = "Missing packet identifier at ofs: " + hex8(at[2]);
    const auto notFollowed = [](int unitSize, int offset) {
        return QString("Unit size 0x%1 of the packet at ofs: %2 is not followed by a packet")
            .arg(unitSize, 4, 16, QChar('0'))
            .arg(hex8(offset));
    };
    supDamage("DVD SUP: \"SP\" hit", missingAtThird, [](QByteArray& bytes, int packet) { bytes[packet + 1] = 'X'; }, true);
    supDamage("DVD SUP: unit size one too large", notFollowed(word(sup.data, at[2] + 10) + 1, at[2]),
              [](QByteArray& bytes, int packet) { putWord(bytes, packet + 10, word(bytes, packet + 10) + 1); }, true);
    supDamage("DVD SUP: unit size past the end of the file",
              "Packet at ofs: " + hex8(at[2]) + " runs past the end of the file",
              [](QByteArray& bytes, int packet) { putWord(bytes, packet + 10, 0xffff); }, true);
    supDamage("DVD SUP: unit smaller than its control offset", "Invalid control buffer size at ofs: " + hex8(at[2]),
              [](QByteArray& bytes, int packet) { putWord(bytes, packet + 10, word(bytes, packet + 12) + 1); }, true);
    supDamage("DVD SUP: control offset inside the unit header", "Invalid control buffer offset at ofs: " + hex8(at[2]),
              [](QByteArray& bytes, int packet) { putWord(bytes, packet + 12, 2); }, true);

    DvdStream unitFields = sup;
    collapseFields(unitFields.data, at[2] + 10);
    streams.append({"DVD SUP: field offsets that cannot be decoded", false, unitFields, allButThird,
                    {skippedWarning("Corrupt buffer offset information at ofs: " + hex8(at[2]), 3)}, QString()});

    // The load decodes caption 1 for the thresholds of its colours; the export leaves it out.
    DvdStream emptyFirst = sup;
    emptyArea(emptyFirst.data, 10);
    const QString emptyImage = "Caption 1 at 00:00:01.000 has an empty image";
    streams.append({"DVD SUP: image of the first caption empty", false, emptyFirst, {2, 3, 4, 5, 6},
                    {"WARNING: " + emptyImage + "\n",
                     "WARNING: " + emptyImage + ": caption 1 at 00:00:01.000 is skipped\n"},
                    QString()});

    // Zeros from the control bytes of caption 3 into the header of caption 4: caption 3's header is
    // there, and nothing is left of caption 4's.
    DvdStream across = sup;
    across.data.replace(at[3] - 40, 80, QByteArray(80, '\0'));
    streams.append({"DVD SUP: zeros across two packets", false, across, {1, 2, 5, 6},
                    {skippedWarning(skippedTo(notFollowed(word(sup.data, at[2] + 10), at[2]), at[4]), 3)}, QString()});

    // Bytes that hold no packet are no caption, however many: the captions after them keep their
    // numbers.
    const auto noPacket = [&](const QString& damage, int count, int next) {
        return QString("WARNING: %1: %2 bytes without a readable packet skipped, up to %3\n")
            .arg(damage)
            .arg(count)
            .arg(next < 0 ? QString("the end of the file") : "the packet at " + hex8(next));
    };
    const auto missingAt = [](int offset) { return "Missing packet identifier at ofs: " + hex8(offset); };
    DvdStream between = sup;
    between.data.insert(at[3], "JUNKJUNK");
    streams.append({"DVD SUP: bytes between packets", false, between, {1, 2, 3, 4, 5, 6},
                    {noPacket(missingAt(at[3]), 8, at[3] + 8)}, QString()});
    DvdStream zeroPacket = sup;
    zeroPacket.data.replace(at[2], at[3] - at[2], QByteArray(at[3] - at[2], '\0'));
    streams.append({"DVD SUP: packet of zeros", false, zeroPacket, allButThird,
                    {noPacket(missingAtThird, at[3] - at[2], at[3])}, QString()});
    DvdStream zerosBetween = sup;
    zerosBetween.data.insert(at[3], QByteArray(16, '\0'));
    streams.append({"DVD SUP: 16 zeros between packets", false, zerosBetween, {1, 2, 3, 4, 5, 6},
                    {noPacket(missingAt(at[3]), 16, at[3] + 16)}, QString()});
    DvdStream randomBetween = sup;
    QRandomGenerator random(40);
    QByteArray noise(100, '\0');
    random.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    randomBetween.data.insert(at[2], noise);
    randomBetween.data[at[4] + 100 + 1] = 'X';
    streams.append({"DVD SUP: random bytes between packets, a later packet damaged", false, randomBetween,
                    {1, 2, 3, 4, 6},
                    {noPacket(missingAt(at[2]), 100, at[2] + 100),
                     skippedWarning(skippedTo(missingAt(at[4] + 100), at[5] + 100), 5)},
                    QString()});
    // "SP" every 14 bytes, with a time stamp and a unit that fits: none of it reads as a packet.
    DvdStream headers = sup;
    QByteArray junk;
    for (int piece = 0; junk.size() < 1024 * 1024; ++piece) {
        QByteArray header("SP\0\0\0\0\0\0\0\0\0\0\0\x10", 14);
        putWord(header, 10, piece == 0 ? 0x7001 : int(random.bounded(0x100u, 0x10000u)));
        putWord(header, 2, int(random.bounded(0x10000u)));
        putWord(header, 4, int(random.bounded(0x10000u)));
        junk += header;
    }
    junk.truncate(1024 * 1024);
    headers.data.insert(at[3], junk);
    streams.append({"DVD SUP: 1 MB of header-like junk between packets", false, headers, {1, 2, 3, 4, 5, 6},
                    {noPacket(notFollowed(0x7001, at[3]), junk.size(), at[3] + junk.size())}, QString()});

    DvdStream zeroFirst = sup;
    zeroFirst.data.replace(0, at[1], QByteArray(at[1], '\0'));
    streams.append({"DVD SUP: first packet of zeros", false, zeroFirst, {2, 3, 4, 5, 6},
                    {noPacket(missingAt(0), at[1], at[1])}, QString()});
    // Beside its IFO a stream is DVD: a first unit that cannot be one costs only its caption.
    DvdStream zeroOffset = sup;
    putWord(zeroOffset.data, 12, 0);
    streams.append({"DVD SUP: first control offset 0", false, zeroOffset, {2, 3, 4, 5, 6},
                    {skippedWarning(skippedTo("Invalid control buffer offset at ofs: 00000000", at[1]), 1)},
                    QString()});
    DvdStream smallFirst = sup;
    putWord(smallFirst.data, 10, word(sup.data, 12) + 1);
    streams.append({"DVD SUP: first unit smaller than its control offset", false, smallFirst, {2, 3, 4, 5, 6},
                    {skippedWarning(skippedTo("Invalid control buffer size at ofs: 00000000", at[1]), 1)}, QString()});

    DvdStream first = sup;
    putWord(first.data, 10, 0xffff);
    streams.append({"DVD SUP: unit size of the first packet past the end", false, first, {2, 3, 4, 5, 6},
                    {skippedWarning(skippedTo("Packet at ofs: 00000000 runs past the end of the file", at[1]), 1)},
                    QString()});

    DvdStream cut = sup;
    cut.data.truncate(at[5] + 20);
    streams.append({"DVD SUP: cut off inside the last packet", false, cut, {1, 2, 3, 4, 5},
                    {skippedWarning(skippedTo("Packet at ofs: " + hex8(at[5]) + " runs past the end of the file", -1), 6)},
                    QString()});

    DvdStream empty = sup;
    empty.data.fill('\0');
    streams.append({"DVD SUP: no sound packet", false, empty, {}, {noPacket(missingAt(0), empty.data.size(), -1)},
                    "Missing packet identifier at ofs: 00000000"});
    return streams;
}

}  // namespace dvd_damage

#endif
