/*
 * Measures, cuts, fills and converts images whose pixels are 8-bit indices, with a separate
 * palette supplying alpha, luma and colour on each call. The pixels sit in one wrapped QImage,
 * which stays null when the size is empty. The visibility scans and the ARGB conversion first turn
 * the palette into a table with a slot for every possible pixel value, so their inner loops need
 * no range check. Rectangles are clipped to the image before raw memory is touched.
 */
#include "core/bitmap.h"

#include "core/palette.h"

#include <array>
#include <cstring>

namespace {

// One flag per possible pixel value: is that palette entry visible at the threshold?
std::array<bool, 256> visibleEntries(const Palette& palette, int alphaThreshold)
{
    std::array<bool, 256> visible{};
    const int entries = qMin(palette.size(), 256);
    for (int i = 0; i < entries; ++i) {
        visible[i] = palette.alpha(i) >= alphaThreshold;
    }
    return visible;
}

}  // namespace

Bitmap::Bitmap(int width, int height)
{
    // An empty or negative size leaves the image null. Otherwise the pixels are uninitialised, so
    // a caller must write all of them or use the constructor that fills.
    if (width > 0 && height > 0) {
        pixels = QImage(width, height, QImage::Format_Indexed8);
    }
}

Bitmap::Bitmap(int width, int height, int fillIndex) : Bitmap(width, height)
{
    fill(fillIndex);
}

// An image that is already Indexed8 is shared with the caller's QImage until one side writes;
// other formats are converted into new pixels.
Bitmap::Bitmap(const QImage& image)
    : pixels(image.format() == QImage::Format_Indexed8 || image.isNull()
                 ? image
                 : image.convertToFormat(QImage::Format_Indexed8))
{
}

Bitmap::Bitmap(const Bitmap& other) : pixels(other.pixels.copy()) {}

Bitmap::~Bitmap() = default;

void Bitmap::fill(int index)
{
    if (!pixels.isNull()) {
        // Only the low byte counts: 257 fills with 1, and -1 with 255.
        pixels.fill(static_cast<uint>(index & 0xff));
    }
}

Bitmap Bitmap::crop(int x, int y, int width, int height) const
{
    if (width <= 0 || height <= 0) {
        return Bitmap();
    }
    Bitmap result(width, height, 0);
    if (result.isNull()) {
        return result;
    }
    const int firstColumn = qMax(x, 0);
    const int lastColumn = qMin(x + width, this->width());  // exclusive
    const int firstRow = qMax(y, 0);
    const int lastRow = qMin(y + height, this->height());  // exclusive
    // Without this check a rectangle beside the source would give a negative count, which becomes
    // huge as size_t. Rows need no such check, as their loop simply does not run.
    if (firstColumn >= lastColumn) {
        return result;
    }
    for (int row = firstRow; row < lastRow; ++row) {
        // Subtracting x and y moves source positions into the result. With x = -2 and width 5 on a
        // source ten wide, source columns 0 to 2 land in result columns 2 to 4, and columns 0 and
        // 1 keep index 0.
        std::memcpy(result.scanLine(row - y) + (firstColumn - x), constScanLine(row) + firstColumn,
                    static_cast<size_t>(lastColumn - firstColumn));
    }
    return result;
}

void Bitmap::fillRectangle(int x, int y, int width, int height, int index)
{
    const int firstColumn = qMax(x, 0);
    const int lastColumn = qMin(x + width, this->width());
    const int firstRow = qMax(y, 0);
    const int lastRow = qMin(y + height, this->height());
    if (firstColumn >= lastColumn) {
        return;
    }
    for (int row = firstRow; row < lastRow; ++row) {
        std::memset(scanLine(row) + firstColumn, index & 0xff, static_cast<size_t>(lastColumn - firstColumn));
    }
}

int Bitmap::primaryColorIndex(const Palette& palette, int alphaThreshold) const
{
    std::array<qint64, 256> counts{};
    // QImage's size accessors are not inlined: read them once, not per pixel.
    const int columns = width();
    const int rows = height();
    for (int row = 0; row < rows; ++row) {
        const uchar* line = constScanLine(row);
        for (int column = 0; column < columns; ++column) {
            ++counts[line[column]];
        }
    }
    return primaryColorIndex(counts, palette, alphaThreshold);
}

