#include "core/bitmap.h"
#include "core/filters.h"
#include "core/palette.h"
#include "core/resampler.h"

#include <QtTest>

#include <cmath>

class TestImagingResampler : public QObject
{
    Q_OBJECT

private slots:
    void reductionTable();
    void enlargementAtScaleOneKeepsItsStride();
    void mirroredBorders();
    void contributorTableHoldsEveryContributor();
    void strongReductionNeedsOneSlotMore();
    void channelsAreTruncatedAndClamped();
    void uniformImageStaysUniform();
    void degenerateSizes();
};

namespace {

float weightSum(const Resampler::AxisTable& table, int i)
{
    float sum = 0.0f;
    for (int k = 0; k < table.counts[i]; ++k) {
        sum += table.weights[i * table.stride + k];
    }
    return sum;
}

QVector<int> slotIndices(const Resampler::AxisTable& table, int i)
{
    QVector<int> indices;
    for (int k = 0; k < table.counts[i]; ++k) {
        indices.append(table.indices[i * table.stride + k]);
    }
    return indices;
}

}  // namespace

void TestImagingResampler::reductionTable()
{
    // 100 to 50 with a radius-2 kernel: width = 2 / scale, fscale = 2 / ceil(width) = 0.4, so the
    // support is |distance| < 5 source pixels.
    Resampler resampler(filterForIndex(2));
    const float scale = 49.0f / 99.0f;
    const Resampler::AxisTable table = resampler.computeContributions(100, 50, scale);
    QCOMPARE(table.stride, 10);
    QCOMPARE(table.counts.size(), 50);
    QCOMPARE(table.indices.size(), 500);
    QCOMPARE(table.counts[0], 9);
    // Destination 0 sits on source 0; the weights are the kernel at distance x 0.4, normalised.
    const Filter* bicubic = filterForIndex(2);
    float raw = 0.0f;
    for (int j = -4; j <= 4; ++j) {
        raw += bicubic->weight(j * 0.4f);
    }
    QVERIFY(std::fabs(table.weights[4] - bicubic->weight(0.0f) / raw) < 1e-6f);
    QVERIFY(std::fabs(table.weights[5] - bicubic->weight(-0.4f) / raw) < 1e-6f);
    for (int i = 0; i < 50; ++i) {
        QVERIFY(std::fabs(weightSum(table, i) - 1.0f) < 1e-5f);
    }
}

void TestImagingResampler::enlargementAtScaleOneKeepsItsStride()
{
    Resampler resampler(filterForIndex(2));
    const Resampler::AxisTable table = resampler.computeContributions(50, 50, 1.0f);
    QCOMPARE(table.stride, 5);
    // At scale 1 every destination pixel sits on its source pixel; bicubic is 0 at distance 1 and 2.
    for (int i = 0; i < 50; ++i) {
        QCOMPARE(table.counts[i], 1);
        QCOMPARE(table.indices[i * table.stride], i);
        QCOMPARE(table.weights[i * table.stride], 1.0f);
    }
}

void TestImagingResampler::mirroredBorders()
{
    Resampler resampler(filterForIndex(2));
    const Resampler::AxisTable table = resampler.computeContributions(100, 50, 49.0f / 99.0f);
    // Left: the mirror axis is pixel 0 itself.
    QCOMPARE(slotIndices(table, 0), (QVector<int>{4, 3, 2, 1, 0, 1, 2, 3, 4}));
    // Right: the mirror axis is the border, so the last pixel is used twice.
    const QVector<int> last = slotIndices(table, 49);
    QCOMPARE(last.count(99), 2);
    QCOMPARE(last.count(98), 2);
    for (int n : last) {
        QVERIFY(n >= 95 && n <= 99);
    }
}

void TestImagingResampler::contributorTableHoldsEveryContributor()
{
    // Every kernel, every source width onto the strongest reduction and the widest source onto every
    // target width: no pixel has more slots than the stride, every slot reads inside the source and
    // the weights are normalised. Run under the sanitizers, a slot past the table is caught.
    QVector<QPair<int, int>> pairs;
    for (int size = 8; size <= 1920; ++size) {
        pairs.append({size, 8});
        pairs.append({1920, size});
    }
    for (int index = 1; index <= 7; ++index) {
        Resampler resampler(filterForIndex(index));
        for (const QPair<int, int>& pair : pairs) {
            const int src = pair.first;
            const int dst = pair.second;
            const Resampler::AxisTable table =
                resampler.computeContributions(src, dst, static_cast<float>(dst - 1) / static_cast<float>(src - 1));
            QCOMPARE(table.counts.size(), dst);
            QCOMPARE(table.indices.size(), dst * table.stride);
            QCOMPARE(table.weights.size(), dst * table.stride);
            for (int i = 0; i < dst; ++i) {
                const int count = table.counts.at(i);
                const int* slotIndex = table.indices.constData() + i * table.stride;
                const float* slotWeight = table.weights.constData() + i * table.stride;
                bool inside = true;
                float sum = 0.0f;
                for (int k = 0; k < count; ++k) {
                    inside = inside && slotIndex[k] >= 0 && slotIndex[k] < src;
                    sum += slotWeight[k];
                }
                if (count > table.stride || !inside || std::fabs(sum - 1.0f) > 1e-4f) {
                    QFAIL(qPrintable(QString("kernel %1, %2 to %3, pixel %4: %5 slots, stride %6, weights %7")
                                         .arg(index).arg(src).arg(dst).arg(i).arg(count).arg(table.stride).arg(sum)));
                }
            }
        }
    }
}

