/*
 * Checks how palette bitmaps are scaled, by bilinear sampling and by filters, into three kinds of
 * result: indices into the given palette, a new palette, and luminance classes. Small hand-worked
 * images fix the tie, rounding and border rules; flat images and pinned checksums then cover many
 * sizes and eight filter indices. Where filterForIndex gives null, these tests call the bilinear
 * function instead. The last test rebuilds the bilinear result pixel by pixel and demands
 * equality, so a changed sampling rule must be made both in the scaling and in sampleDirectly.
 */
#include "core/bitmap.h"
#include "core/bitmappalettepair.h"
#include "core/colorquantizer.h"
#include "core/filters.h"
#include "core/palette.h"
#include "tests/support/captionimage.h"

#include <QRandomGenerator>
#include <QtTest>

#include <array>
#include <functional>

// Qt Test runs the private slots in the order declared here. A slot ending in _data runs before
// its namesake and fills the table that the namesake reads with QFETCH, once per row.
class TestImagingScaling : public QObject
{
    Q_OBJECT

private slots:
    void oneIndexKeepsItsIndex();
    void nearestEntryFirstAmongEquals();
    void zeroColourBeforeAnyOtherTakesMostTransparent();
    void halfLevelRoundedOrTruncated();
    void cornerAligned();
    void nullSourceGivesTransparent();
    void luminanceClasses_data();
    void luminanceClasses();
    void filteredLuminanceUsesBt709();
    void newPaletteLayout();
    void uniformImageStaysUniform_data();
    void uniformImageStaysUniform();
    void pinnedOutput_data();
    void pinnedOutput();
    void pinnedUnscaled();
    void bilinearMatchesDirectSampling_data();
    void bilinearMatchesDirectSampling();
};

namespace {

// Pixel (x, y) lands at y * width + x. Reading stops at width() in each line, so padding bytes at
// the end of a row stay out of the comparison.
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

// The reverse of indicesOf, row by row. The list must hold at least width * height values, and
// values above 255 would lose their upper bits in the cast.
Bitmap bitmapOf(int width, int height, const QVector<int>& indices)
{
    Bitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bitmap.scanLine(y)[x] = static_cast<uchar>(indices[y * width + x]);
        }
    }
    return bitmap;
}

// The position of a colour in the list is its palette index, which is what the expected values in
// the tests refer to. The palette has no entries beyond the list, so a nearest-colour search
// cannot land on an unlisted one.
Palette paletteOf(const QVector<QRgb>& colours, bool useBT601 = false)
{
    Palette palette(colours.size(), useBT601);
    for (int i = 0; i < colours.size(); ++i) {
        palette.setARGB(i, colours[i]);
    }
    return palette;
}

// FNV-1a over the pixels (row by row, no padding) and, when given, the palette colours.
quint64 checksum(const Bitmap& bitmap, const QVector<QRgb>* colours = nullptr)
{
    // Start value and multiplier are the 64-bit FNV-1a constants. The product wraps modulo 2^64,
    // which unsigned arithmetic defines, so the sums are the same on each platform.
    quint64 hash = 14695981039346656037ull;
    // FNV-1a mixes the byte in before it multiplies. The other order is a different hash and would
    // invalidate the pinned values below.
    const auto add = [&hash](uchar byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            add(bitmap.constScanLine(y)[x]);
        }
    }
    // Two results can have the same indices and differ in colour, so a new palette has to enter
    // the sum along with the pixels.
    if (colours) {
        for (QRgb c : *colours) {
            // Takes the bytes from the lowest up, by shifting and not by reading memory, so byte
            // order does not matter: 0xff102030 is added as 30, 20, 10, ff.
            for (int shift = 0; shift < 32; shift += 8) {
                add(static_cast<uchar>(c >> shift));
            }
        }
    }
    return hash;
}

// Luma above 210 is class 1, 161 to 210 is class 2, and 160 or less is class 3. Class 0 is kept
// for pixels whose alpha is below the alpha threshold.
const QVector<int> dvdThresholds{210, 160};

}  // namespace

// A source filled with one index must come back filled with it. Entry 2 is half transparent white,
// so a slip in alpha or in colour would move the result towards another entry.
void TestImagingScaling::oneIndexKeepsItsIndex()
{
    const Palette palette = paletteOf({0x00000000u, 0xff102030u, 0x80ffffffu});
    const Bitmap source(10, 7, 2);
    // One size equal to the source, one smaller and one larger, because each could take a
    // different path through the scaling.
    for (const QSize& size : {QSize(10, 7), QSize(3, 2), QSize(33, 21)}) {
        QCOMPARE(indicesOf(source.scaleBilinear(size.width(), size.height(), palette)),
                 QVector<int>(size.width() * size.height(), 2));
    }
}

