// The scalings and colour reductions of Bitmap.

#include "core/bitmap.h"

#include "core/bitmappalettepair.h"
#include "core/colorquantizer.h"
#include "core/filters.h"
#include "core/palette.h"
#include "core/resampler.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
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

// The columns of corner-aligned bilinear sampling: the positions, the right neighbour of every
// target column (the pixel itself where that one carries no weight: at a fraction of 0, or at the
// right edge), and the first target column whose right neighbour lies at or beyond a source column.
struct SampleColumns
{
    SampleColumns(int sourceWidth, int width)
        : positions(samplePositions(sourceWidth, width)), right(width), firstReaching(sourceWidth + 1)
    {
        for (int x = 0; x < width; ++x) {
            const int x0 = positions.first[x];
            right[x] = x0 < sourceWidth - 1 && positions.fractions[x] != 0.0 ? x0 + 1 : x0;
        }
        for (int x = 0, sourceColumn = 0; sourceColumn <= sourceWidth; ++sourceColumn) {
            while (x < width && right[x] < sourceColumn) {
                ++x;
            }
            firstReaching[sourceColumn] = x;
        }
    }

    SamplePositions positions;
    std::vector<int> right;
    std::vector<int> firstReaching;
};

// Much of a caption lies in wide areas of one value. Where both rows (row0 and the lower one that
// carries weight, else row0 again) keep the value row0[x0] for eight pixels and more from x0, the
// first target column whose neighbours leave that area; else 0.
inline int areaEnd(const uchar* row0, const uchar* below, int x0, int sourceWidth, const int* firstReaching)
{
    const quint64 pattern = 0x0101010101010101ull * row0[x0];
    if (x0 + 8 > sourceWidth || qFromUnaligned<quint64>(row0 + x0) != pattern ||
        qFromUnaligned<quint64>(below + x0) != pattern) {
        return 0;
    }
    return firstReaching[x0 + std::min(equalRunLength(row0, x0, sourceWidth), equalRunLength(below, x0, sourceWidth))];
}

// One target row of corner-aligned bilinear sampling: its source rows (the upper one, the lower one,
// null at the bottom edge, and the lower one where it carries weight, else the upper one again) and
// the columns. Plain pointers, handed over by value: the compiler must assume that a store of a
// pixel changes a container's own fields, and would read them again for every pixel.
struct TargetRow
{
    const uchar* row0;
    const uchar* row1;
    const uchar* below;
    double fy;
    const int* firstColumn;
    const int* rightColumn;
    const int* firstReaching;
    const double* fractions;
};

// Calls sampleRow(y, row) for every row y of the sampling of source at width x height.
template <typename SampleRow>
void forEachTargetRow(const Bitmap& source, int width, int height, SampleRow sampleRow)
{
    const SampleColumns columns(source.width(), width);
    const SamplePositions rows = samplePositions(source.height(), height);
    TargetRow row;
    row.firstColumn = columns.positions.first.constData();
    row.rightColumn = columns.right.data();
    row.firstReaching = columns.firstReaching.data();
    row.fractions = columns.positions.fractions.constData();
    for (int y = 0; y < height; ++y) {
        const int y0 = rows.first[y];
        row.fy = rows.fractions[y];
        row.row0 = source.constScanLine(y0);
        row.row1 = y0 < source.height() - 1 ? source.constScanLine(y0 + 1) : nullptr;
        row.below = row.row1 && row.fy != 0.0 ? row.row1 : row.row0;
        sampleRow(y, row);
    }
}

// The N interpolated quantities of the neighbours K with their pixel values and weights, rounded half
// up or truncated. A quantity that every neighbour carrying weight holds alike is taken as it is:
// the weights add up to 1 only in exact arithmetic, and a flat area must not lose a level to
// truncation. The neighbours are written out (K = 0, 1, ...) rather than looped over, and the
// choices are made without branches: which way they go depends on the image.
template <int N, size_t... K>
std::array<int, N> interpolate(const std::array<int, sizeof...(K)>& indices,
                               const std::array<double, sizeof...(K)>& weights, const ChannelTable<N>& table,
                               bool roundHalfUp, std::index_sequence<K...>)
{
    const std::array<bool, sizeof...(K)> carries = {(weights[K] != 0.0)...};
    const std::array<const std::array<int, N>*, sizeof...(K)> values = {&table[indices[K]]...};
    std::array<int, N> result;
    for (int c = 0; c < N; ++c) {
        // The first neighbour always carries weight (fx and fy stay below 1).
        const int first = (*values[0])[c];
        const bool flat = ((!carries[K] | ((*values[K])[c] == first)) & ...);
        double sum = 0.0;
        ((sum += weights[K] * (*values[K])[c]), ...);
        const int mixed = static_cast<int>(roundHalfUp ? sum + 0.5 : sum);
        result[c] = flat ? first : mixed;
    }
    return result;
}

