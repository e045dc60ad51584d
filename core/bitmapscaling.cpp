// The scalings and colour reductions of Bitmap.

#include "core/bitmap.h"

#include "core/bitmappalettepair.h"
#include "core/colorquantizer.h"
#include "core/filters.h"
#include "core/palette.h"
#include "core/resampler.h"

#include <QHash>
#include <QSet>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// The alpha and luma of every pixel value, the quantities of its luminance class; values without a
// palette entry are transparent black.
using AlphaLumaTable = std::array<std::array<int, 2>, 256>;

AlphaLumaTable alphaLumaChannels(const Palette& palette)
{
    AlphaLumaTable table;
    table.fill({0, 16});
    const int entries = qMin(palette.size(), 256);
    const uchar* luma = palette.yData();
    for (int i = 0; i < entries; ++i) {
        table[i] = {palette.alpha(i), luma[i]};
    }
    return table;
}

// The quantities of every pixel value as doubles, the form in which mixing reads them, two at a time.
template <int N>
struct alignas(16) MixChannels
{
    double values[N];
};

template <int N>
using MixTable = std::array<MixChannels<N>, 256>;

MixTable<2> alphaLumaMixTable(const AlphaLumaTable& channels)
{
    MixTable<2> table;
    for (int i = 0; i < 256; ++i) {
        table[i] = {{double(channels[i][0]), double(channels[i][1])}};
    }
    return table;
}

// The colour of every pixel value.
std::array<QRgb, 256> entryColours(const Palette& palette)
{
    std::array<QRgb, 256> colours{};
    std::copy_n(palette.colors().constData(), qMin(palette.size(), 256), colours.begin());
    return colours;
}

