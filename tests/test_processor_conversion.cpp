// Per-caption conversion on small streams held in memory: frame palette choice, the image table,
// geometry, erase patches and the console-mode move.

#include "imagestream.h"

#include "core/bitmap.h"
#include "core/palette.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/substreamdvd.h"
#include "processor/subtitleprocessor.h"

#include <QTextStream>
#include <QtTest>

namespace {

// Gives each test its own processor, log and screen size. Tests call load, set the modes they need
// on the processor and then call convertCaption; the results are read from the processor's public
// members.
struct Fixture
{
    explicit Fixture(int screenWidth = 1920, int screenHeight = 1080)
        : processor(nullptr, nullptr, false)
    {
        processor.consoleStream = new QTextStream(&log);
        processor.dvdTargetCaption = new SubPictureDVD;
        // A Blu-ray SUP input counts as non-DVD, so the frame palette is chosen from the image's
        // colours. The DVD test and the log test overwrite this later.
        processor.inMode = SubtitleProcessor::InputSupBD;
        screen = {screenWidth, screenHeight};
    }

    // One caption per image, placed at (100, 800) of the screen.
    ImageStream* load(const QVector<Bitmap>& images, const QVector<Palette>& palettes)
    {
        QVector<SubPicture> captions;
        // The three lists run in parallel, one image and one palette per caption. Times are in 90
        // kHz ticks: caption 0 runs from 90000 to 135000, that is from second 1 for half a second,
        // and caption 1 starts at 180000.
        for (int i = 0; i < images.size(); ++i)
            captions.append(makeCaption(screen[0], screen[1], 100, 800, images[i].width(), images[i].height(),
                                        90000 * (i + 1), 90000 * (i + 1) + 45000));
        auto* stream = new ImageStream(captions, images, palettes);
        processor.substream.reset(stream);
        // The target list is derived from the stream just set, so this has to follow the reset. A
        // test that changes the resolution afterwards must build the list again.
        processor.buildTargetCaptions();
        return stream;
    }

    // The console stream writes into this string through a pointer. Declared before processor, it
    // is destroyed after it.
    QString log;
    SubtitleProcessor processor;
    QVector<int> screen;
};

// Deliberately not equal to a DVD palette colour: the test rows expect entry 6, which is (250, 51,
// 51), as the nearest match. The white below equals entry 1 exactly.
const QRgb red = qRgba(255, 80, 80, 255);
const QRgb white = qRgba(240, 240, 240, 255);

} // namespace

class TestProcessorConversion : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls a function ending in _data first and then runs the test of the same name once
    // for each row it added.
    void framePaletteOfNonDvdInput_data();
    void framePaletteOfNonDvdInput();
    void framePaletteOfDvdInputKeepsStreamColours();
    void captionOfSourceSizePassesThrough_data();
    void captionOfSourceSizePassesThrough();
    void resizedCaptionTakesTheChosenPalette_data();
    void resizedCaptionTakesTheChosenPalette();
    void smallCaptionIsNotScaled();
    void geometryOnlyKeepsThePreviousImage();
    void geometryKeepsPositionsOfUnchangedSizes();
    void erasePatchesBlankTheImageOnly();
    void consoleModeMovesEachCaption();
    void logLineAndErrors();
};

// The list gives, for each of the four pixel classes, its entry in the 16-colour DVD palette. For
// red, {0, 6, 7, 0} means class 1 shows entry 6, class 2 entry 7 and class 3 entry 0. The last
// column is the colour expected for class 1.
void TestProcessorConversion::framePaletteOfNonDvdInput_data()
{
    QTest::addColumn<QRgb>("mainColor");
    QTest::addColumn<QVector<int>>("framePalette");
    QTest::addColumn<QRgb>("secondColor");
    QTest::newRow("white is entry 1, paired with 3") << white << QVector<int>{0, 1, 3, 0} << qRgb(240, 240, 240);
    QTest::newRow("red is nearest to entry 6") << red << QVector<int>{0, 6, 7, 0} << qRgb(250, 51, 51);
}

