#include "formats/dvd/supdvd.h"

#include "core/bufferedfilereader.h"
#include "core/constants.h"
#include "core/timeutil.h"
#include "formats/dvd/ifofile.h"
#include "formats/dvd/subpictureunit.h"

namespace {

// The packet header: "SP", the start time (little-endian), four unused bytes; the unit follows.
constexpr int packetHeaderSize = 10;
constexpr int packetIdentifier = 0x5350;
// The unit's size and control offset, the part of it the reader needs before anything else.
constexpr int unitHeaderSize = 4;
constexpr qint64 largestTimeStamp = 0xffffffffLL;
// Bytes the check of a candidate packet reads from its offset on: its header, a unit of the largest
// size, and the "SP" where that unit ends.
constexpr qint64 packetReach = packetHeaderSize + 0xFFFF + 2;
// Bytes the reader's window holds beyond that reach while the search for a sound packet runs.
constexpr qint64 searchStep = 256 * 1024;

// Pads to at least eight hex digits, so 26 gives 0000001a; a longer value is not cut.
QString hex8(qint64 value)
{
    return QString("%1").arg(value, 8, 16, QChar('0'));
}

}  // namespace

SupDVD::SupDVD(const QString& supFileName, const QString& ifoFileName, const FormatContext& context)
    : DvdCaptionStream(context), supFileName(supFileName), ifoFileName(ifoFileName)
{
}

SupDVD::~SupDVD() = default;

void SupDVD::readIfo()
{
    openReader(ifoFileName);
    // The whole file is checked before the stream takes anything from it.
    const IfoFile ifo = IfoFile::read(*reader);
    ifoRead = true;

    screenWidth = ifo.screenWidth;
    screenHeight = ifo.screenHeight;
    context.log->print(QString("Resolution: %1x%2\n").arg(screenWidth).arg(screenHeight));

    if (ifo.hasLanguage) {
        const QString code = ifo.languageCode.toLower();
        int row = 0;
        while (row < languageTable.size() && languageTable[row][1] != code) {
            ++row;
        }
        if (row < languageTable.size()) {
            languageIdx = row;
            context.log->print(QString("Set language to: %1\n").arg(ifo.languageCode));
        } else {
            context.log->printWarning(QString("Illegal language id: %1\n").arg(ifo.languageCode));
        }
    } else {
        context.log->printWarning(QStringLiteral("Missing language id.\n"));
    }

    context.log->print(QString("Reading palette from offset: %1\n").arg(hex8(ifo.pgcOffset)));
    for (int i = 0; i < ifo.paletteY.size(); ++i) {
        streamPalette.setYCbCr(i, ifo.paletteY[i], ifo.paletteCb[i], ifo.paletteCr[i]);
    }
}

void SupDVD::readAllSupPackets()
{
    openReader(supFileName);
    const qint64 size = reader->length();
    if (size <= 0) {
        throw QString("SUP file is empty. No subtitles can be read.");
    }
    emit maxProgressChanged(size);
    PacketSearch search;
    QString firstDamage;
    qint64 offset = 0;
    int packet = 1;
    do {
        const PacketFault fault = packetFault(offset);
        // A first unit that cannot be one is how an HD-DVD SUP reads, which begins with "SP" as well:
        // such a file is no DVD SUP to repair, and the loader tries it as HD-DVD when this read fails.
        // Beside an IFO the stream is DVD, and the damage costs the first caption only.
        if (offset == 0 && !ifoRead &&
            (fault == PacketFault::ControlSize || fault == PacketFault::ControlOffset)) {
            logPacket(packet, offset);
            throw faultText(fault, offset);
        }
        if (fault == PacketFault::None && endsWhereExpected(search, offset)) {
            logPacket(packet, offset);
            if (!parseSupPacket(offset)) {
                const QString damage = QString("Corrupt buffer offset information at ofs: %1").arg(hex8(offset));
                warnCaptionSkipped(damage, packet, timeStamp(offset));
                if (firstDamage.isEmpty()) {
                    firstDamage = damage;
                }
            }
            ++packet;
            offset = packetEnd(offset);
            continue;
        }

        const QString damage = faultText(fault == PacketFault::None ? PacketFault::NotFollowed : fault, offset);
        if (firstDamage.isEmpty()) {
            firstDamage = damage;
        }
        const qint64 next = nextSoundPacket(search, offset + 1);
        const qint64 damageEnd = next < 0 ? size : next;
        const QString upTo = next < 0 ? QStringLiteral("the end of the file") : "the packet at " + hex8(next);
        if (holdsCaption(offset, damageEnd)) {
            logPacket(packet, offset);
            warnCaptionSkipped(damage + ", skipped to " + upTo, packet,
                               headerInPlace(offset) ? std::optional<qint64>(timeStamp(offset)) : std::nullopt);
            ++packet;
        } else {
            const qint64 count = damageEnd - offset;
            context.log->printWarning(QString("%1: %2 %3 without a readable packet skipped, up to %4\n")
                                          .arg(damage)
                                          .arg(count)
                                          .arg(count == 1 ? "byte" : "bytes", upTo));
        }
        offset = damageEnd;
    } while (offset < size);
    if (captions.isEmpty()) {
        throw firstDamage;
    }
    context.log->printX(QString("\nDetected %1 forced captions.\n").arg(forcedCount));
}

