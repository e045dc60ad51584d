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
#include <vector>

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

// The source positions of corner-aligned bilinear sampling along one axis: the first neighbour of
// every target position and the weight of the second one.
struct SamplePositions
{
    QVector<int> first;
    QVector<double> fractions;
};

SamplePositions samplePositions(int sourceSize, int targetSize)
{
    const double factor = targetSize > 1 ? static_cast<double>(sourceSize - 1) / (targetSize - 1) : 0.0;
    SamplePositions positions;
    positions.first.resize(targetSize);
    positions.fractions.resize(targetSize);
    for (int t = 0; t < targetSize; ++t) {
        const double s = t * factor;
        positions.first[t] = static_cast<int>(s);
        positions.fractions[t] = s - positions.first[t];
    }
    return positions;
}

// The neighbours of one target pixel: up to four source pixels with their weights, in the order
// top left, top right, bottom left, bottom right (those beyond the source left out).
struct Neighbourhood
{
    int indices[4];
    double weights[4];
    int count = 0;
};

Neighbourhood neighbourhood(const uchar* row0, const uchar* row1, int x0, bool hasRight, double fx, double fy)
{
    Neighbourhood n;
    n.indices[n.count] = row0[x0];
    n.weights[n.count++] = (1 - fx) * (1 - fy);
    if (hasRight) {
        n.indices[n.count] = row0[x0 + 1];
        n.weights[n.count++] = fx * (1 - fy);
    }
    if (row1) {
        n.indices[n.count] = row1[x0];
        n.weights[n.count++] = (1 - fx) * fy;
    }
    if (hasRight && row1) {
        n.indices[n.count] = row1[x0 + 1];
        n.weights[n.count++] = fx * fy;
    }
    return n;
}

// The N interpolated quantities of a neighbourhood, rounded half up or truncated. A quantity that
// every neighbour carrying weight holds alike is taken as it is: the weights add up to 1 only in
// exact arithmetic, and a flat area must not lose a level to truncation.
template <int N>
std::array<int, N> interpolate(const Neighbourhood& n, const ChannelTable<N>& table, bool roundHalfUp)
{
    // The first neighbour always carries weight (fx and fy stay below 1).
    const std::array<int, N>& v0 = table[n.indices[0]];
    bool oneIndex = true;
    for (int k = 1; k < n.count; ++k) {
        oneIndex = oneIndex && (n.weights[k] == 0.0 || n.indices[k] == n.indices[0]);
    }
    if (oneIndex) {
        return v0;
    }
    std::array<double, N> sums{};
    std::array<bool, N> flat;
    flat.fill(true);
    for (int k = 0; k < n.count; ++k) {
        const std::array<int, N>& v = table[n.indices[k]];
        for (int c = 0; c < N; ++c) {
            sums[c] += n.weights[k] * v[c];
            flat[c] = flat[c] && (n.weights[k] == 0.0 || v[c] == v0[c]);
        }
    }
    std::array<int, N> values;
    for (int c = 0; c < N; ++c) {
        values[c] = flat[c] ? v0[c] : static_cast<int>(roundHalfUp ? sums[c] + 0.5 : sums[c]);
    }
    return values;
}

// Corner-aligned bilinear sampling of src at width x height: store(x, y, values) receives the N
// interpolated quantities of each target pixel.
template <int N, typename Store>
void sampleBilinear(const Bitmap& src, int width, int height, const ChannelTable<N>& table, bool roundHalfUp,
                    Store store)
{
    const int srcWidth = src.width();
    const int srcHeight = src.height();
    if (src.isNull() || width <= 0 || height <= 0) {
        return;
    }
    // The column positions are the same on every row.
    const SamplePositions columns = samplePositions(srcWidth, width);
    const SamplePositions rows = samplePositions(srcHeight, height);
    for (int y = 0; y < height; ++y) {
        const int y0 = rows.first[y];
        const double fy = rows.fractions[y];
        const uchar* row0 = src.constScanLine(y0);
        const uchar* row1 = y0 < srcHeight - 1 ? src.constScanLine(y0 + 1) : nullptr;
        for (int x = 0; x < width; ++x) {
            const int x0 = columns.first[x];
            const bool hasRight = x0 < srcWidth - 1;
            // Inside an area of one index (most of a caption: its transparent surroundings and the
            // insides of letters) every neighbour is the same entry, whatever the weights.
            const int first = row0[x0];
            if ((!hasRight || row0[x0 + 1] == first) &&
                (!row1 || (row1[x0] == first && (!hasRight || row1[x0 + 1] == first)))) {
                store(x, y, table[first]);
                continue;
            }
            store(x, y, interpolate<N>(neighbourhood(row0, row1, x0, hasRight, columns.fractions[x], fy), table,
                                       roundHalfUp));
        }
    }
}

// The first palette entry at the smallest squared ARGB distance from a colour, remembering the
// colours already looked up: a scaled caption has few colours, each on many pixels.
class NearestEntry
{
public:
    explicit NearestEntry(const Palette& palette)
    {
        const int size = palette.size();
        for (auto* channel : {&alpha, &red, &green, &blue}) {
            channel->resize(size);
        }
        for (int i = 0; i < size; ++i) {
            const QRgb e = palette.argb(i);
            alpha[i] = qAlpha(e);
            red[i] = qRed(e);
            green[i] = qGreen(e);
            blue[i] = qBlue(e);
        }
        distances.resize(size);
    }

