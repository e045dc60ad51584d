/*
 * Checks the records that hold one DVD or Blu-ray caption: the values they start with, and that a
 * copy can be edited without changing its source. The copy tests fill a record, copy it by
 * constructor and by assignment, change a copy and then look at the source again. A further test
 * covers the snapshot that storeOriginal() takes of a DVD caption.
 */
#include "formats/bluray/subpicturebd.h"
#include "formats/dvd/subpicturedvd.h"

#include <QTest>

class TestCaptionRecords : public QObject
{
    Q_OBJECT

private slots:
    void dvdDefaults()
    {
        const SubPictureDVD caption;
        // The four colour and alpha lists start with four entries each, so code may index 0 to 3
        // without sizing them first.
        const QVector<int> zeros(4, 0);
        QCOMPARE(caption.alpha, zeros);
        QCOMPARE(caption.palette, zeros);
        QCOMPARE(caption.originalAlpha, zeros);
        QCOMPARE(caption.originalPalette, zeros);
        QVERIFY(caption.rleFragments.isEmpty());
        QCOMPARE(caption.offset, qint64(0));
        QCOMPARE(caption.rleSize + caption.evenOffset + caption.oddOffset, 0);
        // The start time begins at -1, which differs from a real start at time 0.
        QCOMPARE(caption.startTime, qint64(-1));
        QCOMPARE(caption.endTime, qint64(0));
        const RleFragment fragment;
        QCOMPARE(fragment.size, 0);
        QCOMPARE(fragment.offset, qint64(0));
    }

    void dvdCopiesAreIndependent()
    {
        SubPictureDVD caption;
        caption.alpha = {0, 15, 15, 15};
        // An offset of 1 << 33 does not fit in 32 bits, so the check on the copy also fails if the
        // field is narrowed.
        caption.rleFragments.append(RleFragment{100, qint64(1) << 33});
        caption.startTime = 900;
        SubPictureDVD copy(caption);
        // QVector shares its data until one side is written to; this write has to give the copy
        // its own list.
        copy.alpha[1] = 3;
        copy.rleFragments[0].size = 5;
        QCOMPARE(caption.alpha, QVector<int>({0, 15, 15, 15}));
        QCOMPARE(caption.rleFragments[0].size, 100);
        QCOMPARE(copy.rleFragments[0].offset, qint64(1) << 33);
        QCOMPARE(copy.startTime, qint64(900));

        SubPictureDVD assigned;
        assigned = caption;
        assigned.palette[2] = 9;
        // The source's palette was never set, so it must still hold the four default zeros.
        QCOMPARE(caption.palette, QVector<int>(4, 0));
        QCOMPARE(assigned.alpha, caption.alpha);
    }

    void storeOriginalKeepsAsRead()
    {
        SubPictureDVD caption;
        caption.setImageWidth(320);
        caption.setImageHeight(40);
        caption.setXOffset(200);
        caption.setYOffset(480);
        caption.alpha = {0, 15, 8, 15};
        caption.palette = {0, 1, 2, 3};
        // Has to run before the edits below, because it saves the values as they are at this
        // moment.
        caption.storeOriginal();
        caption.palette[1] = 7;
        caption.alpha[2] = 0;
        // The width is changed as well, so the saved 320 cannot come from the live value.
        caption.setImageWidth(100);
        QCOMPARE(caption.originalPalette, QVector<int>({0, 1, 2, 3}));
        QCOMPARE(caption.originalAlpha, QVector<int>({0, 15, 8, 15}));
        QCOMPARE(caption.originalWidth, 320);
        QCOMPARE(caption.originalHeight, 40);
        QCOMPARE(caption.originalX, 200);
        QCOMPARE(caption.originalY, 480);
    }

    void blurayDefaultsAndCopies()
    {
        SubPictureBD caption;
        QVERIFY(caption.objects.isEmpty());
        QVERIFY(caption.palettes.isEmpty());
        QCOMPARE(caption.objectId + caption.windowWidth + caption.windowHeight + caption.windowX + caption.windowY
                     + caption.frameRateCode,
                 0);

        CompositionObjectBD object;
        QCOMPARE(object.paletteId + object.rleSize + object.width + object.height + object.x + object.y, 0);
        object.width = 1920;
        object.fragments.append(RleFragment{64, 4096});
        caption.objects.append(object);
        // Makes eight palette lists and fills number 3; the copy must keep the seven empty ones,
        // as its size check shows.
        caption.palettes = QVector<QVector<PaletteRefBD>>(8);
        caption.palettes[3].append(PaletteRefBD{22, 256});
        caption.frameRateCode = 0x10;
        caption.windowWidth = 800;

        SubPictureBD copy(caption);
        // Reaches three levels down, from caption to object to fragment, so a copy that shared an
        // inner list would change the source.
        copy.objects[0].fragments[0].size = 1;
        copy.palettes[3][0].entryCount = 2;
        copy.windowWidth = 1;
        QCOMPARE(caption.objects[0].fragments[0].size, 64);
        QCOMPARE(caption.palettes[3][0].entryCount, 256);
        QCOMPARE(caption.windowWidth, 800);
        QCOMPARE(copy.palettes.size(), 8);
        QCOMPARE(copy.frameRateCode, 0x10);

        SubPictureBD assigned;
        // Assigned after the first copy was edited, so the values checked here also show that the
        // source came through unchanged.
        assigned = caption;
        QCOMPARE(assigned.objects[0].width, 1920);
        QCOMPARE(assigned.palettes[3][0].offset, 22);
        QCOMPARE(assigned.windowWidth, 800);
    }
};

QTEST_GUILESS_MAIN(TestCaptionRecords)
#include "test_caption_records.moc"
