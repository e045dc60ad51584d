/*
 * Reads an HD-DVD subtitle stream into caption records and decodes a caption's palette and image
 * on demand. readAllCaptions opens the file and walks the packets; for each one readPacket follows
 * the chain of control sequences and stores times, area and file offsets, but no pixels.
 * decodeValidCaption later goes back to the same reader with these offsets, so the captions have
 * to be read before one can be decoded. The palette is built first because its most transparent
 * entry fills the bitmap; then decodeRleLine writes the even rows and the odd rows in two passes.
 * Errors travel as thrown QString messages.
 */
#include "formats/bluray/suphd.h"

#include "core/bufferedfilereader.h"
#include "core/timeutil.h"
#include "formats/bluray/bitreader.h"

#include <QSet>

#include <cstring>

namespace {

const int screenWidthHD = 1920;
const int screenHeightHD = 1080;

QString hex8(qint64 value)
{
    return QString("%1").arg(value, 8, 16, QChar('0'));
}

}  // namespace

SupHD::SupHD(const QString& fileName, const FormatContext& context) : Substream(context), fileName(fileName) {}

// Defined here, where BufferedFileReader is a complete type: the header only declares that class,
// and QScopedPointer must see its definition to delete the reader.
SupHD::~SupHD() = default;

void SupHD::readAllCaptions()
{
    reader.reset(new BufferedFileReader(fileName));
    const qint64 size = reader->length();
    captions.clear();
    if (size >= 1) {
        // The inner try confines a bad packet to its own caption. Cancelling or a missing 'SP'
        // leaves the loop for the outer catch, since without a packet start there is no size to
        // follow.
        try {
            if (!context.running()) {
                throw QString("Cancelled by user!");
            }
            qint64 position = 0;
            for (;;) {
                emit currentProgressChanged(position);
                if (reader->readWord(position) != 0x5350) {
                    throw QString("ID 'SP' missing at index ") + hex8(position);
                }
                SubPictureHD caption;
                try {
                    readPacket(position, caption);
                    captions.append(caption);
                } catch (const QString& damage) {
                    // The packet's size still leads to the next one: a damaged packet costs only
                    // its own caption.
                    context.log->printWarning(QString("%1: caption %2 of the packet at index %3 is skipped\n")
                                                  .arg(damage)
                                                  .arg(captions.size() + 1)
                                                  .arg(hex8(position)));
                }
                // The unit size is unsigned, so the next packet always lies beyond this one.
                const qint64 next = position + 10 + static_cast<quint32>(reader->readDWord(position + 12));
                if (next >= size) {
                    break;
                }
                if (!context.running()) {
                    throw QString("Cancelled by user!");
                }
                position = next;
            }
        } catch (const QString& message) {
            // With nothing read, the message goes on to the caller; otherwise the captions read so
            // far stay and the message is only logged. This holds for a cancelled read too.
            if (captions.isEmpty()) {
                throw;
            }
            context.log->printError(message + "\n");
            context.log->print("Probably not all caption imported due to error.\n");
        }
    }
    emit currentProgressChanged(size);
}

