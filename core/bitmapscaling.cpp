// The scalings and colour reductions of Bitmap.

#include "core/bitmap.h"

#include "core/bitmappalettepair.h"
#include "core/colorquantizer.h"
#include "core/filters.h"
#include "core/palette.h"
#include "core/resampler.h"

#include <QHash>

#include <algorithm>
#include <array>

namespace {

// The quantities bilinear sampling interpolates, per pixel value; values without a palette entry
// are transparent black.
template <int N>
using ChannelTable = std::array<std::array<int, N>, 256>;

ChannelTable<4> argbChannels(const Palette& palette)
{
    ChannelTable<4> table{};
    const int entries = qMin(palette.size(), 256);
    for (int i = 0; i < entries; ++i) {
        const QRgb c = palette.argb(i);
        table[i] = {qAlpha(c), qRed(c), qGreen(c), qBlue(c)};
    }
    return table;
}

ChannelTable<2> alphaLumaChannels(const Palette& palette)
{
    ChannelTable<2> table;
    table.fill({0, 16});
    const int entries = qMin(palette.size(), 256);
    const uchar* luma = palette.yData();
    for (int i = 0; i < entries; ++i) {
        table[i] = {palette.alpha(i), luma[i]};
    }
    return table;
}

// Corner-aligned bilinear sampling of src at width x height: store(x, y, values) receives the N
// interpolated quantities of each target pixel, rounded half up or truncated. A quantity that every
// neighbour carrying weight holds alike is taken as it is: the weights add up to 1 only in exact
// arithmetic, and a flat area must not lose a level to truncation.
template <int N, typename Store>
void sampleBilinear(const Bitmap& src, int width, int height, const ChannelTable<N>& table, bool roundHalfUp,
                    Store store)
{
    const int srcWidth = src.width();
    const int srcHeight = src.height();
    if (src.isNull() || width <= 0 || height <= 0) {
        return;
    }
    const double xf = width > 1 ? static_cast<double>(srcWidth - 1) / (width - 1) : 0.0;
    const double yf = height > 1 ? static_cast<double>(srcHeight - 1) / (height - 1) : 0.0;
    // The column positions are the same on every row.
    QVector<int> columns(width);
    QVector<double> fractions(width);
    for (int x = 0; x < width; ++x) {
        const double sx = x * xf;
        columns[x] = static_cast<int>(sx);
        fractions[x] = sx - columns[x];
    }
    for (int y = 0; y < height; ++y) {
        const double sy = y * yf;
        const int y0 = static_cast<int>(sy);
        const double fy = sy - y0;
        const bool hasBelow = y0 < srcHeight - 1;
        const uchar* row0 = src.constScanLine(y0);
        const uchar* row1 = hasBelow ? src.constScanLine(y0 + 1) : nullptr;
        for (int x = 0; x < width; ++x) {
            const int x0 = columns[x];
            const bool hasRight = x0 < srcWidth - 1;
            // Inside an area of one index (most of a caption: its transparent surroundings and the
            // insides of letters) every neighbour is the same entry, whatever the weights.
            const int first = row0[x0];
            if ((!hasRight || row0[x0 + 1] == first) &&
                (!hasBelow || (row1[x0] == first && (!hasRight || row1[x0 + 1] == first)))) {
                store(x, y, table[first]);
                continue;
            }
            const double fx = fractions[x];

            int neighbours[4];
            double weights[4];
            int count = 0;
            neighbours[count] = row0[x0];
            weights[count++] = (1 - fx) * (1 - fy);
            if (hasRight) {
                neighbours[count] = row0[x0 + 1];
                weights[count++] = fx * (1 - fy);
            }
            if (hasBelow) {
                neighbours[count] = row1[x0];
                weights[count++] = (1 - fx) * fy;
            }
            if (hasRight && hasBelow) {
                neighbours[count] = row1[x0 + 1];
                weights[count++] = fx * fy;
            }

            // The first neighbour always carries weight (fx and fy stay below 1).
            const std::array<int, N>& v0 = table[neighbours[0]];
            bool oneIndex = true;
            for (int k = 1; k < count; ++k) {
                oneIndex = oneIndex && (weights[k] == 0.0 || neighbours[k] == neighbours[0]);
            }
            if (oneIndex) {
                store(x, y, v0);
                continue;
            }
            std::array<double, N> sums{};
            std::array<bool, N> flat;
            flat.fill(true);
            for (int k = 0; k < count; ++k) {
                const std::array<int, N>& v = table[neighbours[k]];
                for (int c = 0; c < N; ++c) {
                    sums[c] += weights[k] * v[c];
                    flat[c] = flat[c] && (weights[k] == 0.0 || v[c] == v0[c]);
                }
            }
            std::array<int, N> values;
            for (int c = 0; c < N; ++c) {
                values[c] = flat[c] ? v0[c] : static_cast<int>(roundHalfUp ? sums[c] + 0.5 : sums[c]);
            }
            store(x, y, values);
        }
    }
}

// First entry at the smallest squared ARGB distance; an exact match ends the search.
int nearestIndex(const Palette& palette, QRgb c)
{
    const QVector<QRgb>& colors = palette.colors();
    int best = 16777215;
    int bestIndex = 0;
    for (int i = 0; i < palette.size(); ++i) {
        const QRgb e = colors[i];
        const int da = qAlpha(c) - qAlpha(e);
        const int dr = qRed(c) - qRed(e);
        const int dg = qGreen(c) - qGreen(e);
        const int db = qBlue(c) - qBlue(e);
        const int distance = da * da + dr * dr + dg * dg + db * db;
        if (distance < best) {
            best = distance;
            bestIndex = i;
            if (distance == 0) {
                break;
            }
        }
    }
    return bestIndex;
}

int luminanceClass(int alpha, int luma, int alphaThreshold, const QVector<int>& lumaThresholds)
{
    if (alpha < alphaThreshold) {
        return 0;
    }
    for (int k = 0; k < lumaThresholds.size(); ++k) {
        if (luma > lumaThresholds[k]) {
            return k + 1;
        }
    }
    return lumaThresholds.size() + 1;
}

// The sampled image reduced to at most 255 colours; image is ours, so dithering may change it.
BitmapPalettePair quantizeToNewPalette(QImage& image, bool dither)
{
    Bitmap bitmap(image.width(), image.height());
    ColorQuantizer quantizer;
    const QVector<QRgb> colours =
        quantizer.quantize(image, bitmap, image.width(), image.height(), 255, dither, dither);
    Palette palette(256, false);
    for (int i = 0; i < qMin(colours.size(), 255); ++i) {
        palette.setARGB(i, colours[i]);
    }
    return BitmapPalettePair(bitmap, palette);
}

QImage argbImage(const QVector<QRgb>& values, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        std::copy_n(values.constData() + y * width, width, reinterpret_cast<QRgb*>(image.scanLine(y)));
    }
    return image;
}

}  // namespace

