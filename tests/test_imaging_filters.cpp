/*
 * Checks the seven resampling kernels that filterForIndex hands out: which class each index gives,
 * their weights at chosen points, and where they fall to zero. The tests keep no state and reach
 * the kernels by index, so the tables here depend on that numbering.
 */
#include "core/filters.h"

#include <QtTest>

class TestImagingFilters : public QObject
{
    Q_OBJECT

private slots:
    void lookupByIndex();
    void kernelValues_data();
    void kernelValues();
    void zeroAtAndBeyondRadius();
    void bellIsContinuousAtHalf();
};

void TestImagingFilters::lookupByIndex()
{
    QVERIFY(filterForIndex(0) == nullptr);
    QVERIFY(filterForIndex(8) == nullptr);
    QVERIFY(filterForIndex(-1) == nullptr);
    for (int index = 1; index <= 7; ++index) {
        QVERIFY(filterForIndex(index) != nullptr);
        // Two lookups must give the same object, not a fresh one each time.
        QCOMPARE(filterForIndex(index), filterForIndex(index));
    }
    QVERIFY(dynamic_cast<TriangleFilter*>(filterForIndex(1)));
    QVERIFY(dynamic_cast<BiCubicFilter*>(filterForIndex(2)));
    QVERIFY(dynamic_cast<BellFilter*>(filterForIndex(3)));
    QVERIFY(dynamic_cast<BSplineFilter*>(filterForIndex(4)));
    QVERIFY(dynamic_cast<HermiteFilter*>(filterForIndex(5)));
    QVERIFY(dynamic_cast<Lanczos3Filter*>(filterForIndex(6)));
    QVERIFY(dynamic_cast<MitchellFilter*>(filterForIndex(7)));
}

void TestImagingFilters::kernelValues_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("expected");
    QTest::newRow("triangle 0") << 1 << 0.0f << 1.0f;
    QTest::newRow("triangle -0.25") << 1 << -0.25f << 0.75f;
    QTest::newRow("bicubic 0") << 2 << 0.0f << 1.0f;
    QTest::newRow("bicubic 1") << 2 << 1.0f << 0.0f;
    // On the inner piece, 1.5x³ - 2.5x² + 1 gives 0.1875 - 0.625 + 1 = 0.5625. The next row takes
    // the outer piece, where the weight is negative, and a negative x to check symmetry.
    QTest::newRow("bicubic 0.5") << 2 << 0.5f << 0.5625f;
    QTest::newRow("bicubic -1.5") << 2 << -1.5f << -0.0625f;
    QTest::newRow("bell 0") << 3 << 0.0f << 0.75f;
    QTest::newRow("bell 1") << 3 << 1.0f << 0.125f;
    QTest::newRow("b-spline 0") << 4 << 0.0f << 2.0f / 3.0f;
    QTest::newRow("b-spline 1") << 4 << 1.0f << 1.0f / 6.0f;
    QTest::newRow("hermite 0") << 5 << 0.0f << 1.0f;
    QTest::newRow("hermite 0.5") << 5 << 0.5f << 0.5f;
    QTest::newRow("lanczos3 0") << 6 << 0.0f << 1.0f;
    QTest::newRow("lanczos3 1") << 6 << 1.0f << 0.0f;
    // sinc(0.5) x sinc(0.5 / 3) = 0.63662 x 0.95493.
    QTest::newRow("lanczos3 0.5") << 6 << 0.5f << 0.6079271f;
    QTest::newRow("mitchell 0") << 7 << 0.0f << 16.0f / 18.0f;
    QTest::newRow("mitchell 1") << 7 << 1.0f << 1.0f / 18.0f;
}

void TestImagingFilters::kernelValues()
{
    QFETCH(int, index);
    QFETCH(float, x);
    QFETCH(float, expected);
    const float value = filterForIndex(index)->weight(x);
    // On failure nine digits are printed, enough to tell any two floats apart.
    QVERIFY2(std::fabs(value - expected) < 1e-6f, qPrintable(QString::number(value, 'g', 9)));
}

void TestImagingFilters::zeroAtAndBeyondRadius()
{
    // In index order from 1, hence index - 1 below.
    const float radii[] = {1.0f, 2.0f, 1.5f, 2.0f, 1.0f, 3.0f, 2.0f};
    for (int index = 1; index <= 7; ++index) {
        const Filter* kernel = filterForIndex(index);
        const float r = radii[index - 1];
        QCOMPARE(kernel->radius(), r);
        QCOMPARE(kernel->weight(r), 0.0f);
        QCOMPARE(kernel->weight(-r), 0.0f);
        QCOMPARE(kernel->weight(r + 0.5f), 0.0f);
        // Still non-zero just inside, so a radius reported too large fails as well.
        QVERIFY(kernel->weight(r - 0.01f) != 0.0f);
    }
}

// The two pieces of the bell meet at 0.5: 0.75 - 0.5² and 0.5 x (0.5 - 1.5)² both give 0.5.
// nextafter takes the closest float below, so both sides of the joint are evaluated.
void TestImagingFilters::bellIsContinuousAtHalf()
{
    const Filter* bell = filterForIndex(3);
    QCOMPARE(bell->weight(0.5f), 0.5f);
    QVERIFY(std::fabs(bell->weight(std::nextafter(0.5f, 0.0f)) - 0.5f) < 1e-6f);
}

QTEST_APPLESS_MAIN(TestImagingFilters)
#include "test_imaging_filters.moc"
