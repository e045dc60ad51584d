/*
 * Turns DVD subpicture data into caption records and bitmaps, and bitmaps back into run-length
 * data. interpretControlBytes fills a caption's times, geometry, palette, alpha and field offsets
 * from the control sequences and has storeOriginal keep them. Later decodeDvdCaption joins the
 * frame palette with streamPalette, gathers the run-length fragments through reader, decodes both
 * interlaced fields and crops the result, so openReader must have run before it. encodeRleLines
 * writes the codes that decodeRleField reads. lastAlpha carries over from one interpreted caption
 * to the next, which makes the order of interpretation matter when zero alpha is being replaced.
 */
#include "formats/dvd/substreamdvd.h"

#include "core/bufferedfilereader.h"
#include "core/constants.h"
#include "formats/dvd/subpicturedvd.h"

#include <cstring>
#include <vector>

namespace {

// Four nibbles of two bytes, pixel values 3, 2, 1, 0 in this order, into entries 0..3.
void readNibbleQuad(const uchar* bytes, QVector<int>& target)
{
    // The high nibble of the first byte belongs to pixel value 3, so the bytes 0x32 0x10 give
    // entries 0, 1, 2, 3 the values 0, 1, 2, 3. target must already hold four entries.
    target[3] = bytes[0] >> 4;
    target[2] = bytes[0] & 15;
    target[1] = bytes[1] >> 4;
    target[0] = bytes[1] & 15;
}

// Pads to eight hexadecimal digits: 4096 becomes 00001000.
QString hex8(qint64 value)
{
    return QString("%1").arg(value, 8, 16, QChar('0'));
}

// Bytes of each field: a field runs to the start of the other one or to the end of the run-length
// data, whichever field is stored first.
struct FieldLengths
{
    int even;
    int odd;
};

// With rleSize 100, evenOffset 0 and oddOffset 60 the lengths are 60 and 40; with the offsets
// swapped they are 40 and 60. Equal offsets give an odd length of 0, and offsets outside the data
// can give negative lengths, so fieldsFit has to approve the result before it is used.
FieldLengths fieldLengths(const SubPictureDVD& caption)
{
    if (caption.oddOffset > caption.evenOffset) {
        return {caption.oddOffset - caption.evenOffset, caption.rleSize - caption.oddOffset};
    }
    return {caption.rleSize - caption.evenOffset, caption.evenOffset - caption.oddOffset};
}

}  // namespace

// The initial lastAlpha makes pixel value 0 transparent and the others opaque. It serves as the
// replacement when the very first caption already has zero alpha.
SubstreamDVD::SubstreamDVD()
    : streamPalette(defaultPaletteRed, defaultPaletteGreen, defaultPaletteBlue, defaultPaletteAlpha, true),
      lastAlpha({0, 15, 15, 15})
{
}

SubstreamDVD::~SubstreamDVD()
{
    delete reader;
}

void SubstreamDVD::setImportedPalette(const Palette& palette)
{
    streamPalette = palette;
}

int SubstreamDVD::languageIndex() const
{
    return languageIdx;
}

// Hands out the member itself: a change made through the pointer affects the captions decoded
// afterwards.
Palette* SubstreamDVD::importedPalette()
{
    return &streamPalette;
}

// A reference into the caption record, so edits take effect at its next decode; originalFrameAlpha
// returns a copy of the values kept by storeOriginal.
QVector<int>& SubstreamDVD::frameAlpha(int index)
{
    return dvdCaption(index).alpha;
}

QVector<int>& SubstreamDVD::framePalette(int index)
{
    return dvdCaption(index).palette;
}

QVector<int> SubstreamDVD::originalFrameAlpha(int index)
{
    return dvdCaption(index).originalAlpha;
}

QVector<int> SubstreamDVD::originalFramePalette(int index)
{
    return dvdCaption(index).originalPalette;
}

// Number of bytes after the command byte. Unknown commands count as having none, which lets the
// parser test the bounds before it steps over them one byte at a time.
int SubstreamDVD::commandParameterCount(int command)
{
    switch (command) {
    case 0x03:
    case 0x04:
        return 2;
    case 0x05:
        return 6;
    case 0x06:
        return 4;
    case 0x07:
        return 12;
    default:
        return 0;
    }
}

