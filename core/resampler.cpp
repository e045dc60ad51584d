#include "core/resampler.h"

#include "core/bitmap.h"
#include "core/filters.h"
#include "core/palette.h"

#include <algorithm>
#include <cmath>

namespace {

// Corner-aligned factor: the first and last destination pixels sit on the first and last source
// pixels. An axis of one pixel has no such alignment; it falls back to the plain size ratio.
float axisScale(int srcSize, int dstSize)
{
    if (srcSize > 1 && dstSize > 1) {
        return static_cast<float>(dstSize - 1) / static_cast<float>(srcSize - 1);
    }
    return static_cast<float>(dstSize) / static_cast<float>(srcSize);
}

// A channel's sum as a byte: truncated toward zero and clamped, unless every weighted slot held the
// same value of that channel (its bits in differing are 0): then that value. The normalised weights
// add up to 1 only in exact arithmetic, and a flat channel must not lose a level to truncation.
int channelToByte(float sum, QRgb differing, QRgb common, int shift)
{
    if (((differing >> shift) & 0xff) == 0) {
        return static_cast<int>((common >> shift) & 0xff);
    }
    const int value = static_cast<int>(sum);
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

// The slots of a table that carry weight, packed: destination i owns taps first[i] to first[i + 1] - 1.
// Slots of weight 0 add nothing to any sum and their pixels need not be read.
struct Taps
{
    QVector<int> first;
    QVector<int> index;
    QVector<float> weight;
};

Taps weightedTaps(const Resampler::AxisTable& table)
{
    Taps taps;
    const int destinations = table.counts.size();
    taps.first.reserve(destinations + 1);
    taps.index.reserve(table.indices.size());
    taps.weight.reserve(table.weights.size());
    for (int i = 0; i < destinations; ++i) {
        taps.first.append(taps.index.size());
        for (int k = i * table.stride; k < i * table.stride + table.counts[i]; ++k) {
            if (table.weights[k] != 0.0f) {
                taps.index.append(table.indices[k]);
                taps.weight.append(table.weights[k]);
            }
        }
    }
    taps.first.append(taps.index.size());
    return taps;
}

// One destination value from taps b to e - 1: the four channel sums in tap order. colour(n) gives the
// colour of source position n, channels(n) its A, R, G and B as floats.
template <typename Colour, typename Channels>
QRgb convolve(const Taps& taps, int b, int e, Colour colour, Channels channels)
{
    const int* index = taps.index.constData();
    const float* weight = taps.weight.constData();
    const QRgb common = colour(index[b]);
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    QRgb differing = 0;
    for (int k = b; k < e; ++k) {
        const float w = weight[k];
        const float* v = channels(index[k]);
        for (int c = 0; c < 4; ++c) {
            sums[c] += w * v[c];
        }
        differing |= colour(index[k]) ^ common;
    }
    return static_cast<QRgb>(channelToByte(sums[0], differing, common, 24)) << 24 |
           static_cast<QRgb>(channelToByte(sums[1], differing, common, 16)) << 16 |
           static_cast<QRgb>(channelToByte(sums[2], differing, common, 8)) << 8 |
           static_cast<QRgb>(channelToByte(sums[3], differing, common, 0));
}

void toChannels(QRgb c, float* v)
{
    v[0] = static_cast<float>(qAlpha(c));
    v[1] = static_cast<float>(qRed(c));
    v[2] = static_cast<float>(qGreen(c));
    v[3] = static_cast<float>(qBlue(c));
}

}  // namespace

Resampler::Resampler(Filter* filter) : kernel(filter) {}

QVector<QRgb> Resampler::filter(const Bitmap& src, const Palette& palette, int width, int height)
{
    srcWidth = src.width();
    srcHeight = src.height();
    dstWidth = width;
    dstHeight = height;
    if (dstWidth <= 0 || dstHeight <= 0) {
        return QVector<QRgb>();
    }
    if (srcWidth <= 0 || srcHeight <= 0) {
        return QVector<QRgb>(dstWidth * dstHeight, 0);  // nothing to sample: transparent
    }
    horizontal = computeContributions(srcWidth, dstWidth, axisScale(srcWidth, dstWidth));
    vertical = computeContributions(srcHeight, dstHeight, axisScale(srcHeight, dstHeight));

    QVector<QRgb> work(srcHeight * dstWidth);
    filterHorizontally(src.toImage(palette), work, palette.colors());
    QVector<QRgb> out(dstWidth * dstHeight);
    filterVertically(work, out);
    return out;
}

Resampler::AxisTable Resampler::computeContributions(int srcSize, int dstSize, float scale) const
{
    const float radius = kernel->radius();
    const bool reducing = scale < 1.0f;
    float width = radius;
    float fscale = 1.0f;
    int estimate = static_cast<int>(2.0f * radius + 1.0f);
    if (reducing) {
        width = radius / scale;
        fscale = radius / std::ceil(width);
        estimate = static_cast<int>(2.0f * width + 2.0f);
    }

    // The slots are gathered first and the stride is taken from what they need: at strong reductions
    // float rounding at the ends of the support can give a pixel one slot more than the estimate.
    AxisTable table;
    table.counts.fill(0, dstSize);
    QVector<int> indices;
    QVector<float> weights;
    indices.reserve(dstSize * estimate);
    weights.reserve(dstSize * estimate);
    int* counts = table.counts.data();
    int maxCount = 0;
    for (int i = 0; i < dstSize; ++i) {
        const float center = static_cast<float>(i) / scale;
        const int left = static_cast<int>(std::floor(center - width));
        const int right = static_cast<int>(std::ceil(center + width));
        for (int j = left; j <= right; ++j) {
            const float distance = center - static_cast<float>(j);
            float w = kernel->weight(reducing ? distance * fscale : distance);
            if (w == 0.0f) {
                continue;
            }
            // Mirror into the source: about pixel 0 on the left, about the border on the right.
            int n = j < 0 ? -j : (j >= srcSize ? 2 * srcSize - j - 1 : j);
            if (n < 0 || n >= srcSize) {
                // Still outside: the slot stays, without weight and on a readable pixel.
                w = 0.0f;
                n = 0;
            }
            indices.append(n);
            weights.append(w);
            ++counts[i];
        }
        maxCount = std::max(maxCount, counts[i]);
    }

    table.stride = std::max(estimate, maxCount);
    table.indices.fill(0, dstSize * table.stride);
    table.weights.fill(0.0f, dstSize * table.stride);
    const int* gatheredIndex = indices.constData();
    const float* gatheredWeight = weights.constData();
    for (int i = 0; i < dstSize; ++i) {
        int* slotIndex = table.indices.data() + i * table.stride;
        float* slotWeight = table.weights.data() + i * table.stride;
        float sum = 0.0f;
        for (int k = 0; k < counts[i]; ++k) {
            slotIndex[k] = gatheredIndex[k];
            slotWeight[k] = gatheredWeight[k];
            sum += gatheredWeight[k];
        }
        if (sum != 0.0f) {
            for (int k = 0; k < counts[i]; ++k) {
                slotWeight[k] /= sum;
            }
        }
        gatheredIndex += counts[i];
        gatheredWeight += counts[i];
    }
    return table;
}

void Resampler::filterHorizontally(const QImage& indexedSource, QVector<QRgb>& work,
                                   const QVector<QRgb>& colours) const
{
    const Taps taps = weightedTaps(horizontal);
    const int* first = taps.first.constData();
    const int* index = taps.index.constData();
    // Indices without a colour read as transparent black.
    QRgb table[256] = {};
    std::copy_n(colours.constBegin(), std::min(colours.size(), 256), table);
    float channels[256][4];
    for (int i = 0; i < 256; ++i) {
        toChannels(table[i], channels[i]);
    }
    for (int y = 0; y < srcHeight; ++y) {
        const uchar* row = indexedSource.constScanLine(y);
        QRgb* target = work.data() + y * dstWidth;
        for (int x = 0; x < dstWidth; ++x) {
            const int b = first[x];
            const int e = first[x + 1];
            if (b == e) {
                target[x] = 0;
                continue;
            }
            // Most of a caption is one flat colour: all taps on one index give that colour.
            const uchar common = row[index[b]];
            int k = b + 1;
            while (k < e && row[index[k]] == common) {
                ++k;
            }
            target[x] = k == e ? table[common]
                               : convolve(
                                     taps, b, e, [&](int n) { return table[row[n]]; },
                                     [&](int n) { return channels[row[n]]; });
        }
    }
}

void Resampler::filterVertically(const QVector<QRgb>& work, QVector<QRgb>& out) const
{
    const Taps taps = weightedTaps(vertical);
    const int* first = taps.first.constData();
    const int* index = taps.index.constData();
    // Row by row, so that neighbouring columns read neighbouring values.
    for (int y = 0; y < dstHeight; ++y) {
        const int b = first[y];
        const int e = first[y + 1];
        QRgb* target = out.data() + y * dstWidth;
        for (int x = 0; x < dstWidth; ++x) {
            if (b == e) {
                target[x] = 0;
                continue;
            }
            const QRgb* column = work.constData() + x;
            const QRgb common = column[index[b] * dstWidth];
            int k = b + 1;
            while (k < e && column[index[k] * dstWidth] == common) {
                ++k;
            }
            if (k == e) {
                target[x] = common;
                continue;
            }
            float v[4];
            target[x] = convolve(
                taps, b, e, [&](int n) { return column[n * dstWidth]; },
                [&](int n) {
                    toChannels(column[n * dstWidth], v);
                    return static_cast<const float*>(v);
                });
        }
    }
}
