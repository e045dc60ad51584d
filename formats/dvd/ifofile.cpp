#include "formats/dvd/ifofile.h"

#include "core/bufferedfilereader.h"
#include "core/outputfile.h"
#include "core/palette.h"

const QByteArray ifoMagic("DVDVIDEO-VTS");

namespace {

// Places in the video title set information table (VTSI) and in a program chain (PGC).
constexpr qint64 vtsPgcitSectorOffset = 0xCC;    // sector of the title's program-chain table
constexpr qint64 vtsVideoAttributesOffset = 0x200;
constexpr qint64 vtsSubpictureCountOffset = 0x254;
constexpr qint64 vtsSubpictureAttributesOffset = 0x256;  // first stream: language type byte
constexpr qint64 vtsSubpictureLanguageOffset = 0x258;
constexpr qint64 vtsiFixedFieldsEnd = 0x25A;
constexpr qint64 pgcitFirstPgcOffset = 12;  // program chain 1's offset inside the table
constexpr qint64 pgcSubpicturePaletteOffset = 0xA4;
constexpr int paletteEntries = 16;
constexpr qint64 sectorSize = 2048;

// Screen width and height of the resolution bits of the video attributes, NTSC and PAL.
constexpr int resolutionWidths[4] = {720, 704, 352, 352};
constexpr int ntscHeights[4] = {480, 480, 480, 240};
constexpr int palHeights[4] = {576, 576, 576, 288};

// The reader answers bytes past the end of the file with zeros; an IFO field there would be read as
// a plausible but wrong value, so every place is checked before it is read.
void requireInside(const BufferedFileReader& reader, qint64 offset, qint64 length)
{
    if (offset < 0 || offset + length > reader.length()) {
        throw QString("Offset %1 out of bounds for file: '%2'").arg(offset).arg(reader.name());
    }
}

qint64 readUnsigned32(BufferedFileReader& reader, qint64 offset)
{
    requireInside(reader, offset, 4);
    return static_cast<quint32>(reader.readDWord(offset));
}

void setWord(QVector<uchar>& buffer, int index, int value)
{
    buffer[index] = static_cast<uchar>(value >> 8);
    buffer[index + 1] = static_cast<uchar>(value);
}

void setDWord(QVector<uchar>& buffer, int index, quint32 value)
{
    setWord(buffer, index, static_cast<int>(value >> 16));
    setWord(buffer, index + 2, static_cast<int>(value & 0xffff));
}

}  // namespace

void setStringBytes(QVector<uchar>& buffer, int index, const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const ushort code = text.at(i).unicode();
        buffer[index + i] = code <= 0xff ? static_cast<uchar>(code) : 0;
    }
}

IfoFile IfoFile::read(BufferedFileReader& reader)
{
    for (int i = 0; i < ifoMagic.size(); ++i) {
        if (reader.readByte(i) != static_cast<uchar>(ifoMagic.at(i))) {
            throw QString("Not a valid IFO file.");
        }
    }
    requireInside(reader, 0, vtsiFixedFieldsEnd);

    IfoFile ifo;
    const int videoAttributes = reader.readWord(vtsVideoAttributesOffset);
    const int resolution = (videoAttributes >> 3) & 3;
    const bool ntsc = ((videoAttributes >> 12) & 3) == 0;
    ifo.screenWidth = resolutionWidths[resolution];
    ifo.screenHeight = ntsc ? ntscHeights[resolution] : palHeights[resolution];

    ifo.hasLanguage = reader.readWord(vtsSubpictureCountOffset) > 0 &&
                      reader.readByte(vtsSubpictureAttributesOffset) == 1;
    if (ifo.hasLanguage) {
        ifo.languageCode = QString(QChar(reader.readByte(vtsSubpictureLanguageOffset))) +
                           QChar(reader.readByte(vtsSubpictureLanguageOffset + 1));
    }

    // Sector numbers and offsets are unsigned 32-bit values; 64-bit arithmetic keeps them from
    // wrapping into a place inside the file.
    const qint64 pgcit = readUnsigned32(reader, vtsPgcitSectorOffset) * sectorSize;
    ifo.pgcOffset = pgcit + readUnsigned32(reader, pgcit + pgcitFirstPgcOffset);
    const qint64 palette = ifo.pgcOffset + pgcSubpicturePaletteOffset;
    requireInside(reader, palette, 4 * paletteEntries);
    for (int i = 0; i < paletteEntries; ++i) {
        ifo.paletteY.append(reader.readByte(palette + 4 * i + 1));
        ifo.paletteCr.append(reader.readByte(palette + 4 * i + 2));
        ifo.paletteCb.append(reader.readByte(palette + 4 * i + 3));
    }
    return ifo;
}

void IfoFile::write(const QString& fileName, int screenHeight, const QString& languageCode,
                    const Palette& palette)
{
    QVector<uchar> buffer(3 * sectorSize, 0);
    setStringBytes(buffer, 0, QString::fromLatin1(ifoMagic));
    setDWord(buffer, 0x0012, 4);      // last sector of the title set
    setDWord(buffer, 0x001C, 4);      // last sector of the information table
    setDWord(buffer, 0x0080, 0x7FF);  // end byte of the information table
    setDWord(buffer, 0x00C8, 1);      // sector of the title's part-of-title table
    setDWord(buffer, vtsPgcitSectorOffset, 2);
    const int videoAttributes = screenHeight == 480 ? 0x4F01 : 0x5F01;
    setWord(buffer, 0x0100, videoAttributes);  // menu video attributes
    setWord(buffer, vtsVideoAttributesOffset, videoAttributes);
    setWord(buffer, vtsSubpictureCountOffset, 1);
    buffer[vtsSubpictureAttributesOffset] = 1;
    setStringBytes(buffer, vtsSubpictureLanguageOffset, languageCode.left(2));
    // Part-of-title table: one title, its only part is program chain 1, program 1.
    setWord(buffer, 0x0800, 1);
    setDWord(buffer, 0x0804, 0x0C);
    setDWord(buffer, 0x080C, 0x00010001);
    // Program-chain table with one chain of one program and one cell, starting 16 bytes in.
    const int pgcit = 2 * sectorSize;
    setWord(buffer, pgcit, 1);
    setDWord(buffer, pgcit + 0x04, 0x119);
    setDWord(buffer, pgcit + 0x08, 0x81000000);
    setDWord(buffer, pgcit + pgcitFirstPgcOffset, 0x10);
    buffer[pgcit + 0x12] = 1;
    buffer[pgcit + 0x13] = 1;
    const int paletteStart = pgcit + 0x10 + pgcSubpicturePaletteOffset;
    for (int i = 0; i < qMin(paletteEntries, palette.size()); ++i) {
        const QVector<int> ycbcr = palette.getYCbCr(i);
        buffer[paletteStart + 4 * i + 1] = static_cast<uchar>(ycbcr[0]);
        buffer[paletteStart + 4 * i + 2] = static_cast<uchar>(ycbcr[2]);
        buffer[paletteStart + 4 * i + 3] = static_cast<uchar>(ycbcr[1]);
    }

    OutputFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        throw file.withReason(QString("File: '%1' can not be opened for writing.").arg(fileName));
    }
    if (file.write(reinterpret_cast<const char*>(buffer.constData()), buffer.size()) != buffer.size() ||
        !file.finish()) {
        throw file.withReason(QString("File: '%1' could not be written.").arg(fileName));
    }
}