void SubstreamDVD::openReader(const QString& fileName)
{
    // The new reader is constructed before the old one is deleted, so if the constructor throws,
    // the previous reader stays in place. The destructor deletes the last one.
    BufferedFileReader* opened = new BufferedFileReader(fileName);
    delete reader;
    reader = opened;
}

// Decodes one field into every second row from firstRow on. width is the caption's row length,
// which governs line breaks even where the bitmap is narrower. pixelBudget is the number of pixels
// in the field; decoding stops once the runs account for it, so closing padding is not taken for
// further rows.
void SubstreamDVD::decodeRleField(const QVector<uchar>& data, int start, int length, Bitmap& bitmap, int firstRow,
                                  int width, int pixelBudget)
{
    if (width <= 0 || start < 0 || length <= 0 || start > data.size() - length) {
        return;
    }
    // Codes are one to four nibbles long and may start in the middle of a byte, so the bytes are
    // split up first and i counts nibbles.
    const int nibbleCount = 2 * length;
    QVector<uchar> nibbles(nibbleCount);
    const uchar* bytes = data.constData() + start;
    for (int i = 0; i < length; ++i) {
        nibbles[2 * i] = bytes[i] >> 4;
        nibbles[2 * i + 1] = bytes[i] & 15;
    }
    const uchar* nib = nibbles.constData();
    const int rows = bitmap.height();
    const int writableWidth = qMin(width, bitmap.width());
    // Rows are written through one pointer and the stride: scanLine per run would check for a
    // detach every time.
    uchar* pixels = rows > 0 ? bitmap.scanLine(0) : nullptr;
    const int stride = bitmap.bytesPerLine();
    int i = 0;
    int x = 0;
    int row = firstRow;
    qint64 accounted = 0;
    while (i < nibbleCount && accounted < pixelBudget) {
        int run;
        int value;
        const int a = nib[i];
        // The leading zero bits tell the code length. One nibble holds runs of 1 to 3, two hold 4
        // to 15, three hold 16 to 63 and four hold the rest; the last two bits are the pixel
        // value. Nibble 0xB is a run of 2 with value 3. A code cut off by the end of the field
        // ends the decoding.
        if (a >= 4) {
            run = a >> 2;
            value = a & 3;
            i += 1;
        } else if (a >= 1) {
            if (i + 1 >= nibbleCount) {
                break;
            }
            run = a << 2 | nib[i + 1] >> 2;
            value = nib[i + 1] & 3;
            i += 2;
        } else {
            if (i + 2 >= nibbleCount) {
                break;
            }
            const int b = nib[i + 1];
            if (b >= 4) {
                run = b << 2 | nib[i + 2] >> 2;
                value = nib[i + 2] & 3;
                i += 3;
            } else {
                if (i + 3 >= nibbleCount) {
                    break;
                }
                run = b << 6 | nib[i + 2] << 2 | nib[i + 3] >> 2;
                value = nib[i + 3] & 3;
                i += 4;
            }
        }
        // Only the four-nibble form can yield a zero run, which means "to the end of the row". As
        // x is below width here, the run becomes at least 1 and the loop advances.
        if (run == 0) {
            run = width - x;
            i = (i + 1) & ~1;
        }
        accounted += run;
        // A run longer than the rest of the row continues two rows further down, in the same
        // field. Pixels beyond the bitmap are counted but not written, which keeps x and row in
        // step with the data.
        while (run > 0) {
            const int count = qMin(run, width - x);
            if (row < rows && x < writableWidth) {
                std::memset(pixels + qint64(row) * stride + x, value, static_cast<size_t>(qMin(count, writableWidth - x)));
            }
            x += count;
            run -= count;
            if (x == width) {
                row += 2;
                x = 0;
                // Each row starts on a byte boundary, so an odd nibble position is rounded up past
                // the padding nibble.
                i = (i + 1) & ~1;
            }
        }
    }
}

