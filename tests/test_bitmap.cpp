/*
 * Checks Bitmap together with Palette on images of a few pixels, small enough to work out each
 * expected value by hand. The helpers supply a palette with known alphas, a bitmap with chosen
 * pixels set, and crop bounds as a list. Each test builds its own bitmaps, so the tests do not
 * depend on their order.
 */
#include "core/bitmap.h"
#include "core/palette.h"

#include <QtTest>

namespace {

// Entry 0 transparent, 1 opaque white, 2 half-transparent grey, 3 opaque black.
Palette testPalette()
{
    // Entry 0 is not set below, so the tests rely on the constructor leaving it transparent.
    Palette palette(4, true);
    palette.setARGB(1, qRgba(255, 255, 255, 255));
    palette.setARGB(2, qRgba(128, 128, 128, 100));
    palette.setARGB(3, qRgba(0, 0, 0, 255));
    return palette;
}

// The points index the rows directly, so they have to lie inside the bitmap.
Bitmap bitmapWithPixels(int width, int height, const QVector<QPoint>& points, int index = 1)
{
    Bitmap bitmap(width, height, 0);
    for (const QPoint& point : points) {
        bitmap.scanLine(point.y())[point.x()] = uchar(index);
    }
    return bitmap;
}

// Puts the four edges in a list so that one QCOMPARE checks them together.
QVector<int> boundsOf(const CropBounds& bounds)
{
    return {bounds.x1, bounds.y1, bounds.x2, bounds.y2};
}

}  // namespace

