// The move dialog on a stream held in memory: what it starts from, its field ranges, ratios and Crop
// Bars, where the preview puts the caption for each mode, what "Move all" and Cancel leave in the
// processor, stepping through the captions and the failures of a caption that cannot be shown.

#include "imagestream.h"

#include "dialogs/movedialog.h"
#include "formats/dvd/subpicturedvd.h"
#include "processor/subtitleprocessor.h"
#include "tests/support/modalscript.h"
#include "widgets/editpane.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextStream>
#include <QTimer>
#include <QtTest>

namespace {

// Colour of palette entry 1 in each fixture caption. It has no pure green in it, so caption pixels
// cannot be taken for the frame that greenFrame searches for.
const QRgb white = qRgba(240, 240, 240, 255);

// Three captions on one screen: 0 in the lower half, 1 in the upper half, 2 across the middle line.
struct Fixture
{
    // Sets up the processor by hand in place of a real input file. The target caption, the input
    // mode and the stream are in place before the target captions are built. The height is a
    // parameter because the lower and middle captions, and the size of the bars, depend on it.
    explicit Fixture(int screenWidth = 1920, int screenHeight = 1080) : processor(nullptr, nullptr, false)
    {
        // Console output goes into the string, so tests can count messages in it right after an
        // action.
        processor.consoleStream = new QTextStream(&log);
        processor.dvdTargetCaption = new SubPictureDVD;
        processor.inMode = SubtitleProcessor::InputSupBD;
        // On 1080 lines caption 0 covers rows 900 to 999, caption 1 rows 50 to 109 and caption 2
        // rows 500 to 599, which straddles the middle at 540. Captions 0 and 2 follow the height:
        // on 576 lines they start at 396 and 248.
        const QVector<QRect> places = {{100, screenHeight - 180, 500, 100}, {200, 50, 400, 60},
                                       {500, screenHeight / 2 - 40, 300, 100}};
        QVector<SubPicture> captions;
        QVector<Bitmap> images;
        QVector<Palette> palettes;
        for (int i = 0; i < places.size(); ++i) {
            const QRect& place = places[i];
            // Start times are 90000, 180000 and 270000, and each caption ends 45000 after its
            // start, so the three never overlap.
            captions << makeCaption(screenWidth, screenHeight, place.x(), place.y(), place.width(), place.height(),
                                    90000 * (i + 1), 90000 * (i + 1) + 45000);
            images << blockBitmap(place.width(), place.height());
            palettes << makePalette({0, white});
        }
        // The three lists are parallel: index i must mean the same caption in each, so they are
        // filled together in one pass.
        stream = new ImageStream(captions, images, palettes);
        // The processor's pointer takes over the stream. The raw member is only a borrowed view of
        // it, which tests use to set failIndex and to read the original captions.
        processor.substream.reset(stream);
        processor.buildTargetCaptions();
    }

    QString log;
    SubtitleProcessor processor;
    ImageStream* stream;
    ModalScript script;
};

template <typename T>
T* child(QObject& parent, const QString& name)
{
    T* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

// Looks up the common base class, so the same helper serves push buttons and radio buttons. The
// button's slots have run when this returns, and the dialog need not be visible.
void click(MoveDialog& dialog, const QString& button)
{
    child<QAbstractButton>(dialog, button)->click();
}

// Types text into a field (its text rule runs) and ends the editing (its editing-finished rule runs).
void enter(MoveDialog& dialog, const QString& field, const QString& text)
{
    QLineEdit* edit = child<QLineEdit>(dialog, field);
    edit->setText(text);
    QMetaObject::invokeMethod(edit, "editingFinished");
}

// Reads the Active colour group explicitly, so the answer does not depend on whether the window
// has the focus. The match is exact: another shade counts as no error.
bool showsError(QLineEdit* edit)
{
    return edit->palette().color(QPalette::Active, QPalette::Base) == QColor(225, 172, 172);
}

EditPane* paneOf(MoveDialog& dialog)
{
    return child<EditPane>(dialog, "subtitleImage");
}

// The pixels of the pane's green caption frame, as the pane draws it.
QRect greenFrame(EditPane* pane)
{
    const QImage image = pane->grab().toImage();
    QRect frame;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == qRgb(0, 255, 0))
                frame |= QRect(x, y, 1, 1);
    return frame;
}

}  // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestMoveDialog : public QObject
{
    Q_OBJECT

private slots:
    void startsFromTheProcessor_data();
    void startsFromTheProcessor();
    void ratioButtonsAndCropBars_data();
    void ratioButtonsAndCropBars();
    void fieldRanges_data();
    void fieldRanges();
    void previewPlacement_data();
    void previewPlacement();
    void previewMovesOnceFromTheOriginalPosition();
    void moveAllStoresInTheProcessor();
    void reopeningKeepsTheStoredRatio();
    void cancelAndEscapeStoreNothing();
    void returnAppliesTheFieldOrMovesAll();
    void stepping();
    void failedCaptionKeepsTheCaptionShown();
    void firstCaptionFailingClosesTheDialog();
    void previewKeepsTheCounts();
};