// Encodes rows 0, 2, 4 and so on when even is true, otherwise rows 1, 3, 5. Only the low two bits
// of a pixel are stored.
QVector<uchar> SubstreamDVD::encodeRleLines(const Bitmap& image, bool even)
{
    const int width = image.width();
    const int height = image.height();
    // At most four nibbles a pixel and one padding nibble a row, then the four closing nibbles. Each
    // thread keeps its buffer from caption to caption; it is written before it is read.
    const int fieldRows = (height + (even ? 1 : 0)) / 2;
    thread_local std::vector<uchar> nibbles;
    nibbles.resize(qMax(nibbles.size(), size_t(fieldRows) * (4 * width + 1) + 4));
    uchar* out = nibbles.data();
    int count = 0;
    for (int row = even ? 0 : 1; row < height; row += 2) {
        const uchar* line = image.constScanLine(row);
        int x = 0;
        while (x < width) {
            int length = equalRunLength(line, x, width);
            const int c = line[x] & 3;
            x += length;
            const bool reachesEnd = x == width;
            while (length > 0) {
                // The shortest form that holds the run is chosen. A run of 10 with value 1 becomes
                // the nibbles 2, 9; a run of 45 with value 2 becomes 0, 11, 6.
                if (length <= 3) {
                    out[count++] = static_cast<uchar>(length << 2 | c);
                    length = 0;
                } else if (length <= 15) {
                    out[count++] = static_cast<uchar>(length >> 2);
                    out[count++] = static_cast<uchar>((length & 3) << 2 | c);
                    length = 0;
                } else if (length <= 63) {
                    out[count++] = 0;
                    out[count++] = static_cast<uchar>(length >> 2);
                    out[count++] = static_cast<uchar>((length & 3) << 2 | c);
                    length = 0;
                } else if (reachesEnd) {
                    out[count++] = 0;
                    out[count++] = 0;
                    out[count++] = 0;
                    out[count++] = static_cast<uchar>(c);
                    length = 0;
                } else {
                    // Eight bits of length allow 255 pixels a code. A run of 300 inside a row is
                    // written as 255 and then 45, the remainder taking one of the shorter forms.
                    const int piece = qMin(length, 255);
                    out[count++] = 0;
                    out[count++] = static_cast<uchar>(piece >> 6);
                    out[count++] = static_cast<uchar>((piece >> 2) & 15);
                    out[count++] = static_cast<uchar>((piece & 3) << 2 | c);
                    length -= piece;
                }
            }
        }
        // Pads the row to a whole byte, matching the rounding in decodeRleField.
        if (count % 2 != 0) {
            out[count++] = 0;
        }
    }
    // The four zero nibbles give even a field without rows, such as the odd field of a one-row
    // image, two bytes. count is even at this point, so the packing below leaves no nibble over.
    for (int k = 0; k < 4; ++k) {
        out[count++] = 0;
    }
    QVector<uchar> bytes(count / 2);
    uchar* packed = bytes.data();
    for (int k = 0; k < count / 2; ++k) {
        packed[k] = static_cast<uchar>(out[2 * k] << 4 | out[2 * k + 1]);
    }
    return bytes;
}

Palette SubstreamDVD::captionPalette(const SubPictureDVD& caption, const Palette& streamPalette, int alphaCrop)
{
    Palette palette(4, true);
    for (int i = 0; i < 4; ++i) {
        // Multiplying by 17 spreads 0..15 over 0..255, since 15 * 17 is 255. Entries below
        // alphaCrop become fully zero, colour included.
        const int a = caption.alpha[i] * 17;
        if (a >= alphaCrop) {
            palette.setRGB(i, streamPalette.argb(caption.palette[i]));
            palette.setAlpha(i, a);
        } else {
            palette.setARGB(i, 0);
        }
    }
    return palette;
}

// Must hold before the fields are decoded: both starts lie inside the run-length data and both
// fields have at least one byte. It also implies that rleSize is positive.
bool SubstreamDVD::fieldsFit(const SubPictureDVD& caption)
{
    const FieldLengths lengths = fieldLengths(caption);
    const auto startInside = [&caption](int start) { return start >= 0 && start < caption.rleSize; };
    return lengths.even > 0 && lengths.odd > 0 && startInside(caption.evenOffset) && startInside(caption.oddOffset);
}