void TestProcessorConversion::framePaletteOfNonDvdInput()
{
    QFETCH(QRgb, mainColor);
    QFETCH(QVector<int>, framePalette);
    QFETCH(QRgb, secondColor);

    Fixture f;
    // Entry 0 is transparent and entry 1 is the main colour, so the choice of the frame palette
    // depends on that one colour.
    f.load({blockBitmap(40, 20)}, {makePalette({0, mainColor})});
    f.processor.outputMode = SubtitleProcessor::OutputVobSub;
    f.processor.convertCaption(0, 1, 1, false);

    QCOMPARE(f.processor.dvdTargetCaption->palette, framePalette);
    // DVD alpha has four bits, 0 for transparent and 15 for opaque. Class 0 is the background,
    // which is why the target's entry 0 is fully transparent although its frame palette index 0 is
    // also the black used by class 3.
    QCOMPARE(f.processor.dvdTargetCaption->alpha, (QVector<int>{0, 15, 15, 15}));
    const Palette& target = f.processor.trgPalette;
    QCOMPARE(target.size(), 4);
    QCOMPARE(target.argb(0), QRgb(0));
    QCOMPARE(target.argb(1), secondColor);
    QCOMPARE(target.argb(3), qRgb(0, 0, 0));
    QVERIFY(target.usesBT601());
}

// With DVD input and DVD output, the frame palette and alpha recorded for the caption are taken
// over instead of being chosen anew. The target colours are then looked up in the working stream
// palette through the recorded indexes.
void TestProcessorConversion::framePaletteOfDvdInputKeepsStreamColours()
{
    Fixture f(720, 576);
    const Bitmap image = blockBitmap(40, 20);
    // Entry 1 is white here, while the stream palette gives (1, 2, 3) for the same pixels, so the
    // check on target entry 1 can tell which of the two was used.
    const Palette decoded = makePalette({0, white, 0, 0});
    auto* stream = new DvdImageStream({makeCaption(720, 576, 10, 400, 40, 20, 90000, 180000)}, {image}, {decoded});
    SubPictureDVD record;
    record.alpha = {0, 15, 15, 0};
    // Class 3 points to entry 2 but has alpha 0 in the record, so its target colour must come out
    // as 0 and not as the colour of entry 2.
    record.palette = {0, 6, 7, 2};
    stream->dvdCaptions = {record};
    f.processor.substream.reset(stream);
    f.processor.inMode = SubtitleProcessor::InputSupDVD;
    f.processor.currentDvdStreamPalette = f.processor.defaultDvdPalette;
    // Class 1 of the record points to entry 6, so changing this entry alone must show up as target
    // entry 1.
    f.processor.currentDvdStreamPalette.setRGB(6, qRgb(1, 2, 3));
    f.processor.outputMode = SubtitleProcessor::OutputSupIfo;
    // The stream was set without the fixture's load, so the target list has to be built here
    // before converting.
    f.processor.buildTargetCaptions();
    f.processor.convertCaption(0, 1, 1, false);

    QCOMPARE(f.processor.dvdTargetCaption->alpha, (QVector<int>{0, 15, 15, 0}));
    QCOMPARE(f.processor.dvdTargetCaption->palette, (QVector<int>{0, 6, 7, 2}));
    const Palette& target = f.processor.trgPalette;
    QCOMPARE(target.argb(0), QRgb(0));
    QCOMPARE(target.argb(1), qRgb(1, 2, 3)); // the working copy of the stream palette, not the imported one
    QCOMPARE(target.argb(2), qRgb(0xbb, 0x11, 0x11));
    QCOMPARE(target.argb(3), QRgb(0));
    // Kept colours: the decoded image itself, not reduced by luminance.
    QCOMPARE(f.processor.trgBitmap.image(), image.image());
    QCOMPARE(f.processor.frameAlpha(0), record.alpha);
    QCOMPARE(f.processor.framePalette(0), record.palette);
}

// The caption keeps its size in these rows, so the palette mode should make no difference. The
// enums travel as int and are cast back in the test, which spares a metatype declaration.
void TestProcessorConversion::captionOfSourceSizePassesThrough_data()
{
    QTest::addColumn<int>("outputMode");
    QTest::addColumn<int>("paletteMode");
    QTest::newRow("SUP(BD), keep") << int(SubtitleProcessor::OutputSupBD) << int(SubtitleProcessor::PaletteKeep);
    QTest::newRow("SUP(BD), new") << int(SubtitleProcessor::OutputSupBD) << int(SubtitleProcessor::PaletteCreate);
    QTest::newRow("XML/PNG, dithered") << int(SubtitleProcessor::OutputXml) << int(SubtitleProcessor::PaletteDither);
    QTest::newRow("SUB/IDX, keep") << int(SubtitleProcessor::OutputVobSub) << int(SubtitleProcessor::PaletteKeep);
}