// Modes are given as numbers and cast to the processor's enums, so the rows also pin down which
// number selects which radio button. Bar factor and ratio are tied by factor = (1 - (16/9) /
// ratio) / 2: a ratio of 7/3 gives (1 - 16/21) / 2 = 5/42.
void TestMoveDialog::startsFromTheProcessor_data()
{
    QTest::addColumn<int>("modeX");
    QTest::addColumn<int>("modeY");
    QTest::addColumn<int>("offsetX");
    QTest::addColumn<int>("offsetY");
    QTest::addColumn<int>("crop");
    QTest::addColumn<double>("factor");
    QTest::addColumn<QString>("checkedX");
    QTest::addColumn<QString>("checkedY");
    QTest::addColumn<QString>("ratioText");
    QTest::addColumn<double>("paneFactor");

    QTest::newRow("defaults") << 0 << 0 << 10 << 10 << 0 << 5.0 / 42.0 << "keepXPositionRadioButton"
                              << "keepYPositionRadioButton" << "2.33333" << 5.0 / 42.0;
    const double factor240 = (1.0 - (16.0 / 9.0) / 2.4) / 2.0;
    QTest::newRow("stored 2.40:1") << 4 << 3 << 25 << 30 << 40 << factor240 << "moveRightRadioButton"
                                   << "moveOutsideBoundsRadioButton" << "2.4" << factor240;
    // A factor of 0 stands for a ratio of exactly 16/9, shown with six digits as 1.77778. The pane
    // must then hold exactly 0, since the relative comparison of QCOMPARE allows no deviation from
    // zero.
    QTest::newRow("no bars") << 2 << 2 << 0 << 0 << 0 << 0.0 << "moveToCenterRadioButton"
                             << "moveInsideBoundsRadioButton" << "1.77778" << 0.0;
    // A factor of 0.45 would mean a ratio of (16/9) / 0.1, about 17.8. The dialog limits it to 4,
    // and the pane gets the factor of that limit, (1 - 4/9) / 2 = 5/18, not the stored one. The
    // negative offset stays as it is, because caption 0 starts at x 100 and has room to the left.
    QTest::newRow("factor beyond 4:1") << 1 << 1 << -5 << 5 << 0 << 0.45 << "moveFromXPositionRadioButton"
                                       << "moveFromYPositionRadioButton" << "4" << 5.0 / 18.0;
    QTest::newRow("left") << 3 << 0 << 10 << 10 << 0 << 5.0 / 42.0 << "moveLeftRadioButton"
                          << "keepYPositionRadioButton" << "2.33333" << 5.0 / 42.0;
}

void TestMoveDialog::startsFromTheProcessor()
{
    QFETCH(int, modeX);
    QFETCH(int, modeY);
    QFETCH(int, offsetX);
    QFETCH(int, offsetY);
    QFETCH(int, crop);
    QFETCH(double, factor);
    QFETCH(QString, checkedX);
    QFETCH(QString, checkedY);
    QFETCH(QString, ratioText);
    QFETCH(double, paneFactor);

    Fixture f;
    // All settings are made before the dialog is created, so the controls can only show them if
    // the dialog reads them from the processor.
    f.processor.setMoveModeX(SubtitleProcessor::MoveModeX(modeX));
    f.processor.setMoveModeY(SubtitleProcessor::MoveModeY(modeY));
    f.processor.moveOffsetX = offsetX;
    f.processor.moveOffsetY = offsetY;
    f.processor.cropOfsY = crop;
    f.processor.cineBarFactor = factor;
    MoveDialog dialog(nullptr, &f.processor);
    dialog.setCurrentSubtitle(0);

    QVERIFY(child<QRadioButton>(dialog, checkedX)->isChecked());
    QVERIFY(child<QRadioButton>(dialog, checkedY)->isChecked());
    // Two checked buttons in the whole dialog mean one per axis: the horizontal and vertical
    // choices exclude others only within their own group.
    int checked = 0;
    for (QRadioButton* button : dialog.findChildren<QRadioButton*>())
        checked += button->isChecked();
    QCOMPARE(checked, 2);
    QCOMPARE(child<QLineEdit>(dialog, "xOffsetLineEdit")->text(), QString::number(offsetX));
    QCOMPARE(child<QLineEdit>(dialog, "yOffsetLineEdit")->text(), QString::number(offsetY));
    QCOMPARE(child<QLineEdit>(dialog, "cropOffsetYLineEdit")->text(), QString::number(crop));
    QCOMPARE(child<QLineEdit>(dialog, "aspectRatioLineEdit")->text(), ratioText);
    QCOMPARE(paneOf(dialog)->cineBarFactor, paneFactor);
    QCOMPARE(child<QLabel>(dialog, "infoLabel")->text(), QStringLiteral("Frame 1 of 3"));
    QCOMPARE(dialog.getCurrentIndex(), 0);
}