void TestImagingScaling::nearestEntryFirstAmongEquals()
{
    // Black to white over 3 pixels: the middle is 0xff808080 (127.5 rounded up), found in no entry.
    // 0xff7e7e7e and 0xff828282 are equally near (3 x 2²): the lower index wins.
    const Palette palette = paletteOf({0xff000000u, 0xffffffffu, 0xff828282u, 0xff7e7e7eu, 0xff7e7e7eu});
    // The two source pixels are the ends of the ramp. With three target pixels the middle one lies
    // exactly halfway between them, and the outer ones hit black and white exactly.
    const Bitmap source = bitmapOf(2, 1, {0, 1});
    QCOMPARE(indicesOf(source.scaleBilinear(3, 1, palette)), (QVector<int>{0, 2, 1}));
    // The two near greys change places while the expected index stays 2. This shows that the
    // position in the palette settles the tie, not whether the entry is darker or lighter.
    const Palette swapped = paletteOf({0xff000000u, 0xffffffffu, 0xff7e7e7eu, 0xff828282u});
    QCOMPARE(indicesOf(source.scaleBilinear(3, 1, swapped)), (QVector<int>{0, 2, 1}));
}

void TestImagingScaling::zeroColourBeforeAnyOtherTakesMostTransparent()
{
    // Entry 0 is the most transparent (alpha 0, first), entry 1 is exactly 0.
    const Palette palette = paletteOf({0x00ff0000u, 0x00000000u, 0xffffffffu});
    // Rows of transparent black, white and transparent black. In the bilinear result the first row
    // takes entry 0, because no other colour has come before it; after the white row the same
    // colour is searched for and finds its exact match, entry 1. Checking one row alone would miss
    // the difference.
    const Bitmap source = bitmapOf(2, 3, {1, 1, 2, 2, 1, 1});
    // Unscaled sampling hits the source pixels exactly.
    QCOMPARE(indicesOf(source.scaleBilinear(2, 3, palette)), (QVector<int>{0, 0, 2, 2, 1, 1}));
    // The filtered scaling searches every colour: the exact match.
    QCOMPARE(indicesOf(source.scaleFiltered(2, 3, palette, filterForIndex(1))), (QVector<int>{1, 1, 2, 2, 1, 1}));
}

// Halfway between black and red the red level is 127.5. Keeping the palette rounds it up to 128,
// which is entry 3 (0x80), while building a new palette cuts it to 127 (0x7f). Unifying the two
// roundings would change the output of one of them.
void TestImagingScaling::halfLevelRoundedOrTruncated()
{
    const Palette palette = paletteOf({0xff000000u, 0xffff0000u, 0xff7f0000u, 0xff800000u});
    const Bitmap source = bitmapOf(2, 1, {0, 1});
    QCOMPARE(indicesOf(source.scaleBilinear(3, 1, palette)), (QVector<int>{0, 3, 1}));
    const BitmapPalettePair pair = source.scaleBilinearToNewPalette(3, 1, palette, false);
    // The index of a colour in a new palette is not fixed by this test, so the middle pixel is
    // looked up through the palette returned with the bitmap.
    QCOMPARE(pair.palette.argb(indicesOf(pair.bitmap)[1]), 0xff7f0000u);
}

// The first and last target pixels sit on the first and last source pixels, so the step is (source
// - 1) / (target - 1): 4 / 2 = 2 for three columns and 4 / 8 = 0.5 for nine.
void TestImagingScaling::cornerAligned()
{
    QVector<QRgb> colours;
    QVector<int> indices;
    for (int i = 0; i < 25; ++i) {
        // The 25 colours all differ, so an index in the result tells exactly which source pixel
        // was sampled.
        colours.append(qRgba(i * 10, 255 - i * 10, i, 255));
        indices.append(i);
    }
    const Palette palette = paletteOf(colours);
    const Bitmap source = bitmapOf(5, 5, indices);
    // 5 to 3 samples columns and rows 0, 2 and 4.
    QCOMPARE(indicesOf(source.scaleBilinear(3, 3, palette)), (QVector<int>{0, 2, 4, 10, 12, 14, 20, 22, 24}));
    // Enlarged, the last column and row still sample the last source column and row.
    const QVector<int> enlarged = indicesOf(source.scaleBilinear(9, 7, palette));
    // The four corners of the 9x7 result: top left, top right, then bottom left at 6 * 9 = 54 and
    // bottom right at 62.
    QCOMPARE(enlarged[0], 0);
    QCOMPARE(enlarged[8], 4);
    QCOMPARE(enlarged[6 * 9], 20);
    QCOMPARE(enlarged[6 * 9 + 8], 24);
}