// Blue, green, red and alpha: a QRgb's bytes from the lowest.
MixTable<4> argbMixTable(const Palette& palette)
{
    MixTable<4> table{};
    const int entries = qMin(palette.size(), 256);
    for (int i = 0; i < entries; ++i) {
        const QRgb c = palette.argb(i);
        table[i] = {{double(qBlue(c)), double(qGreen(c)), double(qRed(c)), double(qAlpha(c))}};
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

// The columns of corner-aligned bilinear sampling: the first neighbour of every target column, its
// right neighbour (the pixel itself where that one carries no weight: at a fraction of 0, or at the
// right edge), the weights of the two (1 - fraction, and the fraction or 0 at the right edge), and
// the first target column whose right neighbour lies at or beyond a source column.
struct SampleColumns
{
    SampleColumns(int sourceWidth, int width) : right(width), weights(2 * width), firstReaching(sourceWidth + 1)
    {
        const SamplePositions positions = samplePositions(sourceWidth, width);
        first = positions.first;
        for (int x = 0; x < width; ++x) {
            const int x0 = positions.first[x];
            const double fx = positions.fractions[x];
            const bool hasRight = x0 < sourceWidth - 1;
            right[x] = hasRight && fx != 0.0 ? x0 + 1 : x0;
            weights[2 * x] = 1 - fx;
            weights[2 * x + 1] = hasRight ? fx : 0.0;
        }
        for (int x = 0, sourceColumn = 0; sourceColumn <= sourceWidth; ++sourceColumn) {
            while (x < width && right[x] < sourceColumn) {
                ++x;
            }
            firstReaching[sourceColumn] = x;
        }
    }

    QVector<int> first;
    std::vector<int> right;
    std::vector<double> weights;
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

// One target row of corner-aligned bilinear sampling: its source rows (the upper one, and the lower
// one where it carries weight, else the upper one again), their weights (1 - fraction, and the
// fraction or 0 at the bottom edge) and the columns. Plain pointers, handed over by value: the
// compiler must assume that a store of a pixel changes a container's own fields, and would read them
// again for every pixel.
struct TargetRow
{
    const uchar* row0;
    const uchar* below;
    double aboveWeight;
    double belowWeight;
    const int* firstColumn;
    const int* rightColumn;
    const int* firstReaching;
    const double* columnWeights;
};

// Calls sampleRow(y, row) for every row y of the sampling of source at width x height.
template <typename SampleRow>
void forEachTargetRow(const Bitmap& source, int width, int height, SampleRow sampleRow)
{
    const SampleColumns columns(source.width(), width);
    const SamplePositions rows = samplePositions(source.height(), height);
    TargetRow row;
    row.firstColumn = columns.first.constData();
    row.rightColumn = columns.right.data();
    row.firstReaching = columns.firstReaching.data();
    row.columnWeights = columns.weights.data();
    for (int y = 0; y < height; ++y) {
        const int y0 = rows.first[y];
        const double fy = rows.fractions[y];
        const bool hasBelow = y0 < source.height() - 1;
        row.aboveWeight = 1 - fy;
        row.belowWeight = hasBelow ? fy : 0.0;
        row.row0 = source.constScanLine(y0);
        row.below = hasBelow && fy != 0.0 ? source.constScanLine(y0 + 1) : row.row0;
        sampleRow(y, row);
    }
}

// Two doubles side by side: bilinear mixing works on two quantities at once, in SSE2 registers
// where the target has them (every x86-64 one), else as plain doubles. Either way each lane sees
// exactly the operations of scalar code, in the same order, so the results are the same.
#if defined(__SSE2__) || defined(_M_X64)
struct DoublePair
{
    __m128d lanes;
};

// Lanes of all one bits where a condition holds.
struct PairMask
{
    __m128d lanes;
};

inline DoublePair loadPair(const double* values) { return {_mm_load_pd(values)}; }
inline DoublePair splat(double value) { return {_mm_set1_pd(value)}; }
inline DoublePair operator+(DoublePair a, DoublePair b) { return {_mm_add_pd(a.lanes, b.lanes)}; }
inline DoublePair operator*(DoublePair a, DoublePair b) { return {_mm_mul_pd(a.lanes, b.lanes)}; }
inline PairMask operator==(DoublePair a, DoublePair b) { return {_mm_cmpeq_pd(a.lanes, b.lanes)}; }
inline PairMask operator|(PairMask a, PairMask b) { return {_mm_or_pd(a.lanes, b.lanes)}; }
inline PairMask operator&(PairMask a, PairMask b) { return {_mm_and_pd(a.lanes, b.lanes)}; }
inline DoublePair select(PairMask mask, DoublePair a, DoublePair b)
{
    return {_mm_or_pd(_mm_and_pd(mask.lanes, a.lanes), _mm_andnot_pd(mask.lanes, b.lanes))};
}
inline std::array<int, 2> truncated(DoublePair a)
{
    const __m128i values = _mm_cvttpd_epi32(a.lanes);
    return {_mm_cvtsi128_si32(values), _mm_cvtsi128_si32(_mm_srli_si128(values, 4))};
}
// The colour of truncated blue and green, and red and alpha, each cut to 8 bits as qRgba does.
inline QRgb truncatedColour(DoublePair blueGreen, DoublePair redAlpha)
{
    const __m128i channels = _mm_and_si128(
        _mm_unpacklo_epi64(_mm_cvttpd_epi32(blueGreen.lanes), _mm_cvttpd_epi32(redAlpha.lanes)), _mm_set1_epi32(0xff));
    const __m128i words = _mm_packs_epi32(channels, channels);
    return static_cast<QRgb>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}
#else
struct DoublePair
{
    double lanes[2];
};

struct PairMask
{
    bool lanes[2];
};

inline DoublePair loadPair(const double* values) { return {{values[0], values[1]}}; }
inline DoublePair splat(double value) { return {{value, value}}; }
inline DoublePair operator+(DoublePair a, DoublePair b) { return {{a.lanes[0] + b.lanes[0], a.lanes[1] + b.lanes[1]}}; }
inline DoublePair operator*(DoublePair a, DoublePair b) { return {{a.lanes[0] * b.lanes[0], a.lanes[1] * b.lanes[1]}}; }
inline PairMask operator==(DoublePair a, DoublePair b)
{
    return {{a.lanes[0] == b.lanes[0], a.lanes[1] == b.lanes[1]}};
}
inline PairMask operator|(PairMask a, PairMask b) { return {{a.lanes[0] || b.lanes[0], a.lanes[1] || b.lanes[1]}}; }
inline PairMask operator&(PairMask a, PairMask b) { return {{a.lanes[0] && b.lanes[0], a.lanes[1] && b.lanes[1]}}; }
inline DoublePair select(PairMask mask, DoublePair a, DoublePair b)
{
    return {{mask.lanes[0] ? a.lanes[0] : b.lanes[0], mask.lanes[1] ? a.lanes[1] : b.lanes[1]}};
}
inline std::array<int, 2> truncated(DoublePair a)
{
    return {static_cast<int>(a.lanes[0]), static_cast<int>(a.lanes[1])};
}
inline QRgb truncatedColour(DoublePair blueGreen, DoublePair redAlpha)
{
    const std::array<int, 2> bg = truncated(blueGreen);
    const std::array<int, 2> ra = truncated(redAlpha);
    return qRgba(ra[0], bg[1], bg[0], ra[1]);
}
#endif

// The interpolated quantities at target column x of row r, in pairs: the four neighbours mixed with
// their weights, rounded half up or not yet truncated. A neighbour of weight 0 (at a fraction of 0, or
// beyond an edge) adds nothing to the sum and is left out of the next rule: a quantity that every
// neighbour carrying weight holds alike is taken as it is, since the weights add up to 1 only in exact
// arithmetic and a flat area must not lose a level to truncation. The choices are made without
// branches: which way they go depends on the image.
template <int N>
Q_ALWAYS_INLINE std::array<DoublePair, N / 2> mix(const MixTable<N>& table, const TargetRow& r, int x,
                                                  bool roundHalfUp)
{
    const int x0 = r.firstColumn[x];
    const int x1 = r.rightColumn[x];
    const double leftWeight = r.columnWeights[2 * x];
    const double rightWeight = r.columnWeights[2 * x + 1];
    const DoublePair zero = splat(0.0);
    const DoublePair w0 = splat(leftWeight * r.aboveWeight);
    const DoublePair w1 = splat(rightWeight * r.aboveWeight);
    const DoublePair w2 = splat(leftWeight * r.belowWeight);
    const DoublePair w3 = splat(rightWeight * r.belowWeight);
    // The first neighbour always carries weight (the fractions stay below 1).
    const PairMask unweighted1 = w1 == zero;
    const PairMask unweighted2 = w2 == zero;
    const PairMask unweighted3 = w3 == zero;
    const double* v0 = table[r.row0[x0]].values;
    const double* v1 = table[r.row0[x1]].values;
    const double* v2 = table[r.below[x0]].values;
    const double* v3 = table[r.below[x1]].values;
    const auto mixPair = [&](int c) {
        const DoublePair first = loadPair(v0 + c);
        const DoublePair second = loadPair(v1 + c);
        const DoublePair third = loadPair(v2 + c);
        const DoublePair fourth = loadPair(v3 + c);
        const PairMask flat =
            (unweighted1 | (second == first)) & (unweighted2 | (third == first)) & (unweighted3 | (fourth == first));
        const DoublePair sum = zero + w0 * first + w1 * second + w2 * third + w3 * fourth;
        return select(flat, first, roundHalfUp ? sum + splat(0.5) : sum);
    };
    static_assert(N == 2 || N == 4, "one or two pairs of quantities");
    if constexpr (N == 2) {
        return {mixPair(0)};
    } else {
        return {mixPair(0), mixPair(2)};
    }
}

// Corner-aligned bilinear sampling of src at width x height: count target pixels from (x, y) on
// whose neighbours all have one pixel value go to storeEntries(x, y, value, count), any other to
// store(x, y, colour) with its interpolated colour.
template <typename StoreEntries, typename Store>
void sampleBilinear(const Bitmap& src, int width, int height, const MixTable<4>& table, bool roundHalfUp,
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
            if (r.row0[x1] != value || r.below[x0] != value || r.below[x1] != value) {
                const std::array<DoublePair, 2> mixed = mix<4>(table, r, x, roundHalfUp);
                store(x, y, truncatedColour(mixed[0], mixed[1]));
                ++x;
                continue;
            }
            const int end = areaEnd(r.row0, r.below, x0, srcWidth, r.firstReaching);
            if (end > x) {
                storeEntries(x, y, value, end - x);
                x = end;
            } else {
                storeEntries(x, y, value, 1);
                ++x;
            }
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

    // Inline: most colours are found in the table of those looked up.
    Q_ALWAYS_INLINE int operator()(QRgb c)
    {
        // An open-addressing table of the colours looked up, at most half full.
        size_t slot = slotOf(c);
        while (remembered[slot].index >= 0) {
            if (remembered[slot].colour == c) {
                return remembered[slot].index;
            }
            slot = (slot + 1) & (remembered.size() - 1);
        }
        return remember(c, slot);
    }

private:
    Q_NEVER_INLINE int remember(QRgb c, size_t slot)
    {
        const int index = search(c);
        remembered[slot] = {c, index};
        if (++rememberedCount * 2 > remembered.size()) {
            grow();
        }
        return index;
    }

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
    NearestEntry nearest(palette);
    // Transparent black goes to the palette's most transparent entry until the first other colour,
    // from then on to its nearest entry like every colour.
    const int firstTransparent = palette.mostTransparentIndex();
    bool onlyTransparentSoFar = true;
    const auto indexOf = [&](QRgb c) {
        if (c == 0 && onlyTransparentSoFar) {
            return firstTransparent;
        }
        onlyTransparentSoFar = false;
        return nearest(c);
    };
    // The colour and, once known, the index of every pixel value inside an area of one value.
    const std::array<QRgb, 256> entryColour = entryColours(palette);
    std::array<int, 256> entryIndex;
    entryIndex.fill(-1);
    sampleBilinear(
        *this, width, height, argbMixTable(palette), true,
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
        [&](int x, int y, QRgb c) { pixels[y * stride + x] = static_cast<uchar>(indexOf(c)); });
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
    const std::array<QRgb, 256> entryColour = entryColours(palette);
    sampleBilinear(
        *this, width, height, argbMixTable(palette), false,
        [&](int x, int y, int value, int count) {
            std::fill_n(reinterpret_cast<QRgb*>(pixels + y * stride) + x, count, entryColour[value]);
        },
        [&](int x, int y, QRgb c) { reinterpret_cast<QRgb*>(pixels + y * stride)[x] = c; });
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
    const AlphaLumaTable table = alphaLumaChannels(palette);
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
    const MixTable<2> mixChannels = alphaLumaMixTable(table);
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
                const std::array<int, 2> v = truncated(mix<2>(mixChannels, r, x, false)[0]);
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
    const AlphaLumaTable entries = alphaLumaChannels(palette);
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