// The expected crop is the bar factor times the screen height, rounded to the nearest line: 1080 *
// 5/42 = 128.57 gives 129, 1080 * 0.121749 = 131.49 gives 131, and 576 * 5/42 = 68.57 gives 69.
// The factor itself does not change with the height.
void TestMoveDialog::ratioButtonsAndCropBars_data()
{
    QTest::addColumn<int>("screenHeight");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("ratioText");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("factor");
    QTest::addColumn<int>("cropBars");

    QTest::newRow("21:9") << 1080 << "aspectRatio1Button" << "2.33333" << 7.0 / 3.0 << 5.0 / 42.0 << 129;
    QTest::newRow("2.35:1") << 1080 << "aspectRatio2Button" << "2.35" << 2.35 << 0.121749 << 131;
    QTest::newRow("2.40:1") << 1080 << "aspectRatio3Button" << "2.4" << 2.4 << 0.129630 << 140;
    QTest::newRow("21:9 on 576 lines") << 576 << "aspectRatio1Button" << "2.33333" << 7.0 / 3.0 << 5.0 / 42.0 << 69;
}

void TestMoveDialog::ratioButtonsAndCropBars()
{
    QFETCH(int, screenHeight);
    QFETCH(QString, button);
    QFETCH(QString, ratioText);
    QFETCH(double, ratio);
    QFETCH(double, factor);
    QFETCH(int, cropBars);

    Fixture f(1920, screenHeight);
    MoveDialog dialog(nullptr, &f.processor);
    dialog.setCurrentSubtitle(0);
    // Start elsewhere, so every button changes the ratio.
    enter(dialog, "aspectRatioLineEdit", "3");
    click(dialog, button);

    QCOMPARE(child<QLineEdit>(dialog, "aspectRatioLineEdit")->text(), ratioText);
    QCOMPARE(dialog.getScreenRatio(), ratio);
    // The factors in the table are written with six decimals, so they can be off by half a
    // millionth. A tolerance of 1e-6 accepts that and no visible difference.
    QVERIFY2(qAbs(paneOf(dialog)->cineBarFactor - factor) < 1e-6, qPrintable(QString::number(paneOf(dialog)->cineBarFactor)));

    // Comes after the ratio button, because the crop is worked out from the ratio in force at the
    // click.
    click(dialog, "cropBarsButton");
    // The crop must reach both the field and the pane, and must count as a valid entry.
    QCOMPARE(child<QLineEdit>(dialog, "cropOffsetYLineEdit")->text(), QString::number(cropBars));
    QCOMPARE(paneOf(dialog)->cropOfsY, cropBars);
    QVERIFY(!showsError(child<QLineEdit>(dialog, "cropOffsetYLineEdit")));
}