// An empty source still gives a bitmap of the requested size. Its filling depends on the
// operation: index 0 for bilinear scaling, entry 1 with colour 0 for filtered scaling, and class 0
// by luminance.
void TestImagingScaling::nullSourceGivesTransparent()
{
    // The transparent entry stands at index 1, so that a result filled with index 0 can be told
    // from one that looked for the transparent colour.
    const Palette palette = paletteOf({0xff000000u, 0x00000000u});
    const Bitmap empty;
    QCOMPARE(indicesOf(empty.scaleBilinear(4, 3, palette)), QVector<int>(12, 0));
    QCOMPARE(indicesOf(empty.scaleFiltered(4, 3, palette, filterForIndex(3))), QVector<int>(12, 1));
    QCOMPARE(indicesOf(empty.scaleBilinearByLuminance(4, 3, palette, 80, dvdThresholds)), QVector<int>(12, 0));
    const BitmapPalettePair pair = empty.scaleBilinearToNewPalette(4, 3, palette, true);
    QCOMPARE(pair.palette.argb(0), 0u);
    // A target width of zero gives a null bitmap and no error.
    QVERIFY(empty.scaleBilinear(0, 3, palette).isNull());
}

void TestImagingScaling::luminanceClasses_data()
{
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<int>("expected");
    // Thresholds {210, 160}, alpha threshold 80; BT.709 grey g has Y = trunc(g x 219 / 255 + 0.5) + 16.
    QTest::newRow("bright") << qRgba(255, 255, 255, 255) << 1;   // Y 235
    // The two sides of the first threshold: 227 x 219 / 255 is 194.95, so Y is 195 + 16 = 211,
    // while 226 gives 194.09 and Y 210. A luma equal to the threshold falls to the next class.
    QTest::newRow("just above T0") << qRgba(227, 227, 227, 255) << 1;  // Y 211
    QTest::newRow("at T0") << qRgba(226, 226, 226, 255) << 2;   // Y 210
    QTest::newRow("just above T1") << qRgba(169, 169, 169, 255) << 2;  // Y 161
    QTest::newRow("at T1") << qRgba(168, 168, 168, 255) << 3;   // Y 160
    QTest::newRow("dark") << qRgba(0, 0, 0, 255) << 3;
    // Alpha is tested before luma: white with alpha 79 is class 0 however bright it is. Alpha 80
    // already counts as visible, so black with it is class 3.
    QTest::newRow("alpha below threshold") << qRgba(255, 255, 255, 79) << 0;
    QTest::newRow("alpha at threshold") << qRgba(0, 0, 0, 80) << 3;
}

// Runs one colour through the unscaled, the bilinear and the filtered mapping, which must agree on
// its class. A flat source keeps interpolation from moving the luma, and the counts are 12 x 8 =
// 96 and 9 x 5 = 45 pixels.
void TestImagingScaling::luminanceClasses()
{
    QFETCH(QRgb, colour);
    QFETCH(int, expected);
    const Palette palette = paletteOf({0x00000000u, colour});
    const Bitmap source(12, 8, 1);
    QCOMPARE(indicesOf(source.convertByLuminance(palette, 80, dvdThresholds)), QVector<int>(96, expected));
    QCOMPARE(indicesOf(source.scaleBilinearByLuminance(9, 5, palette, 80, dvdThresholds)), QVector<int>(45, expected));
    QCOMPARE(indicesOf(source.scaleFilteredByLuminance(9, 5, palette, 80, dvdThresholds, filterForIndex(2))),
             QVector<int>(45, expected));
    // Without thresholds every visible pixel is class 1.
    QCOMPARE(indicesOf(source.convertByLuminance(palette, 80, {})), QVector<int>(96, expected == 0 ? 0 : 1));
}

// The threshold 70 lies between the two lumas. The filtered scaling works out 63, which is not
// above it, and gives class 2; the bilinear and unscaled mappings use the stored 81 and give class
// 1. The source of the luma is thus part of the result for a BT.601 palette.
void TestImagingScaling::filteredLuminanceUsesBt709()
{
    // Pure red has Y 81 in BT.601 (stored in this palette) and 63 in BT.709.
    const Palette palette = paletteOf({0x00000000u, 0xffff0000u}, true);
    // Confirms the stored value first, because the expected classes below rest on it.
    QCOMPARE(palette.yData()[1], uchar(81));
    const Bitmap source(8, 8, 1);
    QCOMPARE(indicesOf(source.scaleFilteredByLuminance(8, 8, palette, 80, {70}, filterForIndex(4))),
             QVector<int>(64, 2));
    QCOMPARE(indicesOf(source.scaleBilinearByLuminance(8, 8, palette, 80, {70})), QVector<int>(64, 1));
    QCOMPARE(indicesOf(source.convertByLuminance(palette, 80, {70})), QVector<int>(64, 1));
}