// The interpolated quantities at the target pixel whose top left neighbour is row0[x0], with the
// fractions fx and fy toward its right and lower neighbours; row1 is the lower row, null at the
// bottom edge, and hasRight is false at the right edge.
template <int N>
std::array<int, N> mix(const ChannelTable<N>& table, const uchar* row0, const uchar* row1, int x0, bool hasRight,
                       double fx, double fy, bool roundHalfUp)
{
    if (hasRight && row1) {
        return interpolate<N>({row0[x0], row0[x0 + 1], row1[x0], row1[x0 + 1]},
                              {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy}, table, roundHalfUp,
                              std::make_index_sequence<4>());
    }
    if (hasRight) {
        return interpolate<N>({row0[x0], row0[x0 + 1]}, {(1 - fx) * (1 - fy), fx * (1 - fy)}, table, roundHalfUp,
                              std::make_index_sequence<2>());
    }
    if (row1) {
        return interpolate<N>({row0[x0], row1[x0]}, {(1 - fx) * (1 - fy), (1 - fx) * fy}, table, roundHalfUp,
                              std::make_index_sequence<2>());
    }
    return interpolate<N>({row0[x0]}, {(1 - fx) * (1 - fy)}, table, roundHalfUp, std::make_index_sequence<1>());
}

// Corner-aligned bilinear sampling of src at width x height: count target pixels from (x, y) on
// whose neighbours all have one pixel value go to storeEntries(x, y, value, count), any other to
// store(x, y, values) with its N interpolated quantities.
template <int N, typename StoreEntries, typename Store>
void sampleBilinear(const Bitmap& src, int width, int height, const ChannelTable<N>& table, bool roundHalfUp,
                    StoreEntries storeEntries, Store store)
{
    const int srcWidth = src.width();
    if (src.isNull() || width <= 0 || height <= 0) {
        return;
    }
    forEachTargetRow(src, width, height, [&](int y, TargetRow r) {
        for (int x = 0; x < width;) {
            const int x0 = r.firstColumn[x];
            const int x1 = r.rightColumn[x];
            const int value = r.row0[x0];
            const int end = areaEnd(r.row0, r.below, x0, srcWidth, r.firstReaching);
            if (end > x) {
                storeEntries(x, y, value, end - x);
                x = end;
                continue;
            }
            if (r.row0[x1] == value && r.below[x0] == value && r.below[x1] == value) {
                storeEntries(x, y, value, 1);
            } else {
                store(x, y, mix<N>(table, r.row0, r.row1, x0, x0 < srcWidth - 1, r.fractions[x], r.fy, roundHalfUp));
            }
            ++x;
        }
    });
}

// The first palette entry at the smallest squared ARGB distance from a colour, remembering the
// colours already looked up: a scaled caption has few colours, each on many pixels.
class NearestEntry
{
public:
    explicit NearestEntry(const Palette& palette)
    {
        // An entry whose colour an earlier entry has never wins, since the first of equally near
        // entries does: a caption palette of 256 entries has few colours of its own.
        QSet<QRgb> seen;
        for (int i = 0; i < palette.size(); ++i) {
            const QRgb e = palette.argb(i);
            if (seen.contains(e)) {
                continue;
            }
            seen.insert(e);
            entries.push_back({i, qAlpha(e), qRed(e), qGreen(e), qBlue(e)});
        }
    }

    int operator()(QRgb c)
    {
        // An open-addressing table of the colours looked up, at most half full.
        size_t slot = slotOf(c);
        while (remembered[slot].index >= 0) {
            if (remembered[slot].colour == c) {
                return remembered[slot].index;
            }
            slot = (slot + 1) & (remembered.size() - 1);
        }
        const int index = search(c);
        remembered[slot] = {c, index};
        if (++rememberedCount * 2 > remembered.size()) {
            grow();
        }
        return index;
    }

private:
    struct Remembered
    {
        QRgb colour = 0;
        int index = -1;  // -1: an empty slot
    };

    // The top bits of the colour times the golden ratio (Fibonacci hashing).
    size_t slotOf(QRgb c) const { return (quint32(c) * 2654435769u) >> slotShift; }

    void grow()
    {
        std::vector<Remembered> old(2 * remembered.size());
        old.swap(remembered);
        --slotShift;
        for (const Remembered& r : old) {
            if (r.index >= 0) {
                size_t slot = slotOf(r.colour);
                while (remembered[slot].index >= 0) {
                    slot = (slot + 1) & (remembered.size() - 1);
                }
                remembered[slot] = r;
            }
        }
    }

    struct Entry
    {
        int index;
        int alpha;
        int red;
        int green;
        int blue;
    };