// Weighs each entry's pixel count by its alpha and luma, so bright opaque colours win over more
// frequent dark ones. At alpha 255, 100 pixels of luma 235 weigh 92, while 150 pixels of luma 16
// weigh 9.
int Bitmap::primaryColorIndex(const std::array<qint64, 256>& counts, const Palette& palette, int alphaThreshold)
{
    const int entries = qMin(palette.size(), 256);
    const uchar* luma = palette.yData();
    qint64 bestWeight = 0;
    int bestIndex = 0;
    for (int i = 0; i < entries; ++i) {
        const int alpha = palette.alpha(i);
        qint64 weight = alpha < alphaThreshold ? 0 : (counts[i] * alpha + 128) / 256;
        weight = (weight * luma[i] + 128) / 256;
        // The strict comparison keeps the lowest index on a tie. If every weight is 0, because
        // nothing is visible or the few pixels round down to nothing, the result is index 0.
        if (weight > bestWeight) {
            bestWeight = weight;
            bestIndex = i;
        }
    }
    return bestIndex;
}

// Any alpha above 0 counts as visible here. A result of 0 can also mean that no pixel is visible.
int Bitmap::highestVisibleColorIndex(const Palette& palette) const
{
    const std::array<bool, 256> visible = visibleEntries(palette, 1);
    int best = 0;
    const int columns = width();
    const int rows = height();
    for (int row = 0; row < rows; ++row) {
        const uchar* line = constScanLine(row);
        for (int column = 0; column < columns; ++column) {
            const int index = line[column];
            // Comparing with best first skips the table for most repeats; 255 ends the scan since
            // no index can be higher.
            if (index > best && visible[index]) {
                if (index == 255) {
                    return 255;
                }
                best = index;
            }
        }
    }
    return best;
}

// Finds the bottom row, then the top, then the right and left columns within those rows. A larger
// bitmap with nothing visible yields the single pixel (0, 0), not an empty area.
CropBounds Bitmap::cropBounds(const Palette& palette, int alphaThreshold) const
{
    const std::array<bool, 256> visible = visibleEntries(palette, alphaThreshold);
    const int columns = width();
    const auto rowVisible = [&](int row) {
        const uchar* line = constScanLine(row);
        for (int column = 0; column < columns; ++column) {
            if (visible[line[column]]) {
                return true;
            }
        }
        return false;
    };
    CropBounds bounds;
    if (height() <= 1) {
        // A null bitmap gets y2 = -1 here and x2 = -1 below, so its inclusive bounds are empty.
        bounds.y1 = 0;
        bounds.y2 = height() - 1;
    } else {
        int row = height() - 1;
        while (row >= 1 && !rowVisible(row)) {
            --row;
        }
        // Row 0 is never tested by the loop above: if no lower row is visible, both bounds stay 0
        // whatever row 0 holds.
        if (row >= 1) {
            bounds.y2 = row;
            int top = 0;
            // Stops at y2 at the latest, a row already known to be visible.
            while (top < bounds.y2 && !rowVisible(top)) {
                ++top;
            }
            bounds.y1 = top;
        }
    }

    // Reads the row bounds by reference, so it gives the right answer only once y1 and y2 are
    // final.
    const auto columnVisible = [&](int column) {
        for (int row = bounds.y1; row <= bounds.y2; ++row) {
            if (visible[constScanLine(row)[column]]) {
                return true;
            }
        }
        return false;
    };
    if (width() <= 1) {
        bounds.x1 = 0;
        bounds.x2 = width() - 1;
        return bounds;
    }
    int column = width() - 1;
    while (column >= 1 && !columnVisible(column)) {
        --column;
    }
    if (column < 1) {
        return bounds;
    }
    bounds.x2 = column;
    int left = 0;
    while (left < bounds.x2 && !columnVisible(left)) {
        ++left;
    }
    bounds.x1 = left;
    return bounds;
}

QImage Bitmap::toARGB(const Palette& palette) const
{
    QImage result(width(), height(), QImage::Format_ARGB32);
    if (result.isNull()) {
        return result;
    }
    // All 256 slots exist and start at 0, so any pixel value can be looked up even when the
    // palette is shorter.
    std::array<QRgb, 256> colors{};
    const int entries = qMin(palette.size(), 256);
    for (int i = 0; i < entries; ++i) {
        colors[i] = palette.argb(i);
    }
    const int columns = width();
    const int rows = height();
    for (int row = 0; row < rows; ++row) {
        const uchar* source = constScanLine(row);
        QRgb* target = reinterpret_cast<QRgb*>(result.scanLine(row));
        for (int column = 0; column < columns; ++column) {
            target[column] = colors[source[column]];
        }
    }
    return result;
}

QImage Bitmap::toImage(const Palette& palette) const
{
    if (pixels.isNull()) {
        return QImage();
    }
    // The writable-buffer constructor: the read-only one would copy the pixels on setColorTable.
    // Callers only read the result.
    QImage result(const_cast<uchar*>(pixels.constBits()), width(), height(), bytesPerLine(),
                  QImage::Format_Indexed8);
    // Sets the table on this view alone; the bitmap's own image keeps its table.
    result.setColorTable(palette.colors());
    return result;
}