class TestBitmap : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        const Bitmap null;
        QVERIFY(null.isNull());
        QCOMPARE(null.width(), 0);
        const Bitmap filled(5, 3, 0x102);
        QCOMPARE(filled.image().format(), QImage::Format_Indexed8);
        // The fill value is cut to one byte: 0x102 is stored as 2.
        QCOMPARE(int(filled.constScanLine(2)[4]), 2);
        // Rows are padded to a multiple of 4 bytes, so a 5-pixel row is longer than its pixels and
        // rows have to be reached through scanLine().
        QCOMPARE(filled.bytesPerLine() % 4, 0);
    }

    void copyAndAssignment()
    {
        Bitmap a(4, 4, 1);
        Bitmap b;
        b = a;
        b.scanLine(0)[0] = 3;
        // The write to b after the assignment must not show up in a.
        QCOMPARE(int(a.constScanLine(0)[0]), 1);
        const Bitmap c(a);
        // constBits() does not detach a shared image, so different pointers mean the copy has
        // pixels of its own from the start.
        QVERIFY(c.image().constBits() != a.image().constBits());
    }

    // The bounds include both corners, so a single pixel at 3, 4 gives 3, 4, 3, 4, and a bitmap
    // with nothing visible gives four zeros. The other rows put pixels on the borders, where a
    // scan that stops one row or column early would miss them.
    void cropBounds_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QVector<QPoint>>("points");
        QTest::addColumn<QVector<int>>("bounds");
        QTest::newRow("nothing visible") << 8 << 6 << QVector<QPoint>() << QVector<int>({0, 0, 0, 0});
        QTest::newRow("row 0 only") << 8 << 6 << QVector<QPoint>({{2, 0}, {5, 0}}) << QVector<int>({2, 0, 5, 0});
        QTest::newRow("bottom row only") << 8 << 6 << QVector<QPoint>({{6, 5}}) << QVector<int>({6, 5, 6, 5});
        QTest::newRow("rightmost in bottom row") << 8 << 6 << QVector<QPoint>({{1, 2}, {7, 5}})
                                                 << QVector<int>({1, 2, 7, 5});
        QTest::newRow("single pixel") << 8 << 6 << QVector<QPoint>({{3, 4}}) << QVector<int>({3, 4, 3, 4});
        QTest::newRow("height 1") << 8 << 1 << QVector<QPoint>({{3, 0}}) << QVector<int>({3, 0, 3, 0});
        QTest::newRow("width 1") << 1 << 6 << QVector<QPoint>({{0, 2}, {0, 4}}) << QVector<int>({0, 2, 0, 4});
    }
    void cropBounds()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QVector<QPoint>, points);
        QFETCH(QVector<int>, bounds);
        const Bitmap bitmap = bitmapWithPixels(width, height, points);
        // The points use entry 1 with alpha 255, well above the threshold of 128.
        QCOMPARE(boundsOf(bitmap.cropBounds(testPalette(), 128)), bounds);
    }

    void cropBoundsUsesTheThreshold()
    {
        const Bitmap bitmap = bitmapWithPixels(8, 6, {{2, 2}}, 2);
        // Entry 2 has alpha 100. The threshold is inclusive: 101 hides the pixel and 100 shows it.
        QCOMPARE(boundsOf(bitmap.cropBounds(testPalette(), 101)), QVector<int>({0, 0, 0, 0}));
        QCOMPARE(boundsOf(bitmap.cropBounds(testPalette(), 100)), QVector<int>({2, 2, 2, 2}));
    }

    void primaryColorIndex()
    {
        const Palette palette = testPalette();
        // With no visible pixel the answer is entry 0.
        QCOMPARE(Bitmap(4, 4, 0).primaryColorIndex(palette, 1), 0);

        // Two opaque entries of equal luminance and count: the lower index wins.
        Palette twins(3, true);
        twins.setARGB(1, qRgba(200, 200, 200, 255));
        twins.setARGB(2, qRgba(200, 200, 200, 255));
        Bitmap half(4, 2, 1);
        // Row 0 keeps entry 1 and row 1 gets entry 2, four pixels each, so the count cannot
        // decide.
        std::fill(half.scanLine(1), half.scanLine(1) + 4, uchar(2));
        QCOMPARE(half.primaryColorIndex(twins, 1), 1);

        // Entry 2 just below the threshold counts nothing however many pixels use it.
        Bitmap mostlyGrey(10, 10, 2);
        // Two white pixels stand against 98 grey ones. At threshold 101 the grey drops out and
        // white wins; at 100 the grey wins by its number.
        mostlyGrey.scanLine(0)[0] = 1;
        mostlyGrey.scanLine(0)[1] = 1;
        QCOMPARE(mostlyGrey.primaryColorIndex(palette, 101), 1);
        QCOMPARE(mostlyGrey.primaryColorIndex(palette, 100), 2);
    }

    void highestVisibleColorIndex()
    {
        Palette palette(256, true);
        // Entry 255 is visible in the palette but no pixel uses it yet, so the first check must
        // give 7.
        palette.setAlpha(255, 255);
        palette.setAlpha(7, 255);
        Bitmap bitmap(4, 4, 0);
        bitmap.scanLine(1)[1] = 7;
        bitmap.scanLine(0)[3] = 200;  // transparent entry
        QCOMPARE(bitmap.highestVisibleColorIndex(palette), 7);
        bitmap.scanLine(2)[0] = 255;
        QCOMPARE(bitmap.highestVisibleColorIndex(palette), 255);
        QCOMPARE(Bitmap(3, 3, 200).highestVisibleColorIndex(palette), 0);
    }

    void cropAndFillStayInside()
    {
        Bitmap bitmap(6, 4, 1);
        bitmap.scanLine(3)[5] = 3;
        // Asks for columns 4 to 7 and rows 2 to 4 of a 6 x 4 bitmap. Columns 4 and 5 and rows 2
        // and 3 exist; the rest of the result keeps its full size and is filled with 0. Source
        // pixel 5, 3 lands at 1, 1.
        const Bitmap cropped = bitmap.crop(4, 2, 4, 3);
        QCOMPARE(cropped.width(), 4);
        QCOMPARE(cropped.height(), 3);
        QCOMPARE(int(cropped.constScanLine(0)[1]), 1);
        QCOMPARE(int(cropped.constScanLine(1)[1]), 3);
        QCOMPARE(int(cropped.constScanLine(1)[2]), 0);
        QCOMPARE(int(cropped.constScanLine(2)[0]), 0);
        QVERIFY(bitmap.crop(0, 0, 0, 5).isNull());

        // Covers rows -2 to 1 and columns 4 to 13, which leaves rows 0 and 1 and columns 4 and 5
        // after clipping. The checks at row 2 and column 3 look just outside that area.
        bitmap.fillRectangle(4, -2, 10, 4, 2);
        QCOMPARE(int(bitmap.constScanLine(0)[4]), 2);
        QCOMPARE(int(bitmap.constScanLine(1)[5]), 2);
        QCOMPARE(int(bitmap.constScanLine(2)[5]), 1);
        QCOMPARE(int(bitmap.constScanLine(0)[3]), 1);
        bitmap.fillRectangle(-5, -5, 3, 3, 2);  // wholly outside: nothing changes
        bitmap.fillRectangle(100, 0, 3, 3, 2);
        QCOMPARE(int(bitmap.constScanLine(0)[0]), 1);
    }

    void conversions()
    {
        const Palette palette = testPalette();
        Bitmap bitmap(3, 2, 1);
        bitmap.scanLine(1)[2] = 2;
        const QImage argb = bitmap.toARGB(palette);
        QCOMPARE(argb.format(), QImage::Format_ARGB32);
        QCOMPARE(argb.pixel(0, 0), qRgba(255, 255, 255, 255));
        QCOMPARE(argb.pixel(2, 1), qRgba(128, 128, 128, 100));

        const QImage indexed = bitmap.toImage(palette);
        QCOMPARE(indexed.format(), QImage::Format_Indexed8);
        QCOMPARE(indexed.colorCount(), 4);
        // The indexed image shares the bitmap's pixels instead of copying them; equal pointers
        // prove it.
        QCOMPARE(indexed.constBits(), bitmap.image().constBits());
        QCOMPARE(indexed.pixelIndex(2, 1), 2);
    }
};

QTEST_APPLESS_MAIN(TestBitmap)
#include "test_bitmap.moc"