// A new palette has 256 entries and is not BT.601. The colours in use are packed from index 0 in
// order of appearance, as the transparent corner shows, and the entries after them are 0.
void TestImagingScaling::newPaletteLayout()
{
    const CaptionImage caption = makeCaptionImage(120, 40);
    // The null pointer stands for the bilinear path, so both ways of scaling are held to the same
    // layout, with and without dithering.
    for (Filter* filter : {static_cast<Filter*>(nullptr), filterForIndex(7)}) {
        for (bool dither : {false, true}) {
            const BitmapPalettePair pair =
                filter ? caption.bitmap.scaleFilteredToNewPalette(90, 30, caption.palette, filter, dither)
                       : caption.bitmap.scaleBilinearToNewPalette(90, 30, caption.palette, dither);
            QCOMPARE(pair.palette.size(), 256);
            QVERIFY(!pair.palette.usesBT601());
            const QVector<int> indices = indicesOf(pair.bitmap);
            // Indices are packed from 0, so the highest one found plus one is the number of
            // entries in use.
            const int used = *std::max_element(indices.begin(), indices.end()) + 1;
            // With one or two colours the checks that follow would say little about the layout.
            QVERIFY(used > 2);
            for (int i = used; i < 256; ++i) {
                QCOMPARE(pair.palette.argb(i), 0u);
            }
            // Transparent top-left corner: the first colour used.
            QCOMPARE(indices[0], 0);
            QCOMPARE(pair.palette.alpha(0), 0);
        }
    }
}

// One row per filter index, named by its number, so a failure names the filter.
void TestImagingScaling::uniformImageStaysUniform_data()
{
    QTest::addColumn<int>("filterIndex");
    for (int i = 0; i < 8; ++i) {
        QTest::newRow(qPrintable(QString::number(i))) << i;
    }
}

void TestImagingScaling::uniformImageStaysUniform()
{
    // A flat caption background (Y 211 in BT.709, just above the DVD threshold 210) scaled to any
    // size stays that colour and in its luminance class, by every operation.
    QFETCH(int, filterIndex);
    Filter* filter = filterForIndex(filterIndex);
    const QRgb background = qRgba(227, 227, 227, 255);
    const QRgb halfVisible = qRgba(227, 227, 227, 128);
    // Alpha 128 is above the threshold of 80, so the half visible colour belongs in class 1 as
    // well.
    for (QRgb colour : {background, halfVisible}) {
        // Entries 0 and 2 do not occur in the source. They are there to be picked wrongly if the
        // scaled colour drifts.
        const Palette palette = paletteOf({0x00000000u, colour, 0xff000000u});
        // The test depends on this value: at 211 a loss of a single level gives 210, which is
        // class 2, so a rounding slip shows up as a wrong class.
        QCOMPARE(int(palette.yData()[1]), 211);
        for (const QSize& sourceSize : {QSize(8, 8), QSize(37, 11), QSize(555, 9)}) {
            const Bitmap source(sourceSize.width(), sourceSize.height(), 1);
            // Takes each width from 8 to 64 and then steps of 131 up to 1898. Weights depend on
            // the ratio of the sizes, so many ratios are needed to catch a sum that falls just
            // short of one.
            for (int width = 8; width <= 1920; width += (width < 64 ? 1 : 131)) {
                // The height varies from 8 to 30 independently of the source: width 8 gives 16 and
                // width 64 gives 26.
                const int height = 8 + width % 23;
                const int pixels = width * height;
                const QString where = QString("%1x%2 to %3x%4")
                                          .arg(sourceSize.width()).arg(sourceSize.height()).arg(width).arg(height);
                const Bitmap kept = filter ? source.scaleFiltered(width, height, palette, filter)
                                           : source.scaleBilinear(width, height, palette);
                QVERIFY2(indicesOf(kept) == QVector<int>(pixels, 1), qPrintable(where));
                const Bitmap classes =
                    filter ? source.scaleFilteredByLuminance(width, height, palette, 80, dvdThresholds, filter)
                           : source.scaleBilinearByLuminance(width, height, palette, 80, dvdThresholds);
                QVERIFY2(indicesOf(classes) == QVector<int>(pixels, 1), qPrintable(where));
                const BitmapPalettePair pair =
                    filter ? source.scaleFilteredToNewPalette(width, height, palette, filter, false)
                           : source.scaleBilinearToNewPalette(width, height, palette, false);
                // The single colour is the first one used, so it becomes index 0 of the new
                // palette, though it was index 1 in the old one.
                QVERIFY2(indicesOf(pair.bitmap) == QVector<int>(pixels, 0), qPrintable(where));
                QVERIFY2(pair.palette.argb(0) == colour, qPrintable(where));
            }
        }
    }
}