// Rows come in pairs around a limit where that helps: the limit itself is valid, one step beyond
// is flagged and then pulled back to the limit.
void TestMoveDialog::fieldRanges_data()
{
    // Caption 0: 500 x 100 at (100, 900) on 1920 x 1080; offsets 10, bar 129 lines.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("crop");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<double>("result");  // x or y of the preview, the pane's crop, or the bar factor

    // For left, right, inside, outside and the crop, the upper limit is a third of the screen:
    // 1920 / 3 = 640 across and 1080 / 3 = 360 down. The lower limit is 0.
    QTest::newRow("left: 700 is beyond a third") << "moveLeftRadioButton" << 0 << "xOffsetLineEdit" << "700" << false << "640" << 640.0;
    QTest::newRow("left: 640 is the edge") << "moveLeftRadioButton" << 0 << "xOffsetLineEdit" << "640" << true << "640" << 640.0;
    QTest::newRow("left: -5") << "moveLeftRadioButton" << 0 << "xOffsetLineEdit" << "-5" << false << "0" << 0.0;
    QTest::newRow("left: empty is 0") << "moveLeftRadioButton" << 0 << "xOffsetLineEdit" << "" << true << "0" << 0.0;
    // Counted from the right edge, offset 0 puts the left side of the caption at 1920 - 500 =
    // 1420.
    QTest::newRow("right: lone sign is 0") << "moveRightRadioButton" << 0 << "xOffsetLineEdit" << "-" << true << "0" << 1420.0;
    // Offsets from the original position may be negative, and their range depends on the caption:
    // from -100, which reaches x 0, to 1920 - 500 - 100 = 1320, which reaches the right edge.
    QTest::newRow("origin X: -150") << "moveFromXPositionRadioButton" << 0 << "xOffsetLineEdit" << "-150" << false << "-100" << 0.0;
    QTest::newRow("origin X: 1320 reaches the edge") << "moveFromXPositionRadioButton" << 0 << "xOffsetLineEdit" << "1320" << true << "1320" << 1420.0;
    QTest::newRow("origin X: 1321") << "moveFromXPositionRadioButton" << 0 << "xOffsetLineEdit" << "1321" << false << "1320" << 1420.0;
    // Inside the lower bar the caption starts at 1080 - 129 - 100 - offset, so 360 gives 491 and 0
    // gives 851. Outside, the bar is not subtracted: 1080 - 100 - 360 = 620.
    QTest::newRow("inside: 361") << "moveInsideBoundsRadioButton" << 0 << "yOffsetLineEdit" << "361" << false << "360" << 491.0;
    QTest::newRow("inside: -1") << "moveInsideBoundsRadioButton" << 0 << "yOffsetLineEdit" << "-1" << false << "0" << 851.0;
    QTest::newRow("outside: 360") << "moveOutsideBoundsRadioButton" << 0 << "yOffsetLineEdit" << "360" << true << "360" << 620.0;
    // From the original y of 900 the caption can go down by 1080 - 100 - 900 = 80 lines and up by
    // 900.
    QTest::newRow("origin Y: 81 passes the bottom") << "moveFromYPositionRadioButton" << 0 << "yOffsetLineEdit" << "81" << false << "80" << 980.0;
    QTest::newRow("origin Y: -900 is the top") << "moveFromYPositionRadioButton" << 0 << "yOffsetLineEdit" << "-900" << true << "-900" << 0.0;
    QTest::newRow("origin Y: -901") << "moveFromYPositionRadioButton" << 0 << "yOffsetLineEdit" << "-901" << false << "-900" << 0.0;
    // A crop of 20 keeps the caption 20 lines away from both the top and the bottom, so the range
    // shrinks at each end, from -900..80 to -880..60.
    QTest::newRow("origin Y: 61 passes the bottom crop") << "moveFromYPositionRadioButton" << 20 << "yOffsetLineEdit" << "61" << false << "60" << 960.0;
    QTest::newRow("origin Y: -881 passes the top crop") << "moveFromYPositionRadioButton" << 20 << "yOffsetLineEdit" << "-881" << false << "-880" << 20.0;
    QTest::newRow("crop: 361") << "keepYPositionRadioButton" << 0 << "cropOffsetYLineEdit" << "361" << false << "360" << 360.0;
    QTest::newRow("crop: empty is 0") << "keepYPositionRadioButton" << 30 << "cropOffsetYLineEdit" << "" << true << "0" << 0.0;
    QTest::newRow("ratio: 1.5") << "keepYPositionRadioButton" << 0 << "aspectRatioLineEdit" << "1.5" << false << "1.77778" << 0.0;
    // An empty ratio is an error and becomes the lowest ratio, 16/9, unlike an empty offset or
    // crop, which is accepted as 0.
    QTest::newRow("ratio: empty") << "keepYPositionRadioButton" << 0 << "aspectRatioLineEdit" << "" << false << "1.77778" << 0.0;
    QTest::newRow("ratio: 5") << "keepYPositionRadioButton" << 0 << "aspectRatioLineEdit" << "5" << false << "4" << 5.0 / 18.0;
    QTest::newRow("ratio: 2.35") << "keepYPositionRadioButton" << 0 << "aspectRatioLineEdit" << "2.35" << true << "2.35" << 0.1217494;
    QTest::newRow("ratio: 2.4 with zeros") << "keepYPositionRadioButton" << 0 << "aspectRatioLineEdit" << "2.4000" << true << "2.4" << 0.1296296;
}

void TestMoveDialog::fieldRanges()
{
    QFETCH(QString, mode);
    QFETCH(int, crop);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    QFETCH(QString, shown);
    QFETCH(double, result);

    Fixture f;
    f.processor.cropOfsY = crop;
    MoveDialog dialog(nullptr, &f.processor);
    dialog.setCurrentSubtitle(0);
    // The mode has to be chosen before the text is set, because it decides the valid range of the
    // offset.
    click(dialog, mode);
    QLineEdit* edit = child<QLineEdit>(dialog, field);
    edit->setText(typed);
    // Checked between the two steps: while typing, a bad value is only coloured and the text is
    // left alone. The limit is applied when editing ends, which also clears the colour.
    QCOMPARE(showsError(edit), !valid);

    QMetaObject::invokeMethod(edit, "editingFinished");
    QCOMPARE(edit->text(), shown);
    QVERIFY(!showsError(edit));
    EditPane* pane = paneOf(dialog);
    // The result column means something different for each field, so the value to compare is
    // picked by field name. All are held as doubles because the bar factor is a fraction.
    double actual = 0;
    if (field == "xOffsetLineEdit")
        actual = pane->xOffset;
    else if (field == "yOffsetLineEdit")
        actual = pane->yOffset;
    else if (field == "cropOffsetYLineEdit")
        actual = pane->cropOfsY;
    else
        actual = pane->cineBarFactor;
    // The tolerance also matters for the lowest ratio: a factor worked out from the text 1.77778
    // would be about 6e-7, not 0.
    QVERIFY2(qAbs(actual - result) < 1e-6, qPrintable(QString::number(actual)));
}

