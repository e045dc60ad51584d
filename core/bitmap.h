#ifndef TINDREL_CORE_BITMAP_H
#define TINDREL_CORE_BITMAP_H

#include <QImage>
#include <QVector>
#include <QtEndian>

#include <array>
#include <cstring>

class BitmapPalettePair;
class Filter;
class Palette;

// Inclusive bounds of the visible pixels of a bitmap.
struct CropBounds
{
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
};

// Pixels from line[x] on that have its value, at most width - x: the run an encoder writes as one code.
inline int equalRunLength(const uchar* line, int x, int width)
{
    const uchar value = line[x];
    int end = x + 1;
    // Eight pixels at a time: the first byte that differs from the run's value ends it.
    const quint64 pattern = 0x0101010101010101ull * value;
    while (end + 8 <= width) {
        const quint64 differing = qFromLittleEndian<quint64>(line + end) ^ pattern;
        if (differing != 0) {
            return end + static_cast<int>(qCountTrailingZeroBits(differing) / 8) - x;
        }
        end += 8;
    }
    while (end < width && line[end] == value) {
        ++end;
    }
    return end - x;
}

// Sets count pixels from pixels on to value; most runs are short, and a call to memset would cost
// more than the stores.
inline void fillBytes(uchar* pixels, int value, int count)
{
    if (count <= 16) {
        for (int k = 0; k < count; ++k) {
            pixels[k] = static_cast<uchar>(value);
        }
    } else {
        std::memset(pixels, value, static_cast<size_t>(count));
    }
}

// An 8-bit image whose pixels are indices into a separate Palette. The wrapped image's own colour
// table is never used. Copy construction copies the pixels at once; assignment shares them until the
// first write through scanLine.
class Bitmap
{
public:
    Bitmap() = default;
    Bitmap(int width, int height);
    Bitmap(int width, int height, int fillIndex);
    explicit Bitmap(const QImage& image);
    Bitmap(const Bitmap& other);
    Bitmap& operator=(const Bitmap& other) = default;
    ~Bitmap();

    int width() const { return pixels.width(); }
    int height() const { return pixels.height(); }
    bool isNull() const { return pixels.isNull(); }
    const QImage& image() const { return pixels; }
    int bytesPerLine() const { return pixels.bytesPerLine(); }
    uchar* scanLine(int y) { return pixels.scanLine(y); }
    const uchar* constScanLine(int y) const { return pixels.constScanLine(y); }

    void fill(int index);
    // Deep copy of the rectangle; pixels outside the source are index 0; an empty rectangle gives a
    // null bitmap.
    Bitmap crop(int x, int y, int width, int height) const;
    // Sets the rectangle to index; the parts outside the bitmap are ignored.
    void fillRectangle(int x, int y, int width, int height, int index);

    // Pixel indices at or above the palette's entry count count as invisible in every measurement
    // and as transparent black in the conversions.
    int primaryColorIndex(const Palette& palette, int alphaThreshold) const;
    // The same choice from the pixel count of every index, for a decoder that counts its runs.
    static int primaryColorIndex(const std::array<qint64, 256>& counts, const Palette& palette, int alphaThreshold);
    int highestVisibleColorIndex(const Palette& palette) const;
    CropBounds cropBounds(const Palette& palette, int alphaThreshold) const;

    QImage toARGB(const Palette& palette) const;
    // An indexed image on this bitmap's own pixel memory with the palette as colour table; valid
    // only while this bitmap lives and its pixels stay.
    QImage toImage(const Palette& palette) const;

    // Scalings to width x height and the mapping back to indices (bitmapscaling.cpp). The bilinear
    // ones sample corner-aligned; the filtered ones take a kernel (never null). The source is never
    // changed. Keep the palette: indices into the source palette. New palette: at most 255 colours
    // in a 256-entry palette. By luminance: class 0 below the alpha threshold, then 1 to n + 1 by
    // the n luminance thresholds.
    Bitmap scaleBilinear(int width, int height, const Palette& palette) const;
    Bitmap scaleFiltered(int width, int height, const Palette& palette, Filter* filter) const;
    BitmapPalettePair scaleBilinearToNewPalette(int width, int height, const Palette& palette, bool dither) const;
    BitmapPalettePair scaleFilteredToNewPalette(int width, int height, const Palette& palette, Filter* filter,
                                                bool dither) const;
    Bitmap scaleBilinearByLuminance(int width, int height, const Palette& palette, int alphaThreshold,
                                    const QVector<int>& lumaThresholds) const;
    Bitmap scaleFilteredByLuminance(int width, int height, const Palette& palette, int alphaThreshold,
                                    const QVector<int>& lumaThresholds, Filter* filter) const;
    Bitmap convertByLuminance(const Palette& palette, int alphaThreshold, const QVector<int>& lumaThresholds) const;

private:
    QImage pixels;
};

#endif