void SupHD::readPacket(qint64 position, SubPictureHD& caption)
{
    const qint64 base = position + 10;
    caption.screenWidth = screenWidthHD;
    caption.screenHeight = screenHeightHD;
    context.log->printX(QString("#%1\n").arg(captions.size() + 1));

    const qint64 timeStamp = reader->readDWordLE(position + 2);
    const qint64 firstSequence = base + static_cast<quint32>(reader->readDWord(position + 16));
    // The bytes between the 20-byte start of the packet and the first control sequence: a packet
    // at 1000 whose first sequence is at 3020 has 2000.
    caption.rleSize = static_cast<int>(firstSequence - position - 20);
    qint64 delay = reader->readWord(firstSequence);
    // A delay counts units of 1024 ticks of a 90 kHz clock, which is why the log below divides by
    // 90 for milliseconds: a delay of 88 is 90112 ticks or 1001 ms.
    caption.startTime = timeStamp + delay * 1024;
    context.log->printX(
        QString("DCSQ start    ofs: %1  (%2)\n").arg(hex8(firstSequence), formatTimestamp(caption.startTime)));
    qint64 nextSequence = base + static_cast<quint32>(reader->readDWord(firstSequence + 2));
    // A table has 256 bytes of at most 255, a sum of 65280, so the first one found is taken. A
    // later one wins only with a smaller sum, which means more opaque, since the bytes store
    // transparency.
    int smallestAlphaSum = 65536;
    bool lastSequence = false;
    // Sequences whose commands were walked from their offset + 6; the first one is walked from + 7
    // first and may be entered once more. Entering one of these again would repeat forever.
    QSet<qint64> walkedSequences;

    qint64 commandPosition = firstSequence + 7;
    for (;;) {
        const int code = reader->readByte(commandPosition);
        const qint64 argument = commandPosition + 1;
        switch (code) {
        // Each command moves on by its own byte plus its arguments: here 256 entries of three
        // bytes, 769 in all. A wrong step would take argument bytes for commands.
        case 0x83:
            caption.paletteOffset = static_cast<int>(argument);
            context.log->print(QString("Palette info  ofs: %1\n").arg(hex8(argument)));
            commandPosition += 769;
            break;
        case 0x84: {
            context.log->print(QString("Alpha info    ofs: %1\n").arg(hex8(argument)));
            int sum = 0;
            for (int i = 0; i < 256; ++i) {
                sum += reader->readByte(argument + i);
            }
            if (sum < smallestAlphaSum) {
                smallestAlphaSum = sum;
                caption.alphaOffset = static_cast<int>(argument);
            } else {
                context.log->printWarning("Found faded alpha buffer -> alpha buffer skipped\n");
            }
            commandPosition += 257;
            break;
        }
        case 0x85: {
            const int b0 = reader->readByte(argument);
            const int b1 = reader->readByte(argument + 1);
            const int b2 = reader->readByte(argument + 2);
            const int b3 = reader->readByte(argument + 3);
            const int b4 = reader->readByte(argument + 4);
            const int b5 = reader->readByte(argument + 5);
            // Four 12-bit values packed into six bytes, with both ends inside the area. The bytes
            // 10 07 7f (hex) give x1 = 256 and x2 = 1919, a width of 1664.
            const int x1 = b0 << 4 | b1 >> 4;
            const int x2 = (b1 & 0x0f) << 8 | b2;
            const int y1 = b3 << 4 | b4 >> 4;
            const int y2 = (b4 & 0x0f) << 8 | b5;
            if (x2 < x1 || y2 < y1) {
                throw QString("Invalid caption area (%1, %2) - (%3, %4) at index %5")
                    .arg(x1)
                    .arg(y1)
                    .arg(x2)
                    .arg(y2)
                    .arg(hex8(argument));
            }
            caption.setImageWidth(x2 - x1 + 1);
            caption.setImageHeight(y2 - y1 + 1);
            caption.setXOffset(x1);
            caption.setYOffset(y1);
            context.log->print(QString("Area info     ofs: %1  (%2, %3) - (%4, %5)\n")
                                   .arg(hex8(argument))
                                   .arg(x1)
                                   .arg(y1)
                                   .arg(x1 + caption.imageWidth())
                                   .arg(y1 + caption.imageHeight()));
            commandPosition += 7;
            break;
        }
        case 0x86:
            caption.evenOffset = static_cast<int>(base + reader->readDWord(argument));
            caption.oddOffset = static_cast<int>(base + reader->readDWord(argument + 4));
            context.log->print(QString("RLE buffers   ofs: %1  (even: %2, odd: %3)\n")
                                   .arg(hex8(argument), hex8(caption.evenOffset), hex8(caption.oddOffset)));
            commandPosition += 9;
            break;
        case 0x01:
            context.log->printX(QString("DCSQ start    ofs: %1  (%2)\n")
                                    .arg(hex8(argument), formatTimestamp(caption.startTime + delay * 1024)));
            context.log->printWarning("DCSQ start ignored due to missing DCSQ stop\n");
            commandPosition += 1;
            break;
        case 0x02:
            caption.endTime = caption.startTime + delay * 1024;
            context.log->printX(
                QString("DCSQ stop     ofs: %1  (%2)\n").arg(hex8(argument), formatTimestamp(caption.endTime)));
            return;
        // Ends one sequence and enters the next. A sequence whose next offset is its own is the
        // last; when it ends without a stop command, the caption's endTime is left as it was.
        case 0xff: {
            if (lastSequence) {
                context.log->printWarning("DCSQ stop missing.\n");
                return;
            }
            const qint64 sequence = nextSequence;
            if (walkedSequences.contains(sequence)) {
                throw QString("Control sequences form a loop at index %1").arg(hex8(sequence));
            }
            walkedSequences.insert(sequence);
            delay = reader->readWord(sequence);
            nextSequence = base + static_cast<quint32>(reader->readDWord(sequence + 2));
            lastSequence = nextSequence == sequence;
            context.log->print(QString("DCSQ          ofs: %1  (%2ms),    next DCSQ at ofs: %3\n")
                                   .arg(hex8(sequence))
                                   .arg(delay * 1024 / 90)
                                   .arg(hex8(nextSequence)));
            commandPosition = sequence + 6;
            break;
        }
        default:
            throw QString("Unexpected command %1 at index %2").arg(code).arg(hex8(argument));
        }
    }
}