void TestMoveDialog::previewPlacement_data()
{
    // The pane is 216 high and wider: its 16:9 area is 384 x 216, centred, one pixel for five screen pixels.
    // The frames are given from the area's left edge.
    QTest::addColumn<int>("caption");
    QTest::addColumn<QString>("modeX");
    QTest::addColumn<QString>("modeY");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QRect>("frame");

    QTest::newRow("keep, keep") << 0 << "keepXPositionRadioButton" << "keepYPositionRadioButton" << QPoint(100, 900) << QRect(20, 180, 100, 20);
    // The caption's y is 1080 - 129 - 100 - 10 = 841. A fifth of that is 168.2, so the frame
    // starts at row 168.
    QTest::newRow("left, inside") << 0 << "moveLeftRadioButton" << "moveInsideBoundsRadioButton" << QPoint(10, 841) << QRect(2, 168, 100, 20);
    QTest::newRow("right, outside") << 0 << "moveRightRadioButton" << "moveOutsideBoundsRadioButton" << QPoint(1410, 970) << QRect(282, 194, 100, 20);
    QTest::newRow("centre, from origin") << 0 << "moveToCenterRadioButton" << "moveFromYPositionRadioButton" << QPoint(710, 910) << QRect(142, 182, 100, 20);
    QTest::newRow("from origin, keep") << 0 << "moveFromXPositionRadioButton" << "keepYPositionRadioButton" << QPoint(110, 900) << QRect(22, 180, 100, 20);
    // Caption 1 lies in the upper half, so it is measured from the upper bar: 129 + 10 = 139,
    // which is 27.8 in pane pixels and is drawn at 28.
    QTest::newRow("upper: keep, inside") << 1 << "keepXPositionRadioButton" << "moveInsideBoundsRadioButton" << QPoint(200, 139) << QRect(40, 28, 80, 12);
    QTest::newRow("upper: right, outside") << 1 << "moveRightRadioButton" << "moveOutsideBoundsRadioButton" << QPoint(1510, 10) << QRect(302, 2, 80, 12);
    QTest::newRow("upper: left, from origin") << 1 << "moveLeftRadioButton" << "moveFromYPositionRadioButton" << QPoint(10, 60) << QRect(2, 12, 80, 12);
    // A caption across the middle line belongs to neither bar and keeps its y of 500, while
    // centring across still works: (1920 - 300) / 2 = 810.
    QTest::newRow("middle: not moved up or down") << 2 << "moveToCenterRadioButton" << "moveInsideBoundsRadioButton" << QPoint(810, 500) << QRect(162, 100, 60, 20);
}

void TestMoveDialog::previewPlacement()
{
    QFETCH(int, caption);
    QFETCH(QString, modeX);
    QFETCH(QString, modeY);
    QFETCH(QPoint, position);
    QFETCH(QRect, frame);

    Fixture f;
    MoveDialog dialog(nullptr, &f.processor);
    dialog.setCurrentSubtitle(caption);
    dialog.show();
    // The pane gets its final size only once the window is laid out and shown, and the frame
    // positions rest on that size.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    click(dialog, modeX);
    click(dialog, modeY);

    EditPane* pane = paneOf(dialog);
    // These conditions guard the table: with another height the scale would not be one to five,
    // and a narrower pane could not hold the full 384 pixels.
    QCOMPARE(pane->height(), 216);
    QVERIFY(pane->width() >= 384);
    QCOMPARE(QPoint(pane->xOffset, pane->yOffset), position);
    // Half of the spare width lies left of the picture area, rounded up when it is odd: 3 spare
    // pixels shift the frame by 2.
    QCOMPARE(greenFrame(pane), frame.translated((pane->width() - 384 + 1) / 2, 0));
    // Only the copy moved: the processor's caption is where the conversion put it.
    QCOMPARE(f.processor.targetSubPicture(caption)->xOffset(), f.stream->captions[caption].xOffset());
    QCOMPARE(f.processor.targetSubPicture(caption)->yOffset(), f.stream->captions[caption].yOffset());
}

