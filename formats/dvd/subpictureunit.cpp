#include "formats/dvd/subpictureunit.h"

#include "core/bitmap.h"
#include "core/formatcontext.h"
#include "core/timeutil.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/substreamdvd.h"

#include <iterator>

namespace {

// Largest value of the 16-bit unit size and stop date, and of a 12-bit display-area coordinate.
constexpr int maximumWord = 0xffff;
constexpr int maximumCoordinate = 0xfff;
// Ticks of the 90 kHz clock per unit of a control sequence's date.
constexpr qint64 ticksPerDateUnit = 1024;

// The control sequences of a unit: the first shows the caption (and forces it), the second hides
// it; the fields that depend on the caption are filled in by build.
const uchar controlTemplate[] = {0x00, 0x00, 0x00, 0x01, 0x03, 0x32, 0x10, 0x04, 0xff, 0xff,
                                     0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00,
                                     0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x02, 0xff};

void putWord(QVector<uchar>& bytes, int index, int value)
{
    bytes[index] = static_cast<uchar>(value >> 8);
    bytes[index + 1] = static_cast<uchar>(value);
}

// Two 12-bit coordinates in three bytes, as the set-display-area command holds them.
void putCoordinatePair(QVector<uchar>& bytes, int index, int first, int second)
{
    bytes[index] = static_cast<uchar>(first >> 4);
    bytes[index + 1] = static_cast<uchar>((first & 15) << 4 | second >> 8);
    bytes[index + 2] = static_cast<uchar>(second);
}

uchar nibblePair(int high, int low)
{
    return static_cast<uchar>((high & 15) << 4 | (low & 15));
}

}  // namespace

QVector<uchar> SubPictureUnit::bytes() const
{
    QVector<uchar> unit(4);
    putWord(unit, 0, size());
    putWord(unit, 2, controlOffset());
    unit += rleData;
    unit += controlData;
    return unit;
}

SubPictureUnit SubPictureUnit::build(const SubPictureDVD& caption, const Bitmap& bitmap, int cropOfsY, MessageLog& log)
{
    const auto when = [&caption] { return formatTimestamp(caption.startTime); };
    SubPictureUnit unit;
    const QVector<uchar> even = SubstreamDVD::encodeRleLines(bitmap, true);
    unit.rleData = even + SubstreamDVD::encodeRleLines(bitmap, false);
    const int rleBytes = unit.rleData.size();

    QVector<uchar> t(std::begin(controlTemplate), std::end(controlTemplate));
    const bool forced = caption.forced;
    const int first = forced ? 0 : 1;
    t[2] = forced ? 0x01 : 0x00;
    t[3] = forced ? 0x00 : 0x01;
    t[5] = nibblePair(caption.palette[3], caption.palette[2]);
    t[6] = nibblePair(caption.palette[1], caption.palette[0]);
    t[8] = nibblePair(caption.alpha[3], caption.alpha[2]);
    t[9] = nibblePair(caption.alpha[1], caption.alpha[0]);

    const int x1 = caption.xOffset();
    const int x2 = x1 + bitmap.width() - 1;
    int y1 = caption.yOffset() - cropOfsY;
    if (y1 > 0) {
        y1 = qMin(y1, caption.screenHeight - caption.imageHeight() - 2 * cropOfsY);
    }
    // An image taller than the cropped screen leaves no room below the top: it starts at the top.
    y1 = qMax(y1, 0);
    const int y2 = y1 + bitmap.height() - 1;
    const auto outside = [](int value) { return value < 0 || value > maximumCoordinate; };
    if (outside(x1) || outside(x2) || outside(y2)) {
        throw QString("Caption at %1 does not fit the DVD display area: (%2, %3) - (%4, %5), coordinates are 0 to %6.")
            .arg(when())
            .arg(x1)
            .arg(y1)
            .arg(x2)
            .arg(y2)
            .arg(maximumCoordinate);
    }
    putCoordinatePair(t, 11, x1, x2);
    putCoordinatePair(t, 14, y1, y2);

    putWord(t, 18, 4);
    putWord(t, 20, 4 + even.size());

    const qint64 duration = caption.endTime - caption.startTime;
    if (duration < 0) {
        throw QString("Caption at %1 ends before it starts.").arg(when());
    }
    qint64 stopDate = duration / ticksPerDateUnit;
    if (stopDate > maximumWord) {
        stopDate = maximumWord;
        log.printWarning(QString("Caption at %1 is shown longer than a DVD caption can be; shortened to %2.\n")
                                    .arg(when())
                                    .arg(formatTimestamp(stopDate * ticksPerDateUnit)));
    }
    putWord(t, 23, static_cast<int>(stopDate));

    const int secondSequence = rleBytes + 26 + (forced ? 1 : 0);
    const int controlBytes = t.size() - first;
    if (rleBytes + controlBytes + 4 > maximumWord) {
        throw QString("Caption at %1 is too large for a DVD subpicture unit: %2 bytes, at most %3.")
            .arg(when())
            .arg(rleBytes + controlBytes + 4)
            .arg(maximumWord);
    }
    putWord(t, first, secondSequence);
    putWord(t, 25, secondSequence);
    unit.controlData = t.mid(first);
    return unit;
}