Bitmap Bitmap::scaleBilinear(int width, int height, const Palette& palette) const
{
    Bitmap result(width, height, 0);
    uchar* pixels = result.scanLine(0);
    const int stride = result.bytesPerLine();
    QRgb lastColour = 0;
    int lastIndex = palette.mostTransparentIndex();
    sampleBilinear<4>(*this, width, height, argbChannels(palette), true,
                      [&](int x, int y, const std::array<int, 4>& v) {
                          const QRgb c = qRgba(v[1], v[2], v[3], v[0]);
                          if (c != lastColour) {
                              lastColour = c;
                              lastIndex = nearestIndex(palette, c);
                          }
                          pixels[y * stride + x] = static_cast<uchar>(lastIndex);
                      });
    return result;
}

Bitmap Bitmap::scaleFiltered(int width, int height, const Palette& palette, Filter* filter) const
{
    const QVector<QRgb> values = Resampler(filter).filter(*this, palette, width, height);
    Bitmap result(width, height);
    QHash<QRgb, int> indexOfColour;
    for (int y = 0; y < height; ++y) {
        uchar* line = result.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const QRgb c = values[y * width + x];
            auto found = indexOfColour.constFind(c);
            if (found == indexOfColour.constEnd()) {
                found = indexOfColour.insert(c, nearestIndex(palette, c));
            }
            line[x] = static_cast<uchar>(found.value());
        }
    }
    return result;
}