void TestProcessorConversion::captionOfSourceSizePassesThrough()
{
    QFETCH(int, outputMode);
    QFETCH(int, paletteMode);

    Fixture f;
    // Entry 1 is light (class 1), entry 2 is dark (class 3), entry 3 is nearly transparent (class 0).
    const Palette palette = makePalette({0, white, qRgba(20, 20, 20, 255), qRgba(255, 255, 255, 30)});
    // Three stripes, each 10 columns wide: entry 1 at x 0 to 9, entry 2 at 10 to 19 and entry 3 at
    // 20 to 29. The checks at x 0, 10 and 20 read the first column of each.
    Bitmap image(30, 12, 0);
    image.fillRectangle(0, 0, 10, 12, 1);
    image.fillRectangle(10, 0, 10, 12, 2);
    image.fillRectangle(20, 0, 10, 12, 3);
    f.load({image}, {palette});
    f.processor.outputMode = SubtitleProcessor::OutputMode(outputMode);
    f.processor.paletteMode = SubtitleProcessor::PaletteMode(paletteMode);
    f.processor.convertCaption(0, 1, 1, false);

    const Bitmap& result = f.processor.trgBitmap;
    QCOMPARE(result.width(), 30);
    QCOMPARE(result.height(), 12);
    if (outputMode == SubtitleProcessor::OutputVobSub) {
        // A non-DVD input is reduced to the four DVD classes even when it keeps its size.
        QCOMPARE(int(result.constScanLine(5)[0]), 1);
        QCOMPARE(int(result.constScanLine(5)[10]), 3);
        QCOMPARE(int(result.constScanLine(5)[20]), 0);
        QCOMPARE(f.processor.trgPalette.size(), 4);
    } else {
        // Image and colours stay as they were even with a new or dithered palette, since nothing
        // was scaled and no mixed colours arose.
        QCOMPARE(result.image(), image.image());
        QCOMPARE(f.processor.trgPalette.colors(), palette.colors());
    }
    QVERIFY(f.processor.targetSubPicture(0)->decoded);
}

// The numbers are enum values and filter indexes, spelled out in the row names. The expected size
// follows from the modes: a kept palette has the source's 2 entries, a new or dithered one has
// 256, and the DVD outputs have 4 whatever the palette mode, as the last row shows with mode 1.
void TestProcessorConversion::resizedCaptionTakesTheChosenPalette_data()
{
    QTest::addColumn<int>("outputMode");
    QTest::addColumn<int>("paletteMode");
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<int>("paletteSize");
    QTest::newRow("SUP(BD) keep, bilinear") << 2 << 0 << 0 << 2;
    QTest::newRow("SUP(BD) keep, Lanczos3") << 2 << 0 << 6 << 2;
    QTest::newRow("XML/PNG new, bilinear") << 3 << 1 << 0 << 256;
    QTest::newRow("XML/PNG dithered, Mitchell") << 3 << 2 << 7 << 256;
    QTest::newRow("SUB/IDX, bilinear") << 0 << 0 << 0 << 4;
    QTest::newRow("SUP/IFO, Bicubic") << 1 << 1 << 2 << 4;
}

