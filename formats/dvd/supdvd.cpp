/*
 * Reads a DVD SUP stream into caption records and turns converted captions back into packets and
 * an IFO file. readIfo has to run first for its screen size to count, because parseSupPacket
 * copies that size into the record it builds. readAllSupPackets then points the shared reader at
 * the SUP file and walks it, each parse returning the offset of the next packet. Data that cannot
 * be read as a packet is thrown as a QString. The two writing functions are static and touch no
 * loaded stream.
 */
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
    // Leaves the shared reader on the IFO file, so parseSupPacket cannot be used until
    // readAllSupPackets has opened the SUP file.
    openReader(ifoFileName);
    // The whole file is checked before the stream takes anything from it.
    const IfoFile ifo = IfoFile::read(*reader);

    screenWidth = ifo.screenWidth;
    screenHeight = ifo.screenHeight;
    context.log->print(QString("Resolution: %1x%2\n").arg(screenWidth).arg(screenHeight));

    if (ifo.hasLanguage) {
        // The table is searched in lower case, while the messages show the code as the file spells
        // it. An unknown code is only a warning and leaves languageIdx as it was.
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
    qint64 offset = 0;
    int packet = 1;
    // The body may run before the test because size is above zero here. The loop ends because a
    // parsed packet has a control offset of at least 4 and a unit size of at least 6, so offset
    // grows by 16 or more each time.
    do {
        context.log->printX(QString("# %1\n").arg(packet));
        emit currentProgressChanged(offset);
        context.log->print(QString("Ofs: %1\n").arg(hex8(offset)));
        offset = parseSupPacket(offset);
        ++packet;
    } while (offset < size);
    context.log->printX(QString("\nDetected %1 forced captions.\n").arg(forcedCount));
}

qint64 SupDVD::parseSupPacket(qint64 offset)
{
    const qint64 fileLength = reader->length();
    if (reader->readWord(offset) != packetIdentifier) {
        throw QString("Missing packet identifier at ofs: %1").arg(hex8(offset));
    }
    // Every place taken from the packet is checked against the file: the reader would answer bytes
    // past its end with zeros, which read as a plausible unit.
    const QString cutOff = QString("Packet at ofs: %1 runs past the end of the file.").arg(hex8(offset));
    if (offset + packetHeaderSize + unitHeaderSize > fileLength) {
        throw cutOff;
    }

    SubPictureDVD caption;
    caption.offset = offset;
    caption.screenWidth = screenWidth;
    caption.screenHeight = screenHeight;
    // The time stamp is an unsigned 32-bit tick count.
    caption.startTime = static_cast<quint32>(reader->readDWordLE(offset + 2)) + qint64(ptsOffset);

    const int unitSize = reader->readWord(offset + packetHeaderSize);
    const int controlOffset = reader->readWord(offset + packetHeaderSize + 2);
    // Sizes for unitSize 100 and controlOffset 60 in a packet at 0: the control bytes number 38,
    // the run-length data is 58 bytes from 14 to 71, and the control bytes run from 72 to 109. The
    // next packet is then at 110. The subtraction goes negative when the control offset points
    // past the unit.
    const int controlSize = unitSize - controlOffset - 2;
    if (controlSize < 0) {
        throw QString("Invalid control buffer size");
    }
    // The control table cannot begin inside the unit's own header; the run-length data would get a
    // negative size.
    if (controlOffset < unitHeaderSize) {
        throw QString("Invalid control buffer offset at ofs: %1").arg(hex8(offset));
    }
    if (offset + packetHeaderSize + unitSize > fileLength) {
        throw cutOff;
    }

    RleFragment fragment;
    fragment.size = controlOffset - 2;
    fragment.offset = offset + packetHeaderSize + unitHeaderSize;
    caption.rleFragments.append(fragment);
    caption.rleSize = fragment.size;

    const qint64 controlStart = offset + packetHeaderSize + 2 + controlOffset;
    context.log->print(QString("SP_DCSQT at ofs: %1\n").arg(hex8(controlStart)));
    QVector<uchar> control(controlSize);
    reader->readBlock(controlStart, control, controlSize);
    if (interpretControlBytes(caption, control, controlOffset, ControlReader::Sup, context)) {
        ++forcedCount;
    }
    // Appended only after every check has passed, so a packet that throws leaves no partial record
    // behind.
    captions.append(caption);
    return offset + packetHeaderSize + unitSize;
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