Bitmap SubstreamDVD::decodeCaptionImage(const SubPictureDVD& caption, int fillIndex, MessageLog& log) const
{
    // The original size is used because the image size may already be that of an earlier crop,
    // while the run-length data still describes the uncropped rows. An oversized caption is only
    // warned about and still decoded.
    const int width = caption.originalWidth;
    const int height = caption.originalHeight;
    if (width > caption.screenWidth || height > caption.screenHeight) {
        const qint64 firstOffset = caption.rleFragments.isEmpty() ? 0 : caption.rleFragments.first().offset;
        log.printWarning(
            QString("Subpicture too large: %1x%2 at offset %3\n").arg(width).arg(height).arg(hex8(firstOffset)));
    }
    Bitmap image(width, height, fillIndex);

    if (!fieldsFit(caption)) {
        throw QString("Corrupt buffer offset information");
    }
    const int rleSize = caption.rleSize;
    const FieldLengths lengths = fieldLengths(caption);

    QVector<uchar> data(rleSize, 0);
    QVector<uchar> piece;
    int gathered = 0;
    for (const RleFragment& fragment : caption.rleFragments) {
        // Fragments are joined in list order and bytes beyond rleSize are ignored. If the
        // fragments hold less than rleSize, the rest stays zero, which decodes as whole rows of
        // pixel value 0.
        const int count = qMin(fragment.size, rleSize - gathered);
        if (count <= 0) {
            continue;
        }
        piece.resize(count);
        reader->readBlock(fragment.offset, piece, count);
        std::memcpy(data.data() + gathered, piece.constData(), static_cast<size_t>(count));
        gathered += count;
    }

    // The even field has the extra row of an odd height: 5 rows of 720 pixels give budgets of 2160
    // and 1440.
    const qint64 evenBudget = qint64((height + 1) / 2) * width;
    const qint64 oddBudget = qint64(height / 2) * width;
    decodeRleField(data, caption.evenOffset, lengths.even, image, 0, width,
                   static_cast<int>(qMax<qint64>(evenBudget, 0)));
    decodeRleField(data, caption.oddOffset, lengths.odd, image, 1, width, static_cast<int>(qMax<qint64>(oddBudget, 0)));
    return image;
}

DecodedCaption SubstreamDVD::decodeDvdCaption(SubPictureDVD* caption, const FormatContext& context) const
{
    DecodedCaption decoded;
    decoded.palette = captionPalette(*caption, streamPalette, context.settings.alphaCrop);
    // Pixels the run-length data never reaches keep this index, so they show as the most
    // transparent colour available.
    const int fill = decoded.palette.mostTransparentIndex();
    Bitmap& decodedBitmap = decoded.bitmap;
    decodedBitmap = decodeCaptionImage(*caption, fill, *context.log);

    const CropBounds bounds = decodedBitmap.cropBounds(decoded.palette, context.settings.alphaCrop);
    const int width = decodedBitmap.width();
    const int height = decodedBitmap.height();
    if (bounds.x1 > 0 || bounds.y1 > 0 || bounds.x2 < width - 1 || bounds.y2 < height - 1) {
        // At least 2 pixels are kept each way, even where the visible part is a single pixel or
        // nothing.
        const int croppedWidth = qMax(bounds.x2 - bounds.x1 + 1, 2);
        const int croppedHeight = qMax(bounds.y2 - bounds.y1 + 1, 2);
        decodedBitmap = decodedBitmap.crop(bounds.x1, bounds.y1, croppedWidth, croppedHeight);
        caption->setImageWidth(croppedWidth);
        caption->setImageHeight(croppedHeight);
        // Offsets are computed from the original position, not the current one, so repeated
        // decodes do not add up: originalX 100 with bounds.x1 20 gives 120 each time.
        caption->setXOffset(caption->originalX + bounds.x1);
        caption->setYOffset(caption->originalY + bounds.y1);
    } else {
        // An earlier decode may have cropped this caption (its alpha has changed since).
        caption->setImageWidth(caption->originalWidth);
        caption->setImageHeight(caption->originalHeight);
        caption->setXOffset(caption->originalX);
        caption->setYOffset(caption->originalY);
    }
    decoded.primaryColorIndex = decodedBitmap.primaryColorIndex(decoded.palette, context.settings.alphaThreshold);
    return decoded;
}

