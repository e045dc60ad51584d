#include "core/bitmap.h"
#include "core/colorquantizer.h"

#include <QtTest>

class TestImagingQuantizer : public QObject
{
    Q_OBJECT

private slots:
    void oneColour();
    void fullyTransparent();
    void lowBitsShareALeafWithTruncatedAverage();
    void coloursInOrderOfFirstUse();
    void manyColoursStayWithinTheLimit();
    void errorDiffusion_data();
    void errorDiffusion();
    void lookupLeavingTheTreeTakesDeepestNode();
    void sumsHoldAUhdCaption();
    void quantizeColorsWritesWhatFits();
};

namespace {

QImage imageOf(int width, int height, const QVector<QRgb>& pixels)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, pixels[y * width + x]);
        }
    }
    return image;
}

QVector<int> indicesOf(const Bitmap& bitmap)
{
    QVector<int> indices;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            indices.append(bitmap.constScanLine(y)[x]);
        }
    }
    return indices;
}

QRgb grey(int v)
{
    return qRgba(v, v, v, v);
}

}  // namespace

void TestImagingQuantizer::oneColour()
{
    QImage image = imageOf(3, 2, QVector<QRgb>(6, 0xff336699u));
    Bitmap target(3, 2, 7);
    ColorQuantizer quantizer;
    QCOMPARE(quantizer.quantize(image, target, 3, 2, 255, false, false), QVector<QRgb>{0xff336699u});
    QCOMPARE(indicesOf(target), QVector<int>(6, 0));
}

void TestImagingQuantizer::fullyTransparent()
{
    QImage image = imageOf(4, 4, QVector<QRgb>(16, 0u));
    Bitmap target(4, 4);
    ColorQuantizer quantizer;
    QCOMPARE(quantizer.quantize(image, target, 4, 4, 255, true, true), QVector<QRgb>{0u});
    QCOMPARE(indicesOf(target), QVector<int>(16, 0));
}

void TestImagingQuantizer::lowBitsShareALeafWithTruncatedAverage()
{
    QImage image = imageOf(2, 1, {qRgba(0x40, 0x80, 0xc0, 0xfc), qRgba(0x43, 0x83, 0xc3, 0xff)});
    Bitmap target(2, 1);
    ColorQuantizer quantizer;
    QCOMPARE(quantizer.quantize(image, target, 2, 1, 255, false, false),
             QVector<QRgb>{qRgba(0x41, 0x81, 0xc1, 0xfd)});
    QCOMPARE(indicesOf(target), (QVector<int>{0, 0}));
}

void TestImagingQuantizer::coloursInOrderOfFirstUse()
{
    // White lies last in tree order; as the top-left colour it is entry 0 all the same.
    QImage image = imageOf(3, 2, {0xffffffffu, 0xff000000u, 0xffffffffu, 0x00000000u, 0xff0000ffu, 0xff000000u});
    Bitmap target(3, 2);
    ColorQuantizer quantizer;
    QCOMPARE(quantizer.quantize(image, target, 3, 2, 255, false, false),
             (QVector<QRgb>{0xffffffffu, 0xff000000u, 0x00000000u, 0xff0000ffu}));
    QCOMPARE(indicesOf(target), (QVector<int>{0, 1, 0, 2, 3, 1}));
}

void TestImagingQuantizer::manyColoursStayWithinTheLimit()
{
    QVector<QRgb> pixels;
    for (int i = 0; i < 64 * 64; ++i) {
        pixels.append(qRgba((i * 37) & 0xff, (i * 11) & 0xff, i & 0xff, 128 + (i & 0x7f)));
    }
    for (bool dither : {false, true}) {
        QImage image = imageOf(64, 64, pixels);
        Bitmap target(64, 64);
        ColorQuantizer quantizer;
        const QVector<QRgb> colours = quantizer.quantize(image, target, 64, 64, 255, dither, dither);
        QVERIFY(colours.size() > 16);
        QVERIFY(colours.size() <= 255);
        const QVector<int> indices = indicesOf(target);
        QCOMPARE(*std::max_element(indices.begin(), indices.end()), colours.size() - 1);
        QCOMPARE(indices[0], 0);
    }
}