void SupDVD::logPacket(int number, qint64 offset)
{
    context.log->printX(QString("# %1\n").arg(number));
    emit currentProgressChanged(offset);
    context.log->print(QString("Ofs: %1\n").arg(hex8(offset)));
}

SupDVD::PacketFault SupDVD::packetFault(qint64 offset)
{
    const qint64 fileLength = reader->length();
    if (offset + 2 > fileLength || reader->readWord(offset) != packetIdentifier) {
        return PacketFault::Missing;
    }
    return unitFault(offset);
}

// Every place taken from the packet is checked against the file: the reader would answer bytes past
// its end with zeros, which read as a plausible unit.
SupDVD::PacketFault SupDVD::unitFault(qint64 offset)
{
    const qint64 fileLength = reader->length();
    if (offset + packetHeaderSize + unitHeaderSize > fileLength) {
        return PacketFault::PastEnd;
    }
    const int unitSize = reader->readWord(offset + packetHeaderSize);
    const int controlOffset = reader->readWord(offset + packetHeaderSize + 2);
    if (unitSize - controlOffset - 2 < 0) {
        return PacketFault::ControlSize;
    }
    // The control table cannot begin inside the unit's own header; the run-length data would get a
    // negative size.
    if (controlOffset < unitHeaderSize) {
        return PacketFault::ControlOffset;
    }
    if (packetEnd(offset) > fileLength) {
        return PacketFault::PastEnd;
    }
    return PacketFault::None;
}

qint64 SupDVD::packetEnd(qint64 offset)
{
    return offset + packetHeaderSize + reader->readWord(offset + packetHeaderSize);
}

bool SupDVD::followedByPacket(qint64 offset)
{
    const qint64 fileLength = reader->length();
    const qint64 end = packetEnd(offset);
    return end == fileLength || (end + 2 <= fileLength && reader->readWord(end) == packetIdentifier);
}

bool SupDVD::isSoundPacket(qint64 offset)
{
    return packetFault(offset) == PacketFault::None && followedByPacket(offset) && controlTableReadable(offset);
}

// Bytes that only look like a packet rarely hold a control table: the first sequence's link to the
// next one lies inside the control bytes (or points back at itself), and its commands are known
// ones that give the caption an area and two fields inside the run-length data before its end
// command. A colour and contrast change ends the judging: units do not agree on its length. Nothing
// is logged.
bool SupDVD::controlTableReadable(qint64 offset)
{
    const int unitSize = reader->readWord(offset + packetHeaderSize);
    const int controlOffset = reader->readWord(offset + packetHeaderSize + 2);
    const int controlSize = unitSize - controlOffset - 2;
    const qint64 control = offset + packetHeaderSize + 2 + controlOffset;
    if (controlSize < 2) {
        return false;
    }
    const int next = reader->readWord(control) - controlOffset - 2;
    const bool linksToItself = next == -2;
    if (!linksToItself && (next < 2 || next + 4 > controlSize)) {
        return false;
    }
    const int end = linksToItself ? controlSize : next;
    const auto insideRle = [&](int fieldOffset) { return fieldOffset >= 4 && fieldOffset < controlOffset + 2; };
    bool area = false;
    bool fields = false;
    for (int position = 2; position < end;) {
        const int command = reader->readByte(control + position);
        if (command == 0xff || command == 0x07) {
            return area && fields;
        }
        if (command > 0x07 || position + commandParameterCount(command) >= end) {
            return false;
        }
        const qint64 parameters = control + position + 1;
        if (command == 0x05) {
            const int x1 = reader->readWord(parameters) >> 4;
            const int x2 = reader->readWord(parameters + 1) & 0xfff;
            const int y1 = reader->readWord(parameters + 3) >> 4;
            const int y2 = reader->readWord(parameters + 4) & 0xfff;
            area = x1 <= x2 && y1 <= y2;
        } else if (command == 0x06) {
            const int even = reader->readWord(parameters);
            const int odd = reader->readWord(parameters + 2);
            fields = even != odd && insideRle(even) && insideRle(odd);
        }
        position += 1 + commandParameterCount(command);
    }
    return false;
}

// The bytes at offset begin a packet: its "SP", or, where only that is damaged, a unit that fits and
// leads to the next packet.
bool SupDVD::headerInPlace(qint64 offset)
{
    return (offset + 2 <= reader->length() && reader->readWord(offset) == packetIdentifier) ||
           (unitFault(offset) == PacketFault::None && followedByPacket(offset));
}