void TestProcessorConversion::resizedCaptionTakesTheChosenPalette()
{
    QFETCH(int, outputMode);
    QFETCH(int, paletteMode);
    QFETCH(int, filterIndex);
    QFETCH(int, paletteSize);

    Fixture f;
    f.load({blockBitmap(200, 60)}, {makePalette({0, white})});
    f.processor.convertResolution = true;
    f.processor.resolutionTrg = SubtitleProcessor::ResolutionPAL;
    // load has already built the list at the source's size. The resolution settings take effect on
    // the captions only when it is built again.
    f.processor.buildTargetCaptions();
    f.processor.outputMode = SubtitleProcessor::OutputMode(outputMode);
    f.processor.paletteMode = SubtitleProcessor::PaletteMode(paletteMode);
    f.processor.setScalingFilter(filterIndex);
    f.processor.convertCaption(0, 1, 1, false);

    // 200 x 60 from 1920 x 1080 to 720 x 576: 75 x 32.
    QCOMPARE(f.processor.trgBitmap.width(), 75);
    QCOMPARE(f.processor.trgBitmap.height(), 32);
    QCOMPARE(f.processor.trgPalette.size(), paletteSize);
    // The centre of the block stays visible, the corner transparent.
    const QImage shown = f.processor.targetImage();
    QCOMPARE(qAlpha(shown.pixel(37, 16)), 255);
    QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
}

void TestProcessorConversion::smallCaptionIsNotScaled()
{
    Fixture f;
    // Scaled to PAL, this would become 75 wide and about 3 high (6 * 576 / 1080 = 3.2).
    f.load({blockBitmap(200, 6)}, {makePalette({0, white})});
    f.processor.convertResolution = true;
    f.processor.resolutionTrg = SubtitleProcessor::ResolutionPAL;
    f.processor.buildTargetCaptions();
    f.processor.outputMode = SubtitleProcessor::OutputSupBD;
    f.processor.convertCaption(0, 1, 1, false);

    // The height is below minDim, so neither axis is scaled although the width would be.
    QCOMPARE(f.processor.trgBitmap.width(), 200);
    QCOMPARE(f.processor.trgBitmap.height(), 6);
}

void TestProcessorConversion::geometryOnlyKeepsThePreviousImage()
{
    Fixture f;
    f.load({blockBitmap(40, 20), blockBitmap(60, 30)}, {makePalette({0, white}), makePalette({0, red})});
    f.processor.outputMode = SubtitleProcessor::OutputSupBD;
    f.processor.convertCaption(0, 1, 2, false);
    // Caption 1 is 60 wide and red, but with the last argument true only its geometry is updated.
    // The image and palette are still those of caption 0, 40 wide and white, yet the target
    // caption is marked as decoded.
    f.processor.convertCaption(1, 2, 2, true);

    QCOMPARE(f.processor.trgBitmap.width(), 40);
    QCOMPARE(f.processor.trgPalette.argb(1), white);
    QVERIFY(f.processor.targetSubPicture(1)->decoded);
}

void TestProcessorConversion::geometryKeepsPositionsOfUnchangedSizes()
{
    Fixture f;
    ImageStream* stream = f.load({blockBitmap(40, 20)}, {makePalette({0, white})});
    f.processor.outputMode = SubtitleProcessor::OutputSupBD;
    SubPicture* target = f.processor.targetSubPicture(0);
    // Both values differ from the source position (100, 800), as after a move by the user. A
    // conversion that finds the size unchanged must not put the caption back.
    target->setXOffset(333);
    target->setYOffset(444);
    f.processor.convertCaption(0, 1, 1, false);
    QCOMPARE(target->xOffset(), 333);
    QCOMPARE(target->yOffset(), 444);

    // A decode that crops the source changes the target size: only that axis is placed again.
    SubPicture& source = stream->captions[0];
    source.setImageHeight(10);
    source.setYOffset(900);
    // The width is still 40, so x keeps 333 although the source says 100. The height went from 20
    // to 10, so y is taken from the source again, 900 instead of 444.
    f.processor.convertCaption(0, 1, 1, true);
    QCOMPARE(target->xOffset(), 333);
    QCOMPARE(target->imageHeight(), 10);
    QCOMPARE(target->yOffset(), 900);
}