void TestImagingResampler::strongReductionNeedsOneSlotMore()
{
    // Bicubic from 555 to 8: the estimate (int)(2 x width + 2) is 318, one pixel has 319 slots.
    Resampler resampler(filterForIndex(2));
    const float scale = 7.0f / 554.0f;
    QCOMPARE(static_cast<int>(2.0f * (2.0f / scale) + 2.0f), 318);
    const Resampler::AxisTable table = resampler.computeContributions(555, 8, scale);
    QCOMPARE(*std::max_element(table.counts.begin(), table.counts.end()), 319);
    QCOMPARE(table.stride, 319);

    // And the whole scaling runs on such a table.
    Palette palette(2, false);
    palette.setARGB(1, 0xff808080u);
    Bitmap source(555, 555, 1);
    const QVector<QRgb> out = Resampler(filterForIndex(2)).filter(source, palette, 8, 8);
    QCOMPARE(out.size(), 64);
    QCOMPARE(out.count(0xff808080u), 64);
}

void TestImagingResampler::channelsAreTruncatedAndClamped()
{
    Palette palette(3, false);
    palette.setARGB(0, 0x00000000u);
    palette.setARGB(1, 0xffffffffu);
    palette.setARGB(2, 0xff000000u);

    // Triangle, 2 to 3 pixels: the middle one is half of each, 127.5, truncated to 127.
    Bitmap pair(2, 1);
    pair.scanLine(0)[0] = 0;
    pair.scanLine(0)[1] = 1;
    const QVector<QRgb> middle = Resampler(filterForIndex(1)).filter(pair, palette, 3, 1);
    QCOMPARE(middle, (QVector<QRgb>{0x00000000u, 0x7f7f7f7fu, 0xffffffffu}));

    // Lanczos3 across a black-to-white step overshoots on both sides: the channels are clamped.
    Bitmap step(16, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 16; ++x) {
            step.scanLine(y)[x] = x < 8 ? 2 : 1;
        }
    }
    const QVector<QRgb> ringing = Resampler(filterForIndex(6)).filter(step, palette, 61, 2);
    for (QRgb c : ringing) {
        QCOMPARE(qAlpha(c), 255);
        QVERIFY(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c));
    }
    QVERIFY(ringing.contains(0xff000000u));
    QVERIFY(ringing.contains(0xffffffffu));
}

void TestImagingResampler::uniformImageStaysUniform()
{
    // A flat area must not lose a level: its weights add up to 1 only in exact arithmetic.
    const QRgb colours[] = {0xffd3d3d3u, 0x80fefdfcu, 0xc8103070u, 0x01010101u};
    const int sources[] = {8, 37, 555};
    for (int index = 1; index <= 7; ++index) {
        Resampler resampler(filterForIndex(index));
        for (QRgb colour : colours) {
            Palette palette(2, false);
            palette.setARGB(1, colour);
            for (int width : sources) {
                Bitmap source(width, 9, 1);
                for (int target = 8; target <= 300; target += (target < 64 ? 1 : 11)) {
                    const QVector<QRgb> out = resampler.filter(source, palette, target, target / 3 + 8);
                    if (out.count(colour) != out.size()) {
                        QFAIL(qPrintable(QString("kernel %1, colour %2, %3 to %4 wide")
                                             .arg(index).arg(colour, 8, 16).arg(width).arg(target)));
                    }
                }
            }
        }
    }
}

void TestImagingResampler::degenerateSizes()
{
    // Axes of one pixel have no corner alignment; they are sampled by the plain size ratio.
    Palette palette(3, false);
    palette.setARGB(1, 0xff204060u);
    palette.setARGB(2, 0xffffffffu);
    for (int index = 1; index <= 7; ++index) {
        Resampler resampler(filterForIndex(index));
        QCOMPARE(resampler.filter(Bitmap(1, 1, 1), palette, 8, 5), QVector<QRgb>(40, 0xff204060u));
        QCOMPARE(resampler.filter(Bitmap(20, 20, 1), palette, 1, 1), QVector<QRgb>{0xff204060u});
        Bitmap stripes(20, 1);
        for (int x = 0; x < 20; ++x) {
            stripes.scanLine(0)[x] = static_cast<uchar>(1 + x % 2);
        }
        const QVector<QRgb> one = resampler.filter(stripes, palette, 1, 3);
        QCOMPARE(one.size(), 3);
        QCOMPARE(qAlpha(one[0]), 255);
        // Nothing to sample, or nothing to fill.
        QCOMPARE(resampler.filter(Bitmap(), palette, 4, 4), QVector<QRgb>(16, 0u));
        QVERIFY(resampler.filter(Bitmap(9, 9, 1), palette, 0, 4).isEmpty());
    }
}

QTEST_APPLESS_MAIN(TestImagingResampler)
#include "test_imaging_resampler.moc"