DecodedCaption SupHD::decodeValidCaption(int index, const FormatContext& context)
{
    const SubPictureHD* caption = &captions[index];
    DecodedCaption decoded;
    decoded.palette = decodeCaptionPalette(caption, context);
    decoded.bitmap = decodeCaptionImage(caption, decoded.palette.mostTransparentIndex());
    decoded.primaryColorIndex = decoded.bitmap.primaryColorIndex(decoded.palette, context.settings.alphaThreshold);
    return decoded;
}

Palette SupHD::decodeCaptionPalette(const SubPictureHD* caption, const FormatContext& context) const
{
    const qint64 colors = caption->paletteOffset;
    const qint64 alphas = caption->alphaOffset;
    // Read as blocks, which other threads may do at the same time; an offset beyond the end of the
    // file fails as the first byte read there would, in the order the entries are taken.
    for (int i = 0; i < 256; ++i) {
        for (int k = 0; k < 3; ++k) {
            reader->checkOffset(colors + 3 * i + k);
        }
        reader->checkOffset(alphas + i);
    }
    QVector<uchar> colorBytes(3 * 256);
    reader->readBlock(colors, colorBytes, colorBytes.size());
    QVector<uchar> alphaBytes(256);
    reader->readBlock(alphas, alphaBytes, alphaBytes.size());

    Palette palette(256, false);
    for (int i = 0; i < 256; ++i) {
        const int y = colorBytes[3 * i];
        int cr = colorBytes[3 * i + 1];
        int cb = colorBytes[3 * i + 2];
        if (context.settings.swapCrCb) {
            std::swap(cr, cb);
        }
        // The file stores transparency, so a byte of 0 becomes the full opacity 255. Entries less
        // opaque than alphaCrop turn black but keep their alpha: with alphaCrop 14, a byte of 250
        // gives opacity 5 and a black entry.
        const int opacity = 255 - alphaBytes[i];
        if (opacity < context.settings.alphaCrop) {
            palette.setRGB(i, qRgb(0, 0, 0));
        } else {
            palette.setYCbCr(i, y, cb, cr);
        }
        palette.setAlpha(i, opacity);
    }
    return palette;
}