    int search(QRgb c) const
    {
        const int ca = qAlpha(c);
        const int cr = qRed(c);
        const int cg = qGreen(c);
        const int cb = qBlue(c);
        // No entry is chosen beyond this distance (an empty palette gives entry 0); an exact match
        // ends the search.
        int best = 16777215;
        int bestIndex = 0;
        for (const Entry& e : entries) {
            const int da = ca - e.alpha;
            const int dr = cr - e.red;
            const int dg = cg - e.green;
            const int db = cb - e.blue;
            const int distance = da * da + dr * dr + dg * dg + db * db;
            if (distance < best) {
                best = distance;
                bestIndex = e.index;
                if (distance == 0) {
                    break;
                }
            }
        }
        return bestIndex;
    }

    std::vector<Entry> entries;
    std::vector<Remembered> remembered = std::vector<Remembered>(1024);
    int slotShift = 32 - 10;
    size_t rememberedCount = 0;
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
    const ChannelTable<4> table = argbChannels(palette);
    NearestEntry nearest(palette);
    // Transparent black goes to the palette's most transparent entry until the first other colour,
    // from then on to its nearest entry like every colour.
    const int firstTransparent = palette.mostTransparentIndex();
    bool onlyTransparentSoFar = true;
    QRgb lastColour = 0;
    int lastIndex = firstTransparent;
    const auto indexOf = [&](QRgb c) {
        if (c == 0 && onlyTransparentSoFar) {
            return firstTransparent;
        }
        onlyTransparentSoFar = false;
        if (c != lastColour || lastIndex < 0) {
            lastColour = c;
            lastIndex = nearest(c);
        }
        return lastIndex;
    };
    // The colour and, once known, the index of every pixel value inside an area of one value.
    std::array<QRgb, 256> entryColour;
    std::array<int, 256> entryIndex;
    for (int i = 0; i < 256; ++i) {
        const std::array<int, 4>& v = table[i];
        entryColour[i] = qRgba(v[1], v[2], v[3], v[0]);
        entryIndex[i] = -1;
    }
    sampleBilinear<4>(
        *this, width, height, table, true,
        [&](int x, int y, int value, int count) {
            const QRgb c = entryColour[value];
            int index = firstTransparent;
            if (c != 0 || !onlyTransparentSoFar) {
                int& known = entryIndex[value];
                if (known < 0) {
                    known = indexOf(c);
                }
                onlyTransparentSoFar = false;
                index = known;
            }
            fillBytes(pixels + y * stride + x, index, count);
        },
        [&](int x, int y, const std::array<int, 4>& v) {
            pixels[y * stride + x] = static_cast<uchar>(indexOf(qRgba(v[1], v[2], v[3], v[0])));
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
    const ChannelTable<4> table = argbChannels(palette);
    const auto store = [&](int x, int y, const std::array<int, 4>& v) {
        reinterpret_cast<QRgb*>(pixels + y * stride)[x] = qRgba(v[1], v[2], v[3], v[0]);
    };
    sampleBilinear<4>(
        *this, width, height, table, false,
        [&](int x, int y, int value, int count) {
            std::fill_n(reinterpret_cast<QRgb*>(pixels + y * stride) + x, count,
                        qRgba(table[value][1], table[value][2], table[value][3], table[value][0]));
        },
        store);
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

    // The class of each value where all neighbours have it, and of each luma of a visible mixture.
    std::array<uchar, 256> uniformClass;
    std::array<uchar, 256> visibleClass;
    for (int i = 0; i < 256; ++i) {
        uniformClass[i] = static_cast<uchar>(luminanceClass(table[i][0], table[i][1], alphaThreshold, lumaThresholds));
        visibleClass[i] = static_cast<uchar>(luminanceClass(qMax(alphaThreshold, 0), i, alphaThreshold, lumaThresholds));
    }
    uchar* pixels = result.scanLine(0);
    const int stride = result.bytesPerLine();
    forEachTargetRow(*this, width, height, [&](int y, TargetRow r) {
        uchar* line = pixels + y * stride;
        for (int x = 0; x < width;) {
            const int x0 = r.firstColumn[x];
            const int x1 = r.rightColumn[x];
            const uchar value = r.row0[x0];
            const int end = areaEnd(r.row0, r.below, x0, srcWidth, r.firstReaching);
            if (end > x) {
                fillBytes(line + x, uniformClass[value], end - x);
                x = end;
                continue;
            }
            const uchar c = steadyClass[value];
            const int differing =
                (steadyClass[r.row0[x1]] ^ c) | (steadyClass[r.below[x0]] ^ c) | (steadyClass[r.below[x1]] ^ c);
            if (c != unsteady && differing == 0) {
                line[x] = c;
            } else {
                // A mixture of values in 0..255 stays in 0..255.
                const std::array<int, 2> v =
                    mix<2>(table, r.row0, r.row1, x0, x0 < srcWidth - 1, r.fractions[x], r.fy, false);
                line[x] = v[0] < alphaThreshold ? 0 : visibleClass[v[1]];
            }
            ++x;
        }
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
