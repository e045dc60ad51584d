#ifndef TINDREL_CORE_RESAMPLER_H
#define TINDREL_CORE_RESAMPLER_H

#include <QImage>
#include <QVector>

class Bitmap;
class Filter;
class Palette;

// Scales a palette-indexed bitmap with a convolution kernel in two separable passes (rows, then
// columns) and yields straight-alpha ARGB values. One resampler serves one scaling call.
class Resampler
{
public:
    // Contributions of the source pixels to each destination pixel along one axis: the slots of
    // destination pixel i start at i * stride, counts[i] of them are in use.
    struct AxisTable
    {
        int stride = 0;
        QVector<int> counts;
        QVector<int> indices;
        QVector<float> weights;
    };

    explicit Resampler(Filter* filter);

    // width x height ARGB values of the source scaled to that size, row-major.
    QVector<QRgb> filter(const Bitmap& src, const Palette& palette, int width, int height);

    AxisTable computeContributions(int srcSize, int dstSize, float scale) const;
    // Source rows to srcHeight x dstWidth intermediate values.
    void filterHorizontally(const QImage& indexedSource, QVector<QRgb>& work, const QVector<QRgb>& colours) const;
    // Intermediate values to dstWidth x dstHeight.
    void filterVertically(const QVector<QRgb>& work, QVector<QRgb>& out) const;

private:
    int srcWidth = 0;
    int srcHeight = 0;
    int dstWidth = 0;
    int dstHeight = 0;
    Filter* kernel;
    AxisTable horizontal;
    AxisTable vertical;
};

#endif