void TestImagingQuantizer::errorDiffusion_data()
{
    // One palette colour only (maxColors 1 and every channel below 128: one level-0 leaf), so the
    // error of every pixel is its distance to the average. Values worked by hand.
    QTest::addColumn<int>("width");
    QTest::addColumn<QVector<int>>("values");
    QTest::addColumn<bool>("serpentine");
    QTest::addColumn<QVector<int>>("expected");
    // Average 63. Row 0 sends 7/16 right and 3/16, 5/16, 1/16 below, truncated toward zero
    // (-63 x 7 / 16 is -27); the last row sends nothing below.
    QTest::newRow("serpentine") << 3 << QVector<int>{0, 64, 64, 64, 64, 124} << true
                                << QVector<int>{0, 37, 53, 46, 76, 120};
    QTest::newRow("left to right") << 3 << QVector<int>{0, 64, 64, 64, 64, 124} << false
                                   << QVector<int>{0, 37, 53, 41, 43, 112};
    // Average 42: the middle pixel would go to -16 and is clamped to 0 (then it passes on -18 in turn).
    QTest::newRow("clamped") << 3 << QVector<int>{0, 2, 124} << false << QVector<int>{0, 0, 106};
}

void TestImagingQuantizer::errorDiffusion()
{
    QFETCH(int, width);
    QFETCH(QVector<int>, values);
    QFETCH(bool, serpentine);
    QFETCH(QVector<int>, expected);
    const int height = values.size() / width;
    QVector<QRgb> pixels;
    for (int v : values) {
        pixels.append(grey(v));
    }
    const QImage original = imageOf(width, height, pixels);
    QImage image = original;  // shares the pixels until the quantizer writes
    Bitmap target(width, height);
    ColorQuantizer quantizer;
    const QVector<QRgb> colours = quantizer.quantize(image, target, width, height, 1, true, serpentine);
    QCOMPARE(qRed(original.pixel(1, 0)), values[1]);
    QCOMPARE(colours.size(), 1);
    QVector<int> diffused;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QRgb c = image.pixel(x, y);
            QCOMPARE(c, grey(qRed(c)));
            diffused.append(qRed(c));
        }
    }
    QCOMPARE(diffused, expected);
}

void TestImagingQuantizer::lookupLeavingTheTreeTakesDeepestNode()
{
    ColorQuantizer quantizer;
    quantizer.addColor(qRgba(0, 0, 0, 0));
    quantizer.addColor(qRgba(0, 0, 0x80, 0));
    QCOMPARE(quantizer.buildPalette(), (QVector<QRgb>{qRgba(0, 0, 0, 0), qRgba(0, 0, 0x80, 0)}));
    QCOMPARE(quantizer.indexOf(qRgba(0, 0, 0x80, 0)), 1);
    // Alpha 0x80 has no child at level 0: the root's entry, that of its last child.
    QCOMPARE(quantizer.indexOf(qRgba(0, 0, 0, 0x80)), 1);
    // Blue 0x40 leaves the tree at level 1: the entry of the level-0 node reached.
    QCOMPARE(quantizer.indexOf(qRgba(0, 0, 0x40, 0)), 0);
}

void TestImagingQuantizer::sumsHoldAUhdCaption()
{
    // 8.6 million white pixels in one leaf: 255 x that overflows a 32-bit sum.
    const int width = 4100;
    const int height = 2100;
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(0xffffffffu);
    Bitmap target(width, height);
    ColorQuantizer quantizer;
    QCOMPARE(quantizer.quantize(image, target, width, height, 255, false, false), QVector<QRgb>{0xffffffffu});
}

void TestImagingQuantizer::quantizeColorsWritesWhatFits()
{
    QVector<QRgb> colours;
    for (int i = 0; i < 16; ++i) {
        colours.append(qRgba(i & 1 ? 200 : 10, i & 2 ? 200 : 10, i & 4 ? 200 : 10, i & 8 ? 200 : 10));
    }
    QVector<QRgb> large(32, 0);
    QCOMPARE(ColorQuantizer().quantizeColors(colours, large), 16);
    // The 16 level-0 leaves cannot be merged further: four entries are written, nothing past them.
    QVector<QRgb> small(4, 0);
    QCOMPARE(ColorQuantizer().quantizeColors(colours, small), 4);
    QCOMPARE(small, large.mid(0, 4));
}

QTEST_APPLESS_MAIN(TestImagingQuantizer)
#include "test_imaging_quantizer.moc"