// Row i of both tables belongs to filter index i. The four sums in a row must stay in the order in
// which pinnedOutput builds its list.
void TestImagingScaling::pinnedOutput_data()
{
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QVector<quint64>>("expected");
    // keep palette, new palette, new palette dithered, by luminance; from the 350x60 caption.
    const QVector<QVector<quint64>> reduced = {
        {0x0dde1ac903a68f66ull, 0xb92886720ea433f7ull, 0x259c41ac4f5f1e99ull, 0x58fb829846a4a12bull},
        {0x97119af5b7bf1f28ull, 0x9b1051105ba0f98eull, 0x510f7db4353e02c5ull, 0x6ec5df00ef045433ull},
        {0xe0819ba5ede6865dull, 0xdba67c3e5270b505ull, 0xa83b2ba655732ca4ull, 0x93f11746828e196full},
        {0x3fe979a4ebb0b13cull, 0x628ffe9744332880ull, 0xe4e3878b401bd27full, 0x4ba4a5b136707a72ull},
        {0x6c78ce614f586716ull, 0x740fd825876c514cull, 0x7540c4a4c150c040ull, 0xff29f437c3b095f0ull},
        {0x09afb52ee3c24b06ull, 0x4186e1bd0ed7f448ull, 0x968ec1748c6afab6ull, 0x77e8f61451e4ed0bull},
        {0x310ec03333a9481cull, 0xd323805e7d658aa0ull, 0x6ba924f4c7d35064ull, 0xfbf831c0f29026b9ull},
        {0x6fa4ce880d92296bull, 0x99549b0fd125b942ull, 0x01d371818fd8e1adull, 0x24bdda2781b97926ull}};
    // Same layout as the table above, for a target larger than the source in both directions.
    const QVector<QVector<quint64>> enlarged = {
        {0x7036e3f9fb2a734bull, 0x3a431f26b468b362ull, 0xaff673275a2ce8d3ull, 0x186fcc33491350f5ull},
        {0x0e8ff55972c9bec6ull, 0x316ab2698dd4cb9dull, 0x8958bef04061d1d6ull, 0x7a6bfc2801041a95ull},
        {0x77445d02c1b4eef6ull, 0x5c9a405e19c6186aull, 0x10241b9561d3fb9aull, 0x39627a271121e028ull},
        {0x545adb5303973db4ull, 0x58bfd3123b19cea0ull, 0x9faa1c2c6d3e135full, 0x1d8074462c6f685aull},
        {0x24a4b1e9628e0a64ull, 0x3c1dca7ac1b3aa8full, 0x04c34ea4472e8522ull, 0x4f3dbe195b0a3a22ull},
        {0x9f66b35e1391e628ull, 0x61547ad9f7e12ba8ull, 0xc0cb840c68b70dc4ull, 0x57c16eaf790162beull},
        {0x46ac4a77fced090full, 0xd4f0225faaf5e2e8ull, 0x05c0e652109dcc14ull, 0xfb81eec8437371e8ull},
        {0xf959af77cdde486bull, 0x0dfc5a0ff379c1e8ull, 0x60ece1e08045e733ull, 0x4b83e3f2e32b7acfull}};
    for (int i = 0; i < 8; ++i) {
        QTest::newRow(qPrintable(QString("%1 reduced").arg(i))) << i << QSize(131, 32) << reduced[i];
        QTest::newRow(qPrintable(QString("%1 enlarged").arg(i))) << i << QSize(525, 80) << enlarged[i];
    }
}