// control starts just behind the first sequence's date: its next field is at 0 and its commands
// start at 2. A later sequence at position p has its date at p, its next field at p + 2 and its
// commands at p + 4. Returns whether a force command was met; caption.forced is only ever set
// here, not cleared.
bool SubstreamDVD::interpretControlBytes(SubPictureDVD& caption, const QVector<uchar>& control, int controlOffset,
                                         ControlReader controlReader, const FormatContext& context)
{
    const int size = control.size();
    const uchar* bytes = control.constData();
    const QString invalidEnd = QStringLiteral("Invalid end sequence offset -> no end time\n");
    // Position in the control bytes of the sequence that the next field at position is points to;
    // -1 when that field does not lie inside the control bytes.
    const auto nextAt = [&](int position) {
        if (position < 0 || position + 1 >= size) {
            return -1;
        }
        // Next fields count from the start of the unit, control positions from controlOffset + 2.
        // With controlOffset 102, a field of 126 leads to position 22.
        return (bytes[position] << 8 | bytes[position + 1]) - controlOffset - 2;
    };

    int end = nextAt(0);
    // end is where the second sequence starts and thus the limit for the first one's commands.
    // Setting it to size lets the commands still be read and marks the caption as having no end
    // time.
    if (end > size || end < 0) {
        context.log->printWarning(invalidEnd);
        end = size;
    }
    int position = 2;
    bool fade = false;
    bool forcedCommand = false;
    int alphaSum = 0;
    while (position < end) {
        const int command = bytes[position];
        // The last parameter must lie inside the data: an area command at position 10 reads up to
        // position 16 and needs a size of at least 17.
        if (position + commandParameterCount(command) >= size) {
            context.log->printWarning(QString("Control command %1 cut off by the end of the control data\n")
                                          .arg(command, 2, 16, QChar('0')));
            break;
        }
        const uchar* parameters = bytes + position + 1;
        bool finished = false;
        switch (command) {
        case 0x00:
            caption.forced = true;
            forcedCommand = true;
            position += 1;
            break;
        case 0x01:
            position += 1;
            break;
        case 0x03:
            readNibbleQuad(parameters, caption.palette);
            position += 3;
            context.log->print(QString("Palette:   %1, %2, %3, %4\n")
                                   .arg(caption.palette[0])
                                   .arg(caption.palette[1])
                                   .arg(caption.palette[2])
                                   .arg(caption.palette[3]));
            break;
        case 0x04:
            readNibbleQuad(parameters, caption.alpha);
            position += 3;
            alphaSum += caption.alpha[0] + caption.alpha[1] + caption.alpha[2] + caption.alpha[3];
            context.log->print(QString("Alpha:     %1, %2, %3, %4\n")
                                   .arg(caption.alpha[0])
                                   .arg(caption.alpha[1])
                                   .arg(caption.alpha[2])
                                   .arg(caption.alpha[3]));
            break;
        case 0x05: {
            // Each pair of 12-bit coordinates shares its middle byte, and both ends are inclusive:
            // the bytes 00 02 CF give x1 = 0 and x2 = 719, a width of 720.
            const int x1 = parameters[0] << 4 | parameters[1] >> 4;
            const int x2 = (parameters[1] & 15) << 8 | parameters[2];
            const int y1 = parameters[3] << 4 | parameters[4] >> 4;
            const int y2 = (parameters[4] & 15) << 8 | parameters[5];
            caption.setXOffset(x1 + originX);
            caption.setImageWidth(x2 - x1 + 1);
            caption.setYOffset(y1 + originY);
            caption.setImageHeight(y2 - y1 + 1);
            position += 7;
            context.log->print(QString("Area info: (%1, %2) - (%3, %4)\n")
                                   .arg(caption.xOffset())
                                   .arg(caption.yOffset())
                                   .arg(caption.xOffset() + caption.imageWidth() - 1)
                                   .arg(caption.yOffset() + caption.imageHeight() - 1));
            break;
        }
        case 0x06:
            // The stored offsets count from the start of the unit; subtracting its 4 header bytes
            // makes them relative to the run-length data.
            caption.evenOffset = (parameters[0] << 8 | parameters[1]) - 4;
            caption.oddOffset = (parameters[2] << 8 | parameters[3]) - 4;
            position += 5;
            context.log->print(QString("RLE ofs:   %1, %2\n")
                                   .arg(caption.evenOffset, 4, 16, QChar('0'))
                                   .arg(caption.oddOffset, 4, 16, QChar('0')));
            break;
        case 0x07: {
            QVector<int> fadeAlpha(4);
            readNibbleQuad(parameters + 10, fadeAlpha);
            const int sum = fadeAlpha[0] + fadeAlpha[1] + fadeAlpha[2] + fadeAlpha[3];
            // The fade's alpha and palette are taken only if that alpha is stronger than what the
            // alpha commands have added up to, so a caption that starts invisible and fades in
            // gets visible values. Only the last four of the twelve parameter bytes are used.
            if (alphaSum < sum) {
                caption.alpha = fadeAlpha;
                readNibbleQuad(parameters + 8, caption.palette);
                alphaSum = sum;
            }
            int next = nextAt(end + 2);
            if (next > size || next < 0) {
                context.log->printWarning(invalidEnd);
                next = size;
            }
            fade = true;
            // The commands of the following sequence are read as if they belonged to the first one.
            // The jump only ever moves forward: a chain pointing back ends the loop.
            position = end + 4;
            end = next;
            break;
        }
        case 0xff:
            finished = true;
            break;
        default:
            context.log->printWarning(
                QString("Unknown control sequence %1 skipped\n").arg(command, 2, 16, QChar('0')));
            position += 1;
            break;
        }
        if (finished) {
            break;
        }
    }

    if (end == size) {
        caption.endTime = caption.startTime;
    } else {
        // Walk the chain to the sequence that points to itself; a chain that leaves the control
        // bytes or comes back to a sequence already passed has no end.
        QVector<bool> visited(size, false);
        int count = 1;
        int date = 0;
        bool valid = true;
        for (;;) {
            // A negative result means that the next field is not wholly inside the data or points
            // before it. Testing this first also guarantees that the two date bytes read below
            // exist.
            const int next = nextAt(end + 2);
            if (next < 0) {
                valid = false;
                break;
            }
            date = bytes[end] << 8 | bytes[end + 1];
            ++count;
            // The last sequence legitimately points to itself, so this test has to precede the one
            // for sequences already visited. date then holds that sequence's value.
            if (next == end) {
                break;
            }
            visited[end] = true;
            if (next >= size || visited[next]) {
                valid = false;
                break;
            }
            end = next;
        }
        if (valid) {
            // Dates count units of 1024 ticks of the 90 kHz clock: 88 gives 90112 ticks, about one
            // second. count is 2 for the plain pair of a showing and a hiding sequence; any other
            // number means that some were passed over.
            caption.endTime = caption.startTime + qint64(date) * 1024;
            if (count != 2) {
                context.log->printWarning(
                    QStringLiteral("Control sequence(s) ignored - result may be erratic.\n"));
            }
        } else {
            context.log->printWarning(invalidEnd);
            caption.endTime = caption.startTime;
        }
    }

    // Sup captions are stored before the zero-alpha replacement, so their original alpha is the
    // one read from the file. Sub captions are stored after it and keep the replacement as their
    // original.
    if (controlReader == ControlReader::Sup) {
        caption.storeOriginal();
    }
    if (fade) {
        context.log->printWarning(QStringLiteral("Palette update/alpha fading detected - result may be erratic.\n"));
    }
    // The sum is also zero when no alpha command was present at all.
    if (alphaSum == 0) {
        if (context.settings.fixZeroAlpha) {
            caption.alpha = lastAlpha;
            context.log->printWarning(
                QStringLiteral("Invisible caption due to zero alpha - used alpha info of last caption.\n"));
        } else {
            context.log->printWarning(
                QStringLiteral("Invisible caption due to zero alpha (not fixed due to user setting).\n"));
        }
    }
    // Updated after the replacement, so with fixZeroAlpha set a series of invisible captions
    // passes the same alpha along.
    lastAlpha = caption.alpha;
    if (controlReader == ControlReader::Sub) {
        caption.storeOriginal();
    }
    return forcedCommand;
}