    int operator()(QRgb c)
    {
        auto found = indexOfColour.constFind(c);
        if (found == indexOfColour.constEnd()) {
            found = indexOfColour.insert(c, search(c));
        }
        return found.value();
    }

private:
    // Every distance first, in one loop the compiler can vectorise, then the first smallest one.
    int search(QRgb c)
    {
        const int size = static_cast<int>(distances.size());
        const int ca = qAlpha(c);
        const int cr = qRed(c);
        const int cg = qGreen(c);
        const int cb = qBlue(c);
        for (int i = 0; i < size; ++i) {
            const int da = ca - alpha[i];
            const int dr = cr - red[i];
            const int dg = cg - green[i];
            const int db = cb - blue[i];
            distances[i] = da * da + dr * dr + dg * dg + db * db;
        }
        // No entry is chosen beyond this distance (an empty palette gives entry 0).
        int best = 16777215;
        int bestIndex = 0;
        for (int i = 0; i < size; ++i) {
            if (distances[i] < best) {
                best = distances[i];
                bestIndex = i;
            }
        }
        return bestIndex;
    }

    std::vector<int> alpha;
    std::vector<int> red;
    std::vector<int> green;
    std::vector<int> blue;
    std::vector<int> distances;
    QHash<QRgb, int> indexOfColour;
};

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
    NearestEntry nearest(palette);
    QRgb lastColour = 0;
    int lastIndex = palette.mostTransparentIndex();
    sampleBilinear<4>(*this, width, height, argbChannels(palette), true,
                      [&](int x, int y, const std::array<int, 4>& v) {
                          const QRgb c = qRgba(v[1], v[2], v[3], v[0]);
                          if (c != lastColour) {
                              lastColour = c;
                              lastIndex = nearest(c);
                          }
                          pixels[y * stride + x] = static_cast<uchar>(lastIndex);
                      });
    return result;
}

Bitmap Bitmap::scaleFiltered(int width, int height, const Palette& palette, Filter* filter) const
{
    const QVector<QRgb> values = Resampler(filter).filter(*this, palette, width, height);
    Bitmap result(width, height);
    NearestEntry nearest(palette);
    for (int y = 0; y < height; ++y) {
        uchar* line = result.scanLine(y);
        for (int x = 0; x < width; ++x) {
            line[x] = static_cast<uchar>(nearest(values[y * width + x]));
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
    const int srcWidth = this->width();
    const int srcHeight = this->height();
    if (isNull() || width <= 0 || height <= 0) {
        return result;
    }
    const ChannelTable<2> table = alphaLumaChannels(palette);
    // The class of every pixel value when mixing values that all have it cannot change it, else
    // "unsteady". Mixing never leaves the range of the values mixed, and truncating the mixture
    // lowers it by less than one level, so the class can change only for a value that changes its
    // class when lowered by one.
    constexpr uchar unsteady = 0xff;
    std::array<uchar, 256> steadyClass;
    for (int i = 0; i < 256; ++i) {
        const int alpha = table[i][0];
        const int luma = table[i][1];
        const int c = luminanceClass(alpha, luma, alphaThreshold, lumaThresholds);
        const bool steady = luminanceClass(alpha - 1, luma, alphaThreshold, lumaThresholds) == c &&
                            luminanceClass(alpha, luma - 1, alphaThreshold, lumaThresholds) == c;
        steadyClass[i] = steady ? static_cast<uchar>(c) : unsteady;
    }

    const SamplePositions columns = samplePositions(srcWidth, width);
    const SamplePositions rows = samplePositions(srcHeight, height);
    // The right neighbour of every column, or the pixel itself where that one has no weight (at a
    // fraction of 0, or at the right edge), so that it takes no part in the test below.
    std::vector<int> rightColumn(width);
    for (int x = 0; x < width; ++x) {
        const int x0 = columns.first[x];
        rightColumn[x] = x0 < srcWidth - 1 && columns.fractions[x] != 0.0 ? x0 + 1 : x0;
    }
    uchar* pixels = result.scanLine(0);
    const int stride = result.bytesPerLine();
    for (int y = 0; y < height; ++y) {
        const int y0 = rows.first[y];
        const double fy = rows.fractions[y];
        const uchar* row0 = constScanLine(y0);
        const uchar* row1 = y0 < srcHeight - 1 ? constScanLine(y0 + 1) : nullptr;
        // The lower row the same way.
        const uchar* below = row1 && fy != 0.0 ? row1 : row0;
        uchar* line = pixels + y * stride;
        for (int x = 0; x < width; ++x) {
            const int x0 = columns.first[x];
            const int x1 = rightColumn[x];
            const uchar c = steadyClass[row0[x0]];
            const int differing = (steadyClass[row0[x1]] ^ c) | (steadyClass[below[x0]] ^ c) | (steadyClass[below[x1]] ^ c);
            if (c != unsteady && differing == 0) {
                line[x] = c;
                continue;
            }
            const std::array<int, 2> v = interpolate<2>(
                neighbourhood(row0, row1, x0, x0 < srcWidth - 1, columns.fractions[x], fy), table, false);
            line[x] = static_cast<uchar>(luminanceClass(v[0], v[1], alphaThreshold, lumaThresholds));
        }
    }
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