void TestImagingScaling::pinnedOutput()
{
    // The output of every operation on a fixed caption, pinned so that speed work cannot change it.
    QFETCH(int, filterIndex);
    QFETCH(QSize, size);
    QFETCH(QVector<quint64>, expected);
    // The test body runs once for each of the 16 rows; a static caption is drawn just once and is
    // the same for all of them.
    static const CaptionImage caption = makeCaptionImage(350, 60);
    Filter* filter = filterForIndex(filterIndex);
    const int w = size.width();
    const int h = size.height();
    const Palette& palette = caption.palette;
    const Bitmap& source = caption.bitmap;
    // Kept in a variable because the checksum takes the address of its palette's colours as well
    // as its bitmap.
    const BitmapPalettePair plain = filter ? source.scaleFilteredToNewPalette(w, h, palette, filter, false)
                                           : source.scaleBilinearToNewPalette(w, h, palette, false);
    const BitmapPalettePair dithered = filter ? source.scaleFilteredToNewPalette(w, h, palette, filter, true)
                                              : source.scaleBilinearToNewPalette(w, h, palette, true);
    const QVector<quint64> actual = {
        checksum(filter ? source.scaleFiltered(w, h, palette, filter) : source.scaleBilinear(w, h, palette)),
        checksum(plain.bitmap, &plain.palette.colors()),
        checksum(dithered.bitmap, &dithered.palette.colors()),
        checksum(filter ? source.scaleFilteredByLuminance(w, h, palette, 80, dvdThresholds, filter)
                        : source.scaleBilinearByLuminance(w, h, palette, 80, dvdThresholds)),
    };
    QString text;
    for (quint64 value : actual) {
        // Prints the sums as the table writes them, 16 hexadecimal digits padded with zeros, so
        // that the message of a failure can be pasted there after an intended change.
        text += QString("0x%1ull, ").arg(value, 16, 16, QChar('0'));
    }
    QVERIFY2(actual == expected, qPrintable(text));
}

void TestImagingScaling::pinnedUnscaled()
{
    // The quantizer straight on the caption's colours (all 33 fit; at 8 colours dithering has work)
    // and the unscaled luminance mapping.
    const CaptionImage caption = makeCaptionImage(350, 60);
    QVector<quint64> actual;
    // The order is 255 colours plain and dithered, then 8 colours plain and dithered. The first
    // two pinned sums are equal, since dithering has no error to spread when each colour fits.
    for (int maxColors : {255, 8}) {
        for (bool dither : {false, true}) {
            // Image, target and quantizer are made anew in each pass, so no pass can depend on
            // what the one before left behind.
            QImage image = caption.bitmap.toARGB(caption.palette);
            Bitmap target(350, 60);
            ColorQuantizer quantizer;
            const QVector<QRgb> colours = quantizer.quantize(image, target, 350, 60, maxColors, dither, dither);
            actual.append(checksum(target, &colours));
        }
    }
    actual.append(checksum(caption.bitmap.convertByLuminance(caption.palette, 80, dvdThresholds)));
    QString text;
    for (quint64 value : actual) {
        text += QString("0x%1ull, ").arg(value, 16, 16, QChar('0'));
    }
    QVERIFY2(actual == (QVector<quint64>{0x5b41043e70a9ac28ull, 0x5b41043e70a9ac28ull, 0xe2da85cf8b0ec245ull,
                                          0x0252fbc440a292d5ull, 0x0893abb37334dea7ull}),
             qPrintable(text));
}

namespace {

// Corner-aligned bilinear sampling written out pixel by pixel: the quantities of each pixel value
// (values without an entry give defaults), the weighted neighbours, and a quantity that every
// neighbour carrying weight holds alike taken as it is. The scalings, with their shortcuts, must
// give exactly what this gives.
template <int N>
QVector<std::array<int, N>> sampleDirectly(const Bitmap& source, int width, int height,
                                            const std::function<std::array<int, N>(int)>& quantities,
                                            bool roundHalfUp)
{
    const int sw = source.width();
    const int sh = source.height();
    // Maps the last target column onto the last source column. A target of one column would divide
    // by zero, so it takes step 0 and samples column 0. From 5 to 9 columns the step is 0.5, and x
    // = 3 gives sx = 1.5, that is column 1 with fx = 0.5.
    const double xf = width > 1 ? double(sw - 1) / (width - 1) : 0.0;
    const double yf = height > 1 ? double(sh - 1) / (height - 1) : 0.0;
    QVector<std::array<int, N>> samples;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double sx = x * xf;
            const double sy = y * yf;
            // The cast truncates, which equals rounding down here because the coordinates are not
            // negative. So fx and fy stay from 0 to below 1.
            const int x0 = int(sx);
            const int y0 = int(sy);
            const double fx = sx - x0;
            const double fy = sy - y0;
            QVector<int> indices{source.constScanLine(y0)[x0]};
            QVector<double> weights{(1 - fx) * (1 - fy)};
            // In the last source column there is no right neighbour, and reading one would leave
            // the row. The checks on the row below serve the same purpose.
            if (x0 < sw - 1) {
                indices << source.constScanLine(y0)[x0 + 1];
                weights << fx * (1 - fy);
            }
            if (y0 < sh - 1) {
                indices << source.constScanLine(y0 + 1)[x0];
                weights << (1 - fx) * fy;
            }
            if (x0 < sw - 1 && y0 < sh - 1) {
                indices << source.constScanLine(y0 + 1)[x0 + 1];
                weights << fx * fy;
            }
            std::array<int, N> sample;
            for (int c = 0; c < N; ++c) {
                // The upper left neighbour can stand for the others because its weight is above 0:
                // fx and fy are both below 1.
                const int first = quantities(indices[0])[c];
                bool flat = true;
                double sum = 0.0;
                for (int k = 0; k < indices.size(); ++k) {
                    const int value = quantities(indices[k])[c];
                    // A neighbour of weight 0 may differ without spoiling flatness. Without the
                    // flat case, weights that add up to slightly less than one could turn 211 into
                    // 210.99 and truncation into 210.
                    flat = flat && (weights[k] == 0.0 || value == first);
                    sum += weights[k] * value;
                }
                // The caller chooses the rounding for mixed values: 127.5 becomes 128 when rounded
                // half up and 127 when truncated.
                sample[c] = flat ? first : int(roundHalfUp ? sum + 0.5 : sum);
            }
            samples << sample;
        }
    }
    return samples;
}

}  // namespace