Bitmap SupHD::decodeCaptionImage(const SubPictureHD* caption, int transparentIndex) const
{
    const int width = caption->imageWidth();
    const int height = caption->imageHeight();
    // The area's 12-bit coordinates can span up to 4096 pixels, more than the screen, so the size
    // is checked before the bitmap is created.
    if (width > caption->screenWidth || height > caption->screenHeight) {
        throw QString("Subpicture too large: %1x%2 at offset %3").arg(width).arg(height).arg(hex8(caption->evenOffset));
    }
    if (width < 1 || height < 1) {
        throw QString("Subpicture without area: %1x%2 at offset %3").arg(width).arg(height).arg(hex8(caption->evenOffset));
    }
    Bitmap bitmap(width, height, transparentIndex);

    // The even field runs up to the odd one, and the odd one takes the rest of rleSize. With even
    // at 1000, odd at 1600 and rleSize 1100, the fields have 600 and 500 bytes.
    const qint64 evenSize = static_cast<qint64>(caption->oddOffset) - caption->evenOffset;
    const qint64 oddSize = static_cast<qint64>(caption->evenOffset) + caption->rleSize - caption->oddOffset;
    // Both fields lie in [evenOffset, evenOffset + rleSize), which must be inside the file before
    // anything is sized from them.
    if (evenSize <= 0 || oddSize <= 0 || caption->evenOffset < 0 ||
        static_cast<qint64>(caption->evenOffset) + caption->rleSize > reader->length()) {
        throw QString("Corrupt buffer offset information");
    }
    QVector<uchar> evenField(static_cast<int>(evenSize));
    reader->readBlock(caption->evenOffset, evenField, evenField.size());
    QVector<uchar> oddField(static_cast<int>(oddSize));
    reader->readBlock(caption->oddOffset, oddField, oddField.size());

    BitReader evenReader(evenField);
    // An odd height gives the even field the extra row: 5 rows split into 3 and 2. The odd field
    // begins one row down; for an image one row high its pixel limit is 0 and it writes nothing.
    decodeRleLine(bitmap, 0, width, (height / 2 + height % 2) * width, evenReader);
    BitReader oddReader(oddField);
    decodeRleLine(bitmap, bitmap.bytesPerLine(), width, (height / 2) * width, oddReader);
    return bitmap;
}

void SupHD::decodeRleLine(Bitmap& bitmap, int startOffset, int width, int maximumPixels, BitReader& reader)
{
    const int stride = bitmap.bytesPerLine();
    const qint64 pixelBytes = static_cast<qint64>(stride) * bitmap.height();
    uchar* pixels = bitmap.isNull() ? nullptr : bitmap.scanLine(0);
    // Writes that would fall outside the pixel memory are dropped.
    auto put = [&](qint64 offset, int count, int color) {
        if (offset < 0 || offset >= pixelBytes || count <= 0) {
            return;
        }
        std::memset(pixels + offset, color, static_cast<size_t>(qMin<qint64>(count, pixelBytes - offset)));
    };

    // offset is the byte where the current row starts and x the column in it, below width whenever
    // a code is read. count holds the pixels taken so far and ends the field even if bits remain.
    qint64 offset = startOffset;
    int x = 0;
    int count = 0;
    while (reader.bitsRemaining() > 0 && count < maximumPixels) {
        // One bit tells a run from a single pixel, the next an 8-bit colour from a 2-bit one. A
        // run then has a 3-bit length for 2 to 9 pixels or a 7-bit length for 10 to 136, where 0
        // stands for the rest of the row: at x = 1900 of 1920 that is 20 pixels.
        const bool run = reader.readBits(1) == 1;
        const int color = reader.readBits(1) == 1 ? reader.readBits(8) : reader.readBits(2);
        int length = 1;
        if (run) {
            if (reader.readBits(1) == 1) {
                length = reader.readBits(7) + 9;
                if (length == 9) {
                    length = width - x;
                }
            } else {
                length = reader.readBits(3) + 2;
            }
        }
        // A row that is filled exactly is padded to a byte boundary, so the leftover bits are
        // dropped before the next code. Adding two strides skips the row of the other field.
        if (x + length == width) {
            put(offset + x, length, color);
            reader.alignToByte();
            count += length;
            offset += 2 * stride;
            x = 0;
        } else if (x + length < width) {
            put(offset + x, length, color);
            count += length;
            x += length;
        } else {
            // The code reaches past the line: its rest goes on in the field's next line, but never
            // further than that line's end.
            count += length;
            put(offset + x, width - x, color);
            // With width 100, x = 95 and a length of 10, five pixels end this row and five begin
            // the next, where x becomes 5.
            const int rest = qMin(x + length - width, width);
            offset += 2 * stride;
            put(offset, rest, color);
            x = rest;
            if (x == width) {
                offset += 2 * stride;
                x = 0;
            }
        }
    }
}
