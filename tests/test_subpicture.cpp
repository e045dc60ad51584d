/*
 * Fills one caption with distinct values and compares what comes out of copy(), of copy
 * construction and of takeGeometryFrom(). Each slot builds its own objects, so no state passes
 * between the tests and their order does not matter. copy() hands over a heap object that the
 * caller has to delete, which is why its result goes straight into a unique_ptr.
 */
#include "core/subpicture.h"

#include <QtTest>

#include <memory>

namespace {

// A format's caption type: adds data of its own that copy() must not carry.
class FormatCaption : public SubPicture
{
public:
    int formatData = 42;
};

}  // namespace

class TestSubPicture : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        const SubPicture caption;
        QCOMPARE(caption.startTime, qint64(-1));
        QCOMPARE(caption.endTime, qint64(0));
        QVERIFY(caption.erasePatches.isEmpty());
        QVERIFY(!caption.forced && !caption.decoded && !caption.excluded);
        QCOMPARE(caption.imageWidth(), 0);
    }

    void copyGivesAPlainCaptionWithEverything()
    {
        FormatCaption source;
        source.screenWidth = 1920;
        source.screenHeight = 1080;
        source.startTime = 900;
        source.endTime = 1800;
        source.compositionNumber = 7;
        source.setImageWidth(300);
        source.setImageHeight(50);
        source.setXOffset(100);
        source.setYOffset(400);
        source.forced = true;
        source.excluded = true;
        source.decoded = true;
        source.erasePatches.append(ErasePatch(1, 2, 3, 4));

        std::unique_ptr<SubPicture> copy(source.copy());
        // The cast gives null only if the object is no FormatCaption: copy() called on the derived
        // object has to build a bare SubPicture.
        QVERIFY(dynamic_cast<FormatCaption*>(copy.get()) == nullptr);
        QCOMPARE(copy->screenWidth, 1920);
        QCOMPARE(copy->screenHeight, 1080);
        QCOMPARE(copy->startTime, qint64(900));
        QCOMPARE(copy->endTime, qint64(1800));
        QCOMPARE(copy->compositionNumber, 7);
        QCOMPARE(copy->imageWidth(), 300);
        QCOMPARE(copy->imageHeight(), 50);
        QCOMPARE(copy->xOffset(), 100);
        QCOMPARE(copy->yOffset(), 400);
        QVERIFY(copy->forced && copy->excluded && copy->decoded);
        QCOMPARE(copy->erasePatches.size(), 1);

        // Copy construction takes only the SubPicture part of the derived source. The offsets are
        // looked at because they are set through methods, not as plain fields.
        const SubPicture constructed(source);
        QCOMPARE(constructed.xOffset(), 100);
        QCOMPARE(constructed.yOffset(), 400);
    }

    void erasePatchesAreNotShared()
    {
        SubPicture source;
        source.erasePatches.append(ErasePatch(1, 2, 3, 4));
        std::unique_ptr<SubPicture> copy(source.copy());
        // The width is the third constructor argument, 3 here. If both lists shared their
        // elements, the 99 written through the copy would show up in the source.
        copy->erasePatches[0].width = 99;
        copy->erasePatches.append(ErasePatch(5, 6, 7, 8));
        QCOMPARE(source.erasePatches.size(), 1);
        QCOMPARE(source.erasePatches[0].width, 3);
        // The other direction: emptying the source leaves the copy its two patches, the copied one
        // and the appended one.
        source.erasePatches.clear();
        QCOMPARE(copy->erasePatches.size(), 2);
    }

    void takeGeometryFromKeepsOwnFlagsAndPatches()
    {
        SubPicture other;
        other.screenWidth = 720;
        other.screenHeight = 576;
        other.startTime = 10;
        other.endTime = 20;
        other.forced = true;
        other.compositionNumber = 3;
        other.setImageWidth(11);
        other.setImageHeight(12);
        other.setXOffset(13);
        other.setYOffset(14);
        other.decoded = true;
        other.excluded = true;

        SubPicture work;
        // The other caption has no patch, so a size of 1 afterwards shows that the list was
        // neither replaced nor cleared.
        work.erasePatches.append(ErasePatch(0, 0, 1, 1));
        work.takeGeometryFrom(other);
        QCOMPARE(work.screenWidth, 720);
        QCOMPARE(work.screenHeight, 576);
        QCOMPARE(work.startTime, qint64(10));
        QCOMPARE(work.endTime, qint64(20));
        QVERIFY(work.forced);
        QCOMPARE(work.compositionNumber, 3);
        QCOMPARE(work.imageWidth(), 11);
        QCOMPARE(work.imageHeight(), 12);
        QCOMPARE(work.xOffset(), 13);
        QCOMPARE(work.yOffset(), 14);
        QVERIFY(!work.decoded && !work.excluded);
        QCOMPARE(work.erasePatches.size(), 1);
    }
};

QTEST_APPLESS_MAIN(TestSubPicture)
#include "test_subpicture.moc"