// The sizes cover reduction, enlargement, an equal size, a single column, a single row and a
// target of one pixel, each with three pairs of thresholds.
void TestImagingScaling::bilinearMatchesDirectSampling_data()
{
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::addColumn<int>("alphaThreshold");
    QTest::addColumn<QVector<int>>("lumaThresholds");
    QTest::addColumn<quint32>("seed");
    const QVector<QPair<QSize, QSize>> sizes = {
        {QSize(37, 23), QSize(14, 9)},   {QSize(300, 60), QSize(112, 32)}, {QSize(120, 40), QSize(45, 21)},
        {QSize(50, 30), QSize(133, 77)}, {QSize(64, 48), QSize(64, 48)},   {QSize(1, 5), QSize(3, 9)},
        {QSize(9, 1), QSize(4, 1)},      {QSize(7, 6), QSize(1, 1)}};
    // Each row gets its own fixed seed, from 1 to 24, so a failing row can be run again with the
    // same data.
    quint32 seed = 1;
    for (const auto& size : sizes) {
        // The last pair rises. Luma above 100 takes class 1 before 200 is compared, so class 2
        // cannot occur; this pins that the first matching threshold wins, without sorting.
        for (const QVector<int>& thresholds : {QVector<int>{210, 160}, QVector<int>{146, 73}, QVector<int>{100, 200}}) {
            QTest::addRow("%dx%d to %dx%d, thresholds %d %d", size.first.width(), size.first.height(),
                          size.second.width(), size.second.height(), thresholds[0], thresholds[1])
                << size.first << size.second << 80 << thresholds << seed++;
        }
    }
}