// A packet that is not followed by another has the wrong size, or the packet after it is damaged.
// It is the latter when the next bytes are a packet whose "SP" alone is damaged, or when no sound
// packet begins before its end.
bool SupDVD::endsWhereExpected(PacketSearch& search, qint64 offset)
{
    if (followedByPacket(offset)) {
        return true;
    }
    // Without the next packet to confirm it, bytes are a packet only when they hold a control table.
    if (!controlTableReadable(offset)) {
        return false;
    }
    const qint64 end = packetEnd(offset);
    if (headerInPlace(end)) {
        return true;
    }
    const qint64 next = nextSoundPacket(search, offset + 1);
    return next < 0 || next >= end;
}

// Damage that begins like a packet and is no longer than one is a caption. Any other damage is
// bytes between two packets, also bytes that look like headers but run on past the size of a packet.
bool SupDVD::holdsCaption(qint64 from, qint64 to)
{
    constexpr qint64 largestPacket = packetHeaderSize + 0xFFFF;
    return to - from <= largestPacket && headerInPlace(from);
}

// Searches only move forward through the file, and the last one answers every later search that
// starts between its start and the packet it found: all searches together look at each offset of
// the file at most once, and read each byte a bounded number of times.
qint64 SupDVD::nextSoundPacket(PacketSearch& search, qint64 from)
{
    if (search.from >= 0 && from >= search.from && (search.found < 0 || from <= search.found)) {
        return search.found;
    }
    search.from = from;
    search.found = -1;
    for (qint64 at = from; at + packetHeaderSize + unitHeaderSize <= reader->length(); ++at) {
        reader->hold(at, packetReach, searchStep);
        if (isSoundPacket(at)) {
            search.found = at;
            break;
        }
    }
    return search.found;
}

QString SupDVD::faultText(PacketFault fault, qint64 offset)
{
    switch (fault) {
    case PacketFault::Missing:
        return QString("Missing packet identifier at ofs: %1").arg(hex8(offset));
    case PacketFault::ControlSize:
        return QString("Invalid control buffer size at ofs: %1").arg(hex8(offset));
    case PacketFault::ControlOffset:
        return QString("Invalid control buffer offset at ofs: %1").arg(hex8(offset));
    case PacketFault::PastEnd:
        return QString("Packet at ofs: %1 runs past the end of the file").arg(hex8(offset));
    default:
        return QString("Unit size 0x%1 of the packet at ofs: %2 is not followed by a packet")
            .arg(reader->readWord(offset + packetHeaderSize), 4, 16, QChar('0'))
            .arg(hex8(offset));
    }
}

qint64 SupDVD::timeStamp(qint64 offset)
{
    // The time stamp is an unsigned 32-bit tick count.
    return static_cast<quint32>(reader->readDWordLE(offset + 2)) + qint64(ptsOffset);
}

bool SupDVD::parseSupPacket(qint64 offset)
{
    SubPictureDVD caption;
    caption.offset = offset;
    caption.screenWidth = screenWidth;
    caption.screenHeight = screenHeight;
    caption.startTime = timeStamp(offset);

    const int unitSize = reader->readWord(offset + packetHeaderSize);
    const int controlOffset = reader->readWord(offset + packetHeaderSize + 2);
    const int controlSize = unitSize - controlOffset - 2;

    RleFragment fragment;
    fragment.size = controlOffset - 2;
    fragment.offset = offset + packetHeaderSize + unitHeaderSize;
    caption.rleFragments.append(fragment);
    caption.rleSize = fragment.size;

    const qint64 controlStart = offset + packetHeaderSize + 2 + controlOffset;
    context.log->print(QString("SP_DCSQT at ofs: %1\n").arg(hex8(controlStart)));
    QVector<uchar> control(controlSize);
    reader->readBlock(controlStart, control, controlSize);
    if (!completeCaption(caption, control, controlOffset, ControlReader::Sup)) {
        return false;
    }
    captions.append(caption);
    return true;
}

QVector<uchar> SupDVD::encodeSupPacket(SubPictureDVD* caption, const Bitmap& bitmap, const FormatContext& context)
{
    const qint64 pts = caption->startTime;
    if (pts < 0 || pts > largestTimeStamp) {
        throw QString("Caption at %1 has a start time that a DVD SUP time stamp cannot hold.")
            .arg(formatTimestamp(pts));
    }
    const SubPictureUnit unit =
        SubPictureUnit::build(*caption, bitmap, context.settings.cropOfsY, *context.log);
    QVector<uchar> packet(packetHeaderSize, 0);
    packet[0] = 'S';
    packet[1] = 'P';
    // Lowest byte first, as parseSupPacket reads it back: 90000 (0x15f90) is stored as 90 5f 01
    // 00. The range check above ensures that four bytes hold the whole value.
    for (int i = 0; i < 4; ++i) {
        packet[2 + i] = static_cast<uchar>(pts >> (8 * i));
    }
    packet += unit.bytes();
    return packet;
}

void SupDVD::writeIfo(const QString& fileName, SubPicture* firstCaption, const Palette& palette,
                      const FormatContext& context)
{
    IfoFile::write(fileName, firstCaption->screenHeight, languageTable[context.settings.languageIdx][1], palette);
}