void TestProcessorConversion::erasePatchesBlankTheImageOnly()
{
    Fixture f;
    const Bitmap image(20, 10, 1);
    // Entry 2 is the most transparent one, not entry 0.
    f.load({image}, {makePalette({qRgba(0, 0, 0, 40), white, qRgba(0, 0, 0, 0)})});
    f.processor.outputMode = SubtitleProcessor::OutputSupBD;
    SubPicture* target = f.processor.targetSubPicture(0);
    // The second patch sticks out of the image and is cut to it.
    target->erasePatches = {ErasePatch(2, 2, 3, 3), ErasePatch(18, 8, 10, 10)};
    f.processor.convertCaption(0, 1, 1, false);

    const Bitmap& patched = f.processor.trgBitmap;
    // The first patch covers x and y from 2 to 4, so (3, 3) is erased. The second is cut to x 18
    // to 19 and y 8 to 9, so (19, 9) is erased and (17, 7), just outside its corner, keeps entry
    // 1.
    QCOMPARE(int(patched.constScanLine(3)[3]), 2);
    QCOMPARE(int(patched.constScanLine(9)[19]), 2);
    QCOMPARE(int(patched.constScanLine(7)[17]), 1);
    QCOMPARE(f.processor.trgBitmapUnpatched.image(), image.image());

    // The dialogs' working copy with other patches, drawn on the unpatched image.
    SubPicture copy = *target;
    copy.erasePatches = {ErasePatch(0, 0, 1, 1)};
    const QImage preview = f.processor.patchedTargetImage(&copy);
    QCOMPARE(preview.pixelIndex(0, 0), 2);
    // This pixel lies in a patch of the target but in none of the copy's, so the preview must use
    // only the patches of the caption passed in.
    QCOMPARE(preview.pixelIndex(3, 3), 1);
    QCOMPARE(f.processor.trgBitmapUnpatched.image(), image.image());

    copy.erasePatches.clear();
    // Addresses are compared here, not pixels: without patches the unpatched image is shared
    // instead of copied.
    QCOMPARE(f.processor.patchedTargetImage(&copy).constBits(), f.processor.trgBitmapUnpatched.image().constBits());
}

void TestProcessorConversion::consoleModeMovesEachCaption()
{
    Fixture f;
    f.load({blockBitmap(40, 20)}, {makePalette({0, white})});
    f.processor.outputMode = SubtitleProcessor::OutputSupBD;
    f.processor.moveModeX = SubtitleProcessor::MoveXLeft;
    f.processor.convertCaption(0, 1, 1, false);
    QCOMPARE(f.processor.targetXOffset(0), 100); // a window conversion never moves

    f.processor.cliMode = true;
    // Only cliMode differs from the first call, so the change from 100 to 10 comes from it.
    f.processor.convertCaption(0, 1, 1, false);
    QCOMPARE(f.processor.targetXOffset(0), 10);
}

void TestProcessorConversion::logLineAndErrors()
{
    Fixture f;
    ImageStream* stream = f.load({blockBitmap(40, 20), blockBitmap(40, 20)}, {makePalette({0, white}),
                                                                              makePalette({0, red})});
    f.processor.outputMode = SubtitleProcessor::OutputSupBD;
    // The first argument picks the caption, while the next two are only the number and the total
    // shown in the log. Values that do not match the two loaded captions prove that the text uses
    // the arguments.
    f.processor.convertCaption(1, 3, 7, false);
    QCOMPARE(f.log, QStringLiteral("Decoding frame 3/7 at offset 00002000\n"));

    f.log.clear();
    f.processor.inMode = SubtitleProcessor::InputXml;
    f.processor.convertCaption(1, 3, 7, false);
    QCOMPARE(f.log, QStringLiteral("Decoding frame 3/7\n"));

    // A decode error passes through unchanged and leaves the previous image.
    stream->failIndex = 0;
    // The macro checks only that a QString is thrown. The second call below looks at its text.
    QVERIFY_EXCEPTION_THROWN(f.processor.convertCaption(0, 1, 7, false), QString);
    try {
        f.processor.convertCaption(0, 1, 7, false);
    } catch (const QString& message) {
        QCOMPARE(message, QStringLiteral("broken caption"));
    }
    // The last successful conversion was that of caption 1, so its red must still be there after
    // two failed calls.
    QCOMPARE(f.processor.trgPalette.argb(1), red);

    // An index beyond the lists is refused before anything is read.
    try {
        // Two captions are loaded, so 2 is the first index out of range.
        f.processor.convertCaption(2, 3, 7, false);
        QFAIL("no error");
    } catch (const QString& message) {
        QCOMPARE(message, QStringLiteral("Index: 2 out of bounds.\n"));
    }
}

// No GUI application is needed, since QImage works without one. The moc file is included because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestProcessorConversion)
#include "test_processor_conversion.moc"