BitmapPalettePair Bitmap::scaleBilinearToNewPalette(int width, int height, const Palette& palette, bool dither) const
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(0u);
    uchar* pixels = image.bits();
    const int stride = image.bytesPerLine();
    sampleBilinear<4>(*this, width, height, argbChannels(palette), false,
                      [&](int x, int y, const std::array<int, 4>& v) {
                          reinterpret_cast<QRgb*>(pixels + y * stride)[x] = qRgba(v[1], v[2], v[3], v[0]);
                      });
    return quantizeToNewPalette(image, dither);
}

BitmapPalettePair Bitmap::scaleFilteredToNewPalette(int width, int height, const Palette& palette, Filter* filter,
                                                    bool dither) const
{
    QImage image = argbImage(Resampler(filter).filter(*this, palette, width, height), width, height);
    return quantizeToNewPalette(image, dither);
}

Bitmap Bitmap::scaleBilinearByLuminance(int width, int height, const Palette& palette, int alphaThreshold,
                                        const QVector<int>& lumaThresholds) const
{
    Bitmap result(width, height, 0);
    uchar* pixels = result.scanLine(0);
    const int stride = result.bytesPerLine();
    int lastAlpha = 0;
    int lastLuma = 0;
    int lastClass = 0;
    sampleBilinear<2>(*this, width, height, alphaLumaChannels(palette), false,
                      [&](int x, int y, const std::array<int, 2>& v) {
                          if (v[0] != lastAlpha || v[1] != lastLuma) {
                              lastAlpha = v[0];
                              lastLuma = v[1];
                              lastClass = luminanceClass(lastAlpha, lastLuma, alphaThreshold, lumaThresholds);
                          }
                          pixels[y * stride + x] = static_cast<uchar>(lastClass);
                      });
    return result;
}

Bitmap Bitmap::scaleFilteredByLuminance(int width, int height, const Palette& palette, int alphaThreshold,
                                        const QVector<int>& lumaThresholds, Filter* filter) const
{
    const QVector<QRgb> values = Resampler(filter).filter(*this, palette, width, height);
    Bitmap result(width, height);
    QHash<QRgb, int> classOfColour;
    for (int y = 0; y < height; ++y) {
        uchar* line = result.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const QRgb c = values[y * width + x];
            auto found = classOfColour.constFind(c);
            if (found == classOfColour.constEnd()) {
                // Y by BT.709 whatever the palette's own colour space.
                const int luma = Palette::rgbToYcbcr(c | 0xff000000u, false)[0];
                found = classOfColour.insert(c, luminanceClass(qAlpha(c), luma, alphaThreshold, lumaThresholds));
            }
            line[x] = static_cast<uchar>(found.value());
        }
    }
    return result;
}

Bitmap Bitmap::convertByLuminance(const Palette& palette, int alphaThreshold, const QVector<int>& lumaThresholds) const
{
    const ChannelTable<2> entries = alphaLumaChannels(palette);
    Bitmap result(width(), height());
    QHash<int, int> classOfKey;
    for (int y = 0; y < height(); ++y) {
        const uchar* source = constScanLine(y);
        uchar* line = result.scanLine(y);
        for (int x = 0; x < width(); ++x) {
            const std::array<int, 2>& v = entries[source[x]];
            const int key = v[0] << 8 | v[1];
            auto found = classOfKey.constFind(key);
            if (found == classOfKey.constEnd()) {
                found = classOfKey.insert(key, luminanceClass(v[0], v[1], alphaThreshold, lumaThresholds));
            }
            line[x] = static_cast<uchar>(found.value());
        }
    }
    return result;
}