// Each change recomputes the preview from the original (100, 900), never from the last previewed
// place. Were the moves added up, x would drift by -50 with each click.
void TestMoveDialog::previewMovesOnceFromTheOriginalPosition()
{
    Fixture f;
    MoveDialog dialog(nullptr, &f.processor);
    dialog.setCurrentSubtitle(0);
    click(dialog, "moveFromXPositionRadioButton");
    click(dialog, "moveFromYPositionRadioButton");
    enter(dialog, "xOffsetLineEdit", "-50");
    for (const char* button : {"cropBarsButton", "aspectRatio2Button", "cropBarsButton", "aspectRatio3Button"})
        click(dialog, button);
    // The crop ends at 20, after Crop Bars had set 131. With 20 the caption may go down to 1080 -
    // 20 - 100 = 960, so 910 stands; the larger crop tried before must leave no trace.
    enter(dialog, "cropOffsetYLineEdit", "20");
    enter(dialog, "aspectRatioLineEdit", "2.5");
    click(dialog, "moveFromXPositionRadioButton");
    EditPane* pane = paneOf(dialog);
    QCOMPARE(QPoint(pane->xOffset, pane->yOffset), QPoint(50, 910));

    // Another mode clamps the offset into its own range before the preview moves.
    click(dialog, "moveRightRadioButton");
    // The offset of -50 was valid from the origin but not from the right edge, so it becomes 0,
    // and x is 1920 - 500 - 0 = 1420.
    QCOMPARE(child<QLineEdit>(dialog, "xOffsetLineEdit")->text(), QStringLiteral("0"));
    QCOMPARE(pane->xOffset, 1420);
}

void TestMoveDialog::moveAllStoresInTheProcessor()
{
    Fixture f;
    MoveDialog dialog(nullptr, &f.processor);
    dialog.setCurrentSubtitle(0);
    click(dialog, "moveRightRadioButton");
    click(dialog, "moveOutsideBoundsRadioButton");
    enter(dialog, "xOffsetLineEdit", "30");
    enter(dialog, "yOffsetLineEdit", "20");
    click(dialog, "aspectRatio3Button");
    click(dialog, "cropBarsButton");
    // Everything above changed the dialog alone; this click passes modes, offsets, crop and bar
    // factor to the processor together.
    click(dialog, "moveAllButton");

    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(f.processor.moveModeX, SubtitleProcessor::MoveXRight);
    QCOMPARE(f.processor.moveModeY, SubtitleProcessor::MoveYOutside);
    QVERIFY(f.processor.moveCaptions);
    QCOMPARE(f.processor.moveOffsetX, 30);
    QCOMPARE(f.processor.moveOffsetY, 20);
    QCOMPARE(f.processor.cropOfsY, 140);
    QVERIFY(qAbs(f.processor.cineBarFactor - 0.1296296) < 1e-6);
    QCOMPARE(dialog.getScreenRatio(), 2.4);
    // Moving is the window's: no caption moved here.
    QCOMPARE(f.processor.targetSubPicture(0)->xOffset(), 100);
    QCOMPARE(f.processor.targetSubPicture(0)->yOffset(), 900);

    // The second dialog starts from the stored right and outside modes, so choosing keep on both
    // axes is a real change. It must clear the flag that the first run set.
    MoveDialog keep(nullptr, &f.processor);
    keep.setCurrentSubtitle(0);
    click(keep, "keepXPositionRadioButton");
    click(keep, "keepYPositionRadioButton");
    click(keep, "moveAllButton");
    QVERIFY(!f.processor.moveCaptions);
}

void TestMoveDialog::reopeningKeepsTheStoredRatio()
{
    Fixture f;
    {
        MoveDialog dialog(nullptr, &f.processor);
        dialog.setCurrentSubtitle(0);
        click(dialog, "aspectRatio3Button");
        click(dialog, "moveAllButton");
    }
    const double stored = f.processor.cineBarFactor;

    MoveDialog dialog(nullptr, &f.processor);
    dialog.setCurrentSubtitle(0);
    QCOMPARE(child<QLineEdit>(dialog, "aspectRatioLineEdit")->text(), QStringLiteral("2.4"));
    QCOMPARE(dialog.getScreenRatio(), 2.4);
    // Only the crop is edited, so storing again must write back the ratio that was read in,
    // without loss.
    enter(dialog, "cropOffsetYLineEdit", "12");
    click(dialog, "moveAllButton");
    // The limit is this tight to catch a loss through shortened text: a factor cut to 0.129630
    // would be off by about 4e-7 and fail.
    QVERIFY2(qAbs(f.processor.cineBarFactor - stored) < 1e-12, qPrintable(QString::number(f.processor.cineBarFactor)));
    QCOMPARE(f.processor.cropOfsY, 12);
}

