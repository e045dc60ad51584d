/*
 * Checks the palette class by value alone: how entries are built, how RGB and YCbCr convert into
 * each other, which channels each setter touches, and how the most transparent entry is found.
 * Expected YCbCr triples are in the order Y, Cb, Cr, with black at Y 16 and white at Y 235. The
 * bool given to constructors and conversions selects BT.601 when true and BT.709 when false. Each
 * test builds its own palettes, so the tests share no state and can run in any order.
 */
#include "core/palette.h"

#include <QtTest>

class TestPalette : public QObject
{
    Q_OBJECT

private slots:
    void construction()
    {
        // A palette built without arguments has no entries and uses BT.709.
        const Palette empty;
        QCOMPARE(empty.size(), 0);
        QVERIFY(!empty.usesBT601());

        const Palette four(4, true);
        QCOMPARE(four.size(), 4);
        QVERIFY(four.usesBT601());
        // New entries are transparent black: ARGB is 0, yet Y reads 16 rather than 0.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(four.argb(i), QRgb(0));
            QCOMPARE(four.getYCbCr(i), QVector<int>({16, 128, 128}));
        }

        // The lists are red, green, blue and alpha, one value per entry, so entry 0 is red at
        // alpha 128 and entry 1 opaque black.
        const Palette fromChannels({255, 0}, {0, 0}, {0, 0}, {128, 255}, true);
        QCOMPARE(fromChannels.size(), 2);
        QCOMPARE(fromChannels.argb(0), qRgba(255, 0, 0, 128));
        QCOMPARE(fromChannels.getYCbCr(0), QVector<int>({81, 91, 240}));
        QCOMPARE(fromChannels.getYCbCr(1), QVector<int>({16, 128, 128}));
    }

    void rgbToYcbcr_data()
    {
        QTest::addColumn<QRgb>("rgb");
        QTest::addColumn<bool>("bt601");
        QTest::addColumn<QVector<int>>("ycbcr");
        QTest::newRow("white 601") << qRgb(255, 255, 255) << true << QVector<int>({235, 128, 128});
        QTest::newRow("white 709") << qRgb(255, 255, 255) << false << QVector<int>({235, 128, 128});
        QTest::newRow("black 601") << qRgb(0, 0, 0) << true << QVector<int>({16, 128, 128});
        QTest::newRow("black 709") << qRgb(0, 0, 0) << false << QVector<int>({16, 128, 128});
        // The matrix matters only for colours: red has Y 81 in BT.601 but 63 in BT.709, while the
        // greys above agree.
        QTest::newRow("red 601") << qRgb(255, 0, 0) << true << QVector<int>({81, 91, 240});
        QTest::newRow("red 709") << qRgb(255, 0, 0) << false << QVector<int>({63, 103, 240});
        QTest::newRow("green 601") << qRgb(0, 255, 0) << true << QVector<int>({145, 55, 35});
        QTest::newRow("alpha ignored") << qRgba(0, 0, 0, 7) << true << QVector<int>({16, 128, 128});
    }
    void rgbToYcbcr()
    {
        QFETCH(QRgb, rgb);
        QFETCH(bool, bt601);
        QFETCH(QVector<int>, ycbcr);
        QCOMPARE(Palette::rgbToYcbcr(rgb, bt601), ycbcr);
    }

    void ycbcrToRgb_data()
    {
        QTest::addColumn<QVector<int>>("ycbcr");
        QTest::addColumn<bool>("bt601");
        QTest::addColumn<QRgb>("rgb");
        QTest::newRow("black 601") << QVector<int>({16, 128, 128}) << true << qRgb(0, 0, 0);
        QTest::newRow("black 709") << QVector<int>({16, 128, 128}) << false << qRgb(0, 0, 0);
        QTest::newRow("white 601") << QVector<int>({235, 128, 128}) << true << qRgb(255, 255, 255);
        QTest::newRow("white 709") << QVector<int>({235, 128, 128}) << false << qRgb(255, 255, 255);
        // Integer YCbCr loses precision: 255,0,0 gives 81,91,240, which comes back as 254,0,1.
        QTest::newRow("red and back 601") << QVector<int>({81, 91, 240}) << true << qRgb(254, 0, 1);
    }
    void ycbcrToRgb()
    {
        QFETCH(QVector<int>, ycbcr);
        QFETCH(bool, bt601);
        QFETCH(QRgb, rgb);
        QCOMPARE(Palette::ycbcrToRgb(ycbcr[0], ycbcr[1], ycbcr[2], bt601), rgb);
    }

    void entryOperationsKeepTheirChannels()
    {
        Palette palette(2, true);
        palette.setARGB(0, qRgba(0, 0, 0, 128));
        palette.setYCbCr(0, 235, 128, 128);
        QCOMPARE(palette.argb(0), qRgba(255, 255, 255, 128));
        QCOMPARE(palette.getYCbCr(0), QVector<int>({235, 128, 128}));

        // setRGB ignores the alpha 200 passed in and keeps the entry's 0; setARGB below takes it
        // over.
        palette.setRGB(1, qRgba(255, 0, 0, 200));
        QCOMPARE(palette.alpha(1), 0);
        QCOMPARE(palette.getYCbCr(1), QVector<int>({81, 91, 240}));
        palette.setARGB(1, qRgba(255, 0, 0, 200));
        QCOMPARE(palette.alpha(1), 200);
        palette.setAlpha(1, 17);
        QCOMPARE(palette.argb(1), qRgba(255, 0, 0, 17));
        QCOMPARE(palette.getYCbCr(1), QVector<int>({81, 91, 240}));
    }

    void copiesAreIndependent()
    {
        Palette original(1, false);
        Palette copy = original;
        // Writing to the copy must leave the original's entry at 0.
        copy.setARGB(0, qRgba(1, 2, 3, 4));
        QCOMPARE(original.argb(0), QRgb(0));
        QCOMPARE(copy.argb(0), qRgba(1, 2, 3, 4));
    }

    // The lowest alpha wins, and the lowest index among equals: 255,128,128,0,0 gives 3, not 4. An
    // empty palette also gives 0, which is no valid entry there.
    void mostTransparentIndex_data()
    {
        QTest::addColumn<QVector<int>>("alphas");
        QTest::addColumn<int>("index");
        QTest::newRow("first zero wins") << QVector<int>({255, 128, 128, 0, 0}) << 3;
        QTest::newRow("tie keeps lower") << QVector<int>({200, 50, 50}) << 1;
        QTest::newRow("all opaque") << QVector<int>({255, 255}) << 0;
        QTest::newRow("empty") << QVector<int>() << 0;
    }
    void mostTransparentIndex()
    {
        QFETCH(QVector<int>, alphas);
        QFETCH(int, index);
        Palette palette(alphas.size(), true);
        for (int i = 0; i < alphas.size(); ++i) {
            palette.setAlpha(i, alphas[i]);
        }
        QCOMPARE(palette.mostTransparentIndex(), index);
    }
};

QTEST_APPLESS_MAIN(TestPalette)
#include "test_palette.moc"