// Draws a palette and a source from the seed, then works out the expected result by luminance and
// by nearest colour from sampleDirectly. Both must match the scaling exactly. The draws form one
// sequence, so adding or moving one changes the data of all draws after it.
void TestImagingScaling::bilinearMatchesDirectSampling()
{
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    QFETCH(int, alphaThreshold);
    QFETCH(QVector<int>, lumaThresholds);
    QFETCH(quint32, seed);
    QRandomGenerator random(seed);
    // Entries on both sides of every threshold, some of them twice, and pixel values beyond the
    // palette; areas of one value, as captions have, with noise between them.
    const int alphas[] = {0, alphaThreshold - 1, alphaThreshold, alphaThreshold + 1, 255};
    QVector<int> lumas{16, 235};
    for (int t : lumaThresholds) {
        // Luma just below, at and just above each threshold, where truncation and the strict
        // comparison decide the class.
        lumas << t - 1 << t << t + 1 << t + 2;
    }
    // Gives 6 to 35 entries. Together with the three values beyond the palette this stays well
    // within a byte.
    const int entries = 6 + int(random.bounded(30));
    Palette palette(entries, false);
    for (int i = 1; i < entries; ++i) {
        // About one entry in five repeats an earlier one, so that the search has real ties and
        // must return the lower index.
        if (i > 2 && random.bounded(5) == 0) {
            palette.setARGB(i, palette.argb(int(random.bounded(i))));
            continue;
        }
        // The blue difference varies by up to 4 around neutral and the red one stays neutral, so
        // colours lie close together and nearest-entry decisions are tight.
        palette.setYCbCr(i, lumas[int(random.bounded(lumas.size()))], 128 + int(random.bounded(9)) - 4, 128);
        palette.setAlpha(i, alphas[random.bounded(5)]);
    }
    Bitmap source(from.width(), from.height(), 0);
    for (int y = 0; y < from.height(); ++y) {
        // The loop has no step of its own: the inner loop moves x along and stops at the end of
        // the row, even in the middle of a run.
        for (int x = 0; x < from.width();) {
            // One run in three may be up to 20 pixels long, the others up to 3. Long runs invite
            // the shortcuts for flat areas, short ones the full calculation.
            const int run = 1 + int(random.bounded(random.bounded(3) == 0 ? 20 : 3));
            // A quarter of the runs are forced to 0. The rest range up to entries + 2, so some
            // values have no palette entry.
            const int value = random.bounded(4) == 0 ? 0 : int(random.bounded(entries + 3));
            for (int k = 0; k < run && x < from.width(); ++k, ++x) {
                source.scanLine(y)[x] = uchar(value);
            }
        }
    }

    // By luminance: class 0 below the alpha threshold, then by the luma thresholds in order.
    const auto classOf = [&](int alpha, int luma) {
        if (alpha < alphaThreshold) {
            return 0;
        }
        for (int k = 0; k < lumaThresholds.size(); ++k) {
            // Strictly above, so a luma equal to the threshold moves on. With no match the class
            // is one more than the number of thresholds: 3 for two of them.
            if (luma > lumaThresholds[k]) {
                return k + 1;
            }
        }
        return int(lumaThresholds.size()) + 1;
    };
    QVector<int> expected;
    const auto alphaLuma = [&](int i) {
        // A pixel value without an entry counts as invisible black: alpha 0 and luma 16.
        return i < entries ? std::array<int, 2>{palette.alpha(i), palette.yData()[i]} : std::array<int, 2>{0, 16};
    };
    // Alpha and luma are interpolated separately and truncated; the class is taken from the mixed
    // values, not mixed from the classes of the neighbours.
    for (const auto& v : sampleDirectly<2>(source, to.width(), to.height(), alphaLuma, false)) {
        expected << classOf(v[0], v[1]);
    }
    QCOMPARE(indicesOf(source.scaleBilinearByLuminance(to.width(), to.height(), palette, alphaThreshold,
                                                       lumaThresholds)),
             expected);

    // Keeping the palette: the first entry nearest in ARGB; transparent black before any other
    // colour is the most transparent entry.
    const auto argb = [&](int i) {
        const QRgb c = i < entries ? palette.argb(i) : 0;
        // Alpha comes first in the array, while qRgba takes it last; the loop below puts the parts
        // back in order.
        return std::array<int, 4>{qAlpha(c), qRed(c), qGreen(c), qBlue(c)};
    };
    const auto nearest = [&](QRgb c) {
        // Larger than the greatest possible distance, 4 x 255² = 260100, so the first entry
        // examined is accepted.
        int best = 16777215;
        int bestIndex = 0;
        for (int i = 0; i < entries; ++i) {
            const QRgb e = palette.argb(i);
            const int da = qAlpha(c) - qAlpha(e);
            const int dr = qRed(c) - qRed(e);
            const int dg = qGreen(c) - qGreen(e);
            const int db = qBlue(c) - qBlue(e);
            // Only a smaller distance replaces the best so far, which keeps the lowest index among
            // equals.
            if (da * da + dr * dr + dg * dg + db * db < best) {
                best = da * da + dr * dr + dg * dg + db * db;
                bestIndex = i;
            }
        }
        return bestIndex;
    };
    expected.clear();
    // Starting from colour 0 makes leading pixels of transparent black take the most transparent
    // entry without a search. Once another colour has come, 0 is searched for like the rest, so
    // the result depends on the order of the pixels.
    QRgb lastColour = 0;
    int lastIndex = palette.mostTransparentIndex();
    for (const auto& v : sampleDirectly<4>(source, to.width(), to.height(), argb, true)) {
        const QRgb c = qRgba(v[1], v[2], v[3], v[0]);
        if (c != lastColour) {
            lastColour = c;
            lastIndex = nearest(c);
        }
        expected << lastIndex;
    }
    QCOMPARE(indicesOf(source.scaleBilinear(to.width(), to.height(), palette)), expected);
}

// These tests need no event loop, so this main creates no application object.
QTEST_APPLESS_MAIN(TestImagingScaling)
#include "test_imaging_scaling.moc"