void TestMoveDialog::cancelAndEscapeStoreNothing()
{
    // Both ways out must behave alike. Each pass has a fresh fixture, so a value stored by the
    // first cannot spoil or hide the result of the second.
    for (const bool escape : {false, true}) {
        Fixture f;
        MoveDialog dialog(nullptr, &f.processor);
        dialog.setCurrentSubtitle(0);
        dialog.show();
        // Every kind of setting is changed from its default first; otherwise the comparisons below
        // would pass even if the dialog stored its values.
        click(dialog, "moveLeftRadioButton");
        click(dialog, "moveInsideBoundsRadioButton");
        enter(dialog, "xOffsetLineEdit", "44");
        enter(dialog, "yOffsetLineEdit", "33");
        click(dialog, "aspectRatio2Button");
        click(dialog, "cropBarsButton");
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            click(dialog, "cancelButton");

        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(f.processor.moveModeX, SubtitleProcessor::MoveXKeep);
        QCOMPARE(f.processor.moveModeY, SubtitleProcessor::MoveYKeep);
        QVERIFY(!f.processor.moveCaptions);
        QCOMPARE(f.processor.moveOffsetX, 10);
        QCOMPARE(f.processor.moveOffsetY, 10);
        QCOMPARE(f.processor.cropOfsY, 0);
        QCOMPARE(f.processor.cineBarFactor, 5.0 / 42.0);
    }
}

// Return has two meanings: in a text field it applies the text and keeps the dialog open,
// elsewhere it presses the default button and stores everything.
void TestMoveDialog::returnAppliesTheFieldOrMovesAll()
{
    Fixture f;
    MoveDialog dialog(nullptr, &f.processor);
    dialog.setCurrentSubtitle(0);
    QVERIFY(dialog.windowFlags().testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(child<QPushButton>(dialog, "moveAllButton")->isDefault());
    // Push buttons in a dialog are auto-default unless told otherwise, and one with the focus
    // would then take Return away from "Move all".
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        QVERIFY2(!button->autoDefault(), qPrintable(button->objectName()));
    dialog.show();
    // Key presses depend on the focus, and setFocus takes effect only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    click(dialog, "moveLeftRadioButton");
    QLineEdit* edit = child<QLineEdit>(dialog, "xOffsetLineEdit");
    edit->setFocus();
    // Selecting the old text makes the typed digits replace it rather than join it.
    edit->selectAll();
    QTest::keyClicks(edit, "900");
    QVERIFY(showsError(edit));
    // 900 is beyond the limit of 640. Return must correct the field and preview the result, and
    // must not store the settings in the same key press.
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(edit->text(), QStringLiteral("640"));
    QCOMPARE(paneOf(dialog)->xOffset, 640);

    // An empty field is not acceptable to its validator, so only the dialog's own key handling applies it.
    QLineEdit* ratio = child<QLineEdit>(dialog, "aspectRatioLineEdit");
    ratio->setFocus();
    ratio->clear();
    QTest::keyClick(ratio, Qt::Key_Enter);
    QVERIFY(dialog.isVisible());
    QCOMPARE(ratio->text(), QStringLiteral("1.77778"));

    child<QRadioButton>(dialog, "moveLeftRadioButton")->setFocus();
    // The focus is now on a radio button, so the same key reaches the default button and accepts
    // the dialog.
    QTest::keyClick(child<QRadioButton>(dialog, "moveLeftRadioButton"), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(f.processor.moveOffsetX, 640);
    // The tolerance is wide enough for a factor taken from the rounded text: (1 - (16/9) /
    // 1.77778) / 2 is about 6e-7.
    QVERIFY(qAbs(f.processor.cineBarFactor) < 1e-5);
}

void TestMoveDialog::stepping()
{
    Fixture f;
    MoveDialog dialog(nullptr, &f.processor);
    dialog.setCurrentSubtitle(0);
    QLabel* info = child<QLabel>(dialog, "infoLabel");
    // The count is taken after the first caption is shown, so the later differences belong to the
    // stepping alone.
    const int decoded = f.log.count("Decoding frame");

    click(dialog, "previousButton");
    QCOMPARE(dialog.getCurrentIndex(), 0);
    // At either end the step does nothing at all: the index stays and no caption is decoded again.
    // Hence three clicks on next from caption 0 add only two decodings.
    QCOMPARE(f.log.count("Decoding frame"), decoded);

    click(dialog, "nextButton");
    click(dialog, "nextButton");
    QCOMPARE(dialog.getCurrentIndex(), 2);
    QCOMPARE(info->text(), QStringLiteral("Frame 3 of 3"));
    QCOMPARE(paneOf(dialog)->xOffset, 500);
    click(dialog, "nextButton");
    QCOMPARE(dialog.getCurrentIndex(), 2);
    QCOMPARE(f.log.count("Decoding frame"), decoded + 2);

    click(dialog, "previousButton");
    QCOMPARE(info->text(), QStringLiteral("Frame 2 of 3"));
    QCOMPARE(paneOf(dialog)->yOffset, 50);
    // No answer was scripted, so this also confirms that stepping left the script with nothing
    // outstanding.
    QVERIFY2(f.script.done(), qPrintable(f.script.report()));
}

void TestMoveDialog::failedCaptionKeepsTheCaptionShown()
{
    Fixture f;
    MoveDialog dialog(nullptr, &f.processor);
    dialog.setCurrentSubtitle(2);
    // Set only after caption 2 is on show, so there is a good caption to fall back to when the
    // step to index 1 fails.
    f.stream->failIndex = 1;
    // Queued before the click, because a modal message box holds up the click until it is
    // answered.
    f.script.answerMessage(QMessageBox::Ok);

    click(dialog, "previousButton");
    QVERIFY2(f.script.done(), qPrintable(f.script.report()));
    QCOMPARE(f.script.calls.size(), 1);
    QCOMPARE(f.script.calls[0].title, QStringLiteral("Error!"));
    QCOMPARE(f.script.calls[0].text, QStringLiteral("broken caption"));
    QCOMPARE(f.processor.errors, 1);
    // One failure gives one count, one log entry and one "ERROR: " prefix, however many layers it
    // passes through.
    QCOMPARE(f.log.count("ERROR: broken caption"), 1);
    QVERIFY(!f.log.contains("ERROR: ERROR:"));

    // Still on caption 3: next finds the last caption and does nothing.
    QCOMPARE(dialog.getCurrentIndex(), 2);
    QCOMPARE(child<QLabel>(dialog, "infoLabel")->text(), QStringLiteral("Frame 3 of 3"));
    QCOMPARE(paneOf(dialog)->xOffset, 500);
    click(dialog, "nextButton");
    QCOMPARE(dialog.getCurrentIndex(), 2);
    QCOMPARE(f.script.calls.size(), 1);
    // The dialog must still hold a usable copy of caption 2, not half of the failed one: centring
    // gives (1920 - 300) / 2 = 810.
    click(dialog, "moveToCenterRadioButton");
    QCOMPARE(paneOf(dialog)->xOffset, 810);
}

void TestMoveDialog::firstCaptionFailingClosesTheDialog()
{
    Fixture f;
    // Unlike a failed step, the first caption has no earlier one to fall back to, so the failure
    // is set before the dialog exists.
    f.stream->failIndex = 0;
    f.script.answerMessage(QMessageBox::Ok);
    MoveDialog dialog(nullptr, &f.processor);
    dialog.setCurrentSubtitle(0);
    QVERIFY2(f.script.done(), qPrintable(f.script.report()));
    QCOMPARE(f.processor.errors, 1);

    // Nothing to preview: the controls do nothing, and running the dialog ends at once.
    for (const char* button : {"cropBarsButton", "aspectRatio3Button", "moveLeftRadioButton"})
        click(dialog, button);
    // Both values are out of range, so the field rules run too, and they must cope without a
    // caption to measure against.
    enter(dialog, "xOffsetLineEdit", "5000");
    enter(dialog, "aspectRatioLineEdit", "9");
    // Keeps a failing test from hanging: if exec did not return at once, the timer would end it
    // after two seconds with 42, which the comparison then rejects. With the dialog as its
    // context, the timer does nothing once the dialog is gone.
    QTimer::singleShot(2000, &dialog, [&dialog] { dialog.done(42); });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(f.processor.errors, 1);
    // The clicks and entries above must not bring up the message again or count the error twice.
    QCOMPARE(f.script.calls.size(), 1);
}

// Previewing runs the same kind of move that can report a problem, but it must not change the
// totals. Unusual start values show that they are neither raised nor reset.
void TestMoveDialog::previewKeepsTheCounts()
{
    Fixture f;
    f.processor.errors = 2;
    f.processor.warnings = 3;
    MoveDialog dialog(nullptr, &f.processor);
    // Caption 2 lies across the middle line, so both vertical modes fail to move it. The log entry
    // proves that this case was reached; it counts captions from 1.
    dialog.setCurrentSubtitle(2);
    for (const char* button : {"moveInsideBoundsRadioButton", "moveOutsideBoundsRadioButton", "cropBarsButton"})
        click(dialog, button);
    QVERIFY(f.log.contains("Caption 3 not moved (too large)"));
    QCOMPARE(f.processor.errors, 2);
    QCOMPARE(f.processor.warnings, 3);
}

QTEST_MAIN(TestMoveDialog)
#include "test_movedialog.moc"
