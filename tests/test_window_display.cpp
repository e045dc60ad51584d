// The current caption in the window: stepping through captions by the list and the keys, the quick
// options of the top row with the palette-mode list they keep, the luminance order, the crop-offset
// reset, conversion errors while displaying, and the error and warnings boxes.

#include "app/application.h"
#include "app/tindrel.h"
#include "core/constants.h"
#include "processor/subtitleprocessor.h"
#include "tests/pgs_fixtures.h"
#include "tests/windowfixture.h"
#include "widgets/editpane.h"
#include "widgets/zoomableimagearea.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

namespace {

QComboBox* combo(Tindrel& window, const char* name)
{
    return window.findChild<QComboBox*>(QLatin1String(name));
}

QString label(Tindrel& window, const char* name)
{
    return window.findChild<QLabel*>(QLatin1String(name))->text();
}

QStringList itemTexts(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// The small PGS file, or for "vobsub" its VobSub export: a source of each palette kind.
QString paletteSource(WindowUnderTest& test, const QString& source)
{
    return source == "pgs" ? test.file("movie.sup", smallPgsPath())
                           : test.exported("movie.idx", smallPgsPath(), SubtitleProcessor::OutputVobSub);
}

const QStringList dvdPaletteModes{"keep existing", "create new"};
const QStringList allPaletteModes{"keep existing", "create new", "dithered"};

// Six white captions on a 720x480 screen, one second each, every two seconds from 4 s on; the fifth,
// at 12 s, has an image of height 0. Their widths differ, so none is merged with the one before.
QByteArray streamWithEmptyFifthCaption()
{
    using namespace pgs_fixtures;
    Pgs pgs;
    for (int i = 0; i < 6; ++i) {
        const quint32 start = quint32(90000 * (2 * i + 4));
        const int width = 40 + 2 * i;
        if (i == 4)
            pgs.caption(start, start + 90000, 2 * i, width, 0, QByteArray());
        else
            pgs.caption(start, start + 90000, 2 * i, width, 12, plainRle(width, 12, 1));
    }
    return pgs.bytes;
}

// What the top row shows of the palette, as one line: its items, the item shown and whether it can be
// chosen, and how many of the three thresholds can.
struct PaletteRow
{
    QStringList items;
    QString shown;
    bool paletteEnabled;
    int thresholdsEnabled;

    QString text() const
    {
        return QStringLiteral("[%1] '%2' palette %3, thresholds on: %4")
            .arg(items.join(", "), shown, paletteEnabled ? "on" : "off")
            .arg(thresholdsEnabled);
    }
};

QString paletteRowOf(Tindrel& window)
{
    QComboBox* palette = combo(window, "paletteComboBox");
    int thresholdsEnabled = 0;
    for (const char* name : {"alphaThresholdComboBox", "medLowThresholdComboBox", "hiMedThresholdComboBox"})
        thresholdsEnabled += combo(window, name)->isEnabled() ? 1 : 0;
    return PaletteRow{itemTexts(palette), palette->currentText(), palette->isEnabled(), thresholdsEnabled}.text();
}

// A view shows a picture: its top-left corner is the white caption, not the blue of the empty view.
bool showsPicture(QWidget* view)
{
    return view->grab().toImage().pixelColor(2, 2).red() > 128;
}

}  // namespace

class TestWindowDisplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stepThroughCaptions();
    void copyFromTheLog();
    void outputFormatAndPaletteList_data();
    void outputFormatAndPaletteList();
    void paletteChoiceKeptOverRefills_data();
    void paletteChoiceKeptOverRefills();
    void captionKeysWhateverHasTheFocus();
    void previewsFitTheirViews();
    void quickOptionsConvertAtOnce();
    void luminanceOrder_data();
    void luminanceOrder();
    void optionsWithoutStream();
    void resetCropOffset();
    void conversionErrors();
    void failedCaptionAndTheTopRow();
    void topRowBehindTheConversionDialog_data();
    void topRowBehindTheConversionDialog();
    void boxes();
};

void TestWindowDisplay::initTestCase()
{
    REQUIRE_TEST_FILE(sintelPath());
    REQUIRE_TEST_FILE(smallPgsPath());
}

void TestWindowDisplay::stepThroughCaptions()
{
    WindowUnderTest test;
    QVERIFY(loadThroughWindow(test.window, test.file("movie.sup", sintelPath())).isEmpty());
    QComboBox* captions = combo(test.window, "subtitleNumberComboBox");
    SubtitleProcessor* processor = test.window.subtitleProcessor;
    const QString first = label(test.window, "sourceInfoLabel");
    QCOMPARE(first, processor->sourceCaptionInfo(0));

    // The keys are shortcuts of the window: they act while it is the active window.
    makeActive(test.window);
    const auto press = [&](int key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(&test.window, Qt::Key(key), modifiers);
        return test.window.currentCaption;
    };
    QCOMPARE(press(Qt::Key_PageUp, Qt::ControlModifier), 0);
    QCOMPARE(press(Qt::Key_PageDown, Qt::ControlModifier), 1);
    QCOMPARE(captions->currentIndex(), 1);
    QCOMPARE(label(test.window, "sourceInfoLabel"), processor->sourceCaptionInfo(1));
    QCOMPARE(label(test.window, "targetInfoLabel"), processor->targetCaptionInfo(1));
    QCOMPARE(press(Qt::Key_PageDown, Qt::ControlModifier | Qt::ShiftModifier), 1);
    QCOMPARE(press(Qt::Key_PageDown, Qt::NoModifier), 1);
    QCOMPARE(press(Qt::Key_PageUp, Qt::ControlModifier), 0);
    QCOMPARE(label(test.window, "sourceInfoLabel"), first);

    captions->setCurrentIndex(25);
    QCOMPARE(test.window.currentCaption, 25);
    QCOMPARE(press(Qt::Key_PageDown, Qt::ControlModifier), 25);
    auto* pane = test.window.findChild<EditPane*>("subtitleImage");
    QCOMPARE(pane->imageWidth, processor->targetImageWidth(25));
    QCOMPARE(pane->yOffset, processor->targetYOffset(25));
    QCOMPARE(pane->screenHeight, 1080);

    // A typed number that is no item of the list ("07") is not added as one.
    captions->lineEdit()->setText(QStringLiteral("07"));
    QTest::keyClick(captions->lineEdit(), Qt::Key_Return);
    QCOMPARE(captions->count(), 26);
    QCOMPARE(test.window.currentCaption, 25);
    captions->lineEdit()->setText(QStringLiteral("7"));
    QTest::keyClick(captions->lineEdit(), Qt::Key_Return);
    QCOMPARE(test.window.currentCaption, 6);
}

void TestWindowDisplay::copyFromTheLog()
{
    WindowUnderTest test;
    auto* log = test.window.findChild<QPlainTextEdit*>("consoleOutput");
    log->selectAll();
    QGuiApplication::clipboard()->clear();
    // Pressed on a control that has no use for the key, which passes it on to the window.
    QTest::keyClick(test.window.findChild<EditPane*>("subtitleImage"), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), log->toPlainText());
    QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Tindrel++")));
}

void TestWindowDisplay::outputFormatAndPaletteList_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("modeInForce");
    QTest::addColumn<int>("output");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("paletteEnabled");
    QTest::addColumn<bool>("thresholdsEnabled");
    // The list shows the mode the conversion uses and leaves the mode chosen alone: DVD output from
    // any other source makes new colours, and a DVD output does not dither.
    QTest::newRow("SUP(BD), dithered") << "pgs" << 2 << 2 << allPaletteModes << 2 << true << false;
    QTest::newRow("XML/PNG, keep") << "pgs" << 0 << 3 << allPaletteModes << 0 << true << false;
    QTest::newRow("SUB/IDX, dithered") << "pgs" << 2 << 0 << dvdPaletteModes << 1 << false << true;
    QTest::newRow("SUP/IFO from PGS, keep") << "pgs" << 0 << 1 << dvdPaletteModes << 1 << false << true;
    QTest::newRow("SUB/IDX from VobSub, keep") << "vobsub" << 0 << 0 << dvdPaletteModes << 0 << true << true;
    QTest::newRow("SUP/IFO from VobSub, dithered") << "vobsub" << 2 << 1 << dvdPaletteModes << 1 << true << true;
}

void TestWindowDisplay::outputFormatAndPaletteList()
{
    QFETCH(QString, source);
    QFETCH(int, modeInForce);
    QFETCH(int, output);
    QFETCH(QStringList, items);
    QFETCH(int, shown);
    QFETCH(bool, paletteEnabled);
    QFETCH(bool, thresholdsEnabled);
    WindowUnderTest test;
    QVERIFY(loadThroughWindow(test.window, paletteSource(test, source)).isEmpty());
    SubtitleProcessor* processor = test.window.subtitleProcessor;
    // Leave the output the row tests first, so its slot runs.
    combo(test.window, "outputFormatComboBox")->setCurrentIndex(output == 3 ? 2 : 3);
    processor->setPaletteMode(SubtitleProcessor::PaletteMode(modeInForce));
    combo(test.window, "outputFormatComboBox")->setCurrentIndex(output);
    QCOMPARE(int(processor->outputMode), output);
    QComboBox* palette = combo(test.window, "paletteComboBox");
    QCOMPARE(itemTexts(palette), items);
    QCOMPARE(palette->currentIndex(), shown);
    QCOMPARE(int(processor->paletteMode), modeInForce);
    QCOMPARE(test.window.settings->value("paletteMode").toString(), paletteModeNames[modeInForce]);
    QCOMPARE(palette->isEnabled(), paletteEnabled);
    QCOMPARE(combo(test.window, "alphaThresholdComboBox")->isEnabled(), thresholdsEnabled);
    QCOMPARE(combo(test.window, "medLowThresholdComboBox")->isEnabled(), thresholdsEnabled);
    QCOMPARE(combo(test.window, "hiMedThresholdComboBox")->isEnabled(), thresholdsEnabled);
    QCOMPARE(test.window.settings->value("outputMode").toString(), outputModeNames[output]);
}

void TestWindowDisplay::paletteChoiceKeptOverRefills_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("dvdPaletteEnabled");
    QTest::newRow("PGS") << "pgs" << false;
    QTest::newRow("VobSub") << "vobsub" << true;
}

// "dithered" chosen for XML/PNG, then SUB/IDX, then XML/PNG again: the list shows "create new" for the
// DVD output, which makes new colours, and brings "dithered" back; the mode in force and the stored
// one stay the user's choice all the way.
void TestWindowDisplay::paletteChoiceKeptOverRefills()
{
    QFETCH(QString, source);
    QFETCH(bool, dvdPaletteEnabled);
    WindowUnderTest test;
    const QString path = paletteSource(test, source);
    QVERIFY(loadThroughWindow(test.window, path).isEmpty());
    SubtitleProcessor* processor = test.window.subtitleProcessor;
    QComboBox* output = combo(test.window, "outputFormatComboBox");
    QComboBox* palette = combo(test.window, "paletteComboBox");
    output->setCurrentIndex(SubtitleProcessor::OutputXml);
    palette->setCurrentIndex(SubtitleProcessor::PaletteDither);
    const auto verifyChoiceKept = [&] {
        QCOMPARE(processor->paletteMode, SubtitleProcessor::PaletteDither);
        QCOMPARE(test.window.settings->value("paletteMode").toString(), QStringLiteral("dithered"));
    };
    verifyChoiceKept();

    output->setCurrentIndex(SubtitleProcessor::OutputVobSub);
    QCOMPARE(itemTexts(palette), dvdPaletteModes);
    QCOMPARE(palette->currentText(), QStringLiteral("create new"));
    QCOMPARE(palette->isEnabled(), dvdPaletteEnabled);
    verifyChoiceKept();

    output->setCurrentIndex(SubtitleProcessor::OutputXml);
    QCOMPARE(itemTexts(palette), allPaletteModes);
    QCOMPARE(palette->currentText(), QStringLiteral("dithered"));
    QVERIFY(palette->isEnabled());
    verifyChoiceKept();

    // A new load refills the list twice and changes nothing either.
    QVERIFY(loadThroughWindow(test.window, path).isEmpty());
    QCOMPARE(palette->currentText(), QStringLiteral("dithered"));
    verifyChoiceKept();
}

// Ctrl+PageDown and Ctrl+PageUp step through the captions from every control of the top row, and the
// control with the focus keeps its value.
void TestWindowDisplay::captionKeysWhateverHasTheFocus()
{
    WindowUnderTest test;
    // A DVD source with DVD output: every box of the top row is enabled.
    QVERIFY(loadThroughWindow(test.window, test.exported("movie.idx", sintelPath(), SubtitleProcessor::OutputVobSub))
                .isEmpty());
    makeActive(test.window);
    SubtitleProcessor* processor = test.window.subtitleProcessor;
    const QVector<int> thresholds = processor->lumThresholds;
    const int alpha = processor->alphaThreshold;
    const SubtitleProcessor::PaletteMode paletteMode = processor->paletteMode;
    const int filter = processor->filterIndex;
    const QStringList boxes = {"outputFormatComboBox", "paletteComboBox",         "filterComboBox",
                               "alphaThresholdComboBox", "medLowThresholdComboBox", "hiMedThresholdComboBox",
                               "subtitleNumberComboBox", "subtitleLanguageComboBox"};
    int expected = 0;
    for (const QString& name : boxes) {
        QComboBox* box = combo(test.window, qPrintable(name));
        QVERIFY2(box->isEnabled(), qPrintable(name));
        box->setFocus();
        QVERIFY2(box->hasFocus(), qPrintable(name));
        const int value = box->currentIndex();
        QTest::keyClick(box, Qt::Key_PageDown, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_PageDown, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_PageUp, Qt::ControlModifier);
        ++expected;
        QCOMPARE(test.window.currentCaption, expected);
        QCOMPARE(combo(test.window, "subtitleNumberComboBox")->currentIndex(), expected);
        if (name != "subtitleNumberComboBox")
            QVERIFY2(box->currentIndex() == value, qPrintable(name));
    }
    QVERIFY(!test.window.isTaskRunning());
    QCOMPARE(processor->lumThresholds, thresholds);
    QCOMPARE(processor->alphaThreshold, alpha);
    QCOMPARE(processor->paletteMode, paletteMode);
    QCOMPARE(processor->filterIndex, filter);
    QCOMPARE(int(processor->outputMode), int(SubtitleProcessor::OutputVobSub));
    QCOMPARE(processor->sourceCaptionInfo(expected), label(test.window, "sourceInfoLabel"));

    // From the log pane as well.
    auto* log = test.window.findChild<QPlainTextEdit*>("consoleOutput");
    log->setFocus();
    QTest::keyClick(log, Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(test.window.currentCaption, expected + 1);
}

// The views show the caption at the top left over the gradient, which covers all they show, also after
// every resize; a scroll bar appears only for a zoomed picture that does not fit, and goes again when
// it fits.
void TestWindowDisplay::previewsFitTheirViews()
{
    WindowUnderTest test;
    test.window.resize(1000, 700);
    QVERIFY(loadThroughWindow(test.window, test.file("movie.sup", smallPgsPath())).isEmpty());
    const auto verifyCovered = [&](const char* areaName, bool scrollsDown) {
        auto* area = test.window.findChild<QScrollArea*>(QLatin1String(areaName));
        auto* view = qobject_cast<ZoomableImageArea*>(area->widget()->findChild<ZoomableImageArea*>());
        QApplication::processEvents();
        const QString where = QStringLiteral("%1 at %2x%3: view %4x%5, shown %6x%7, hint %8x%9")
                                  .arg(areaName)
                                  .arg(test.window.width())
                                  .arg(test.window.height())
                                  .arg(view->width())
                                  .arg(view->height())
                                  .arg(area->viewport()->width())
                                  .arg(area->viewport()->height())
                                  .arg(view->sizeHint().width())
                                  .arg(view->sizeHint().height());
        QVERIFY2(!area->horizontalScrollBar()->isVisible(), qPrintable(where));
        QVERIFY2(area->verticalScrollBar()->isVisible() == scrollsDown, qPrintable(where));
        // The view fills what the scroll area shows, and the picture fills the view.
        const QSize shown = area->viewport()->size();
        QVERIFY2(view->width() >= shown.width() && view->height() >= shown.height(), qPrintable(where));
        const QSize picture = view->pixmap(Qt::ReturnByValue).size();
        QVERIFY2(picture.width() >= view->width() && picture.height() >= view->height(), qPrintable(where));
        if (!scrollsDown) {
            // Nothing to scroll: the wheel leaves the caption where it is.
            QWheelEvent wheel(QPointF(10, 10), area->mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(area->viewport(), &wheel);
            QCOMPARE(area->verticalScrollBar()->value(), 0);
            QCOMPARE(view->pos(), QPoint(0, 0));
        }
    };
    for (const QSize& size : {QSize(1000, 700), QSize(1400, 1000), QSize(800, 560), QSize(1600, 1100)}) {
        test.window.resize(size);
        verifyCovered("sourceScrollArea", false);
        verifyCovered("targetScrollArea", false);
    }
    test.window.showMaximized();
    verifyCovered("targetScrollArea", false);
    test.window.showNormal();
    test.window.resize(1000, 700);

    // Zoomed beyond the height of the view: a vertical bar; zoomed back: none, and no strip left where
    // it was.
    auto* target = test.window.findChild<ZoomableImageArea*>("targetImage");
    for (int i = 0; i < 7; ++i)
        QTest::mouseClick(target, Qt::LeftButton);
    QCOMPARE(target->zoomScale(), 8);
    verifyCovered("targetScrollArea", true);
    for (int i = 0; i < 7; ++i)
        QTest::mouseClick(target, Qt::RightButton);
    verifyCovered("targetScrollArea", false);
    test.window.resize(1300, 900);
    verifyCovered("targetScrollArea", false);
}

void TestWindowDisplay::quickOptionsConvertAtOnce()
{
    WindowUnderTest test;
    QVERIFY(loadThroughWindow(test.window, test.file("movie.sup", smallPgsPath())).isEmpty());
    SubtitleProcessor* processor = test.window.subtitleProcessor;
    auto* pane = test.window.findChild<EditPane*>("subtitleImage");
    const QString source = label(test.window, "sourceInfoLabel");

    // Every choice converts the current caption again and shows the target at once.
    qint64 shownImage = pane->image.cacheKey();
    const auto converted = [&] {
        const bool changed = pane->image.cacheKey() != shownImage;
        shownImage = pane->image.cacheKey();
        return changed;
    };
    combo(test.window, "filterComboBox")->setCurrentIndex(6);
    QCOMPARE(processor->filterIndex, 6);
    QCOMPARE(test.window.settings->value("filter").toString(), QStringLiteral("Lanczos3"));
    QVERIFY(converted());
    combo(test.window, "alphaThresholdComboBox")->setCurrentIndex(200);
    QCOMPARE(processor->alphaThreshold, 200);
    QVERIFY(converted());
    // The palette mode is chosen for an output that uses it.
    combo(test.window, "outputFormatComboBox")->setCurrentIndex(3);
    QVERIFY(converted());
    combo(test.window, "paletteComboBox")->setCurrentIndex(2);
    QCOMPARE(int(processor->paletteMode), 2);
    QVERIFY(converted());
    test.window.findChild<QAction*>("action_Swap_Cr_Cb")->trigger();
    QVERIFY(processor->swapCrCb);
    QVERIFY(converted());
    QCOMPARE(label(test.window, "sourceInfoLabel"), source);
}

void TestWindowDisplay::luminanceOrder_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("hiMed");
    QTest::addColumn<int>("medLow");
    QTest::addColumn<int>("choice");
    QTest::addColumn<int>("expectedHiMed");
    QTest::addColumn<int>("expectedMedLow");
    QTest::newRow("med/low in order") << "medLow" << 210 << 160 << 100 << 210 << 100;
    QTest::newRow("med/low above med/hi") << "medLow" << 160 << 100 << 200 << 160 << 159;
    QTest::newRow("med/low equal to med/hi") << "medLow" << 160 << 100 << 160 << 160 << 159;
    QTest::newRow("med/hi below med/low") << "hiMed" << 210 << 160 << 100 << 161 << 160;
    QTest::newRow("med/hi in order") << "hiMed" << 210 << 160 << 255 << 255 << 160;
    // No ordered value exists: the old one stays.
    QTest::newRow("med/low under med/hi 0") << "medLow" << 0 << 20 << 10 << 0 << 20;
    QTest::newRow("med/hi over med/low 255") << "hiMed" << 30 << 255 << 40 << 30 << 255;
}

void TestWindowDisplay::luminanceOrder()
{
    QFETCH(QString, box);
    QFETCH(int, hiMed);
    QFETCH(int, medLow);
    QFETCH(int, choice);
    QFETCH(int, expectedHiMed);
    QFETCH(int, expectedMedLow);
    WindowUnderTest test;
    QVERIFY(loadThroughWindow(test.window, test.file("movie.sup", smallPgsPath())).isEmpty());
    SubtitleProcessor* processor = test.window.subtitleProcessor;
    processor->lumThresholds = {hiMed, medLow};
    QComboBox* chosen = combo(test.window, box == "medLow" ? "medLowThresholdComboBox" : "hiMedThresholdComboBox");
    // From another item, so the choice is a change.
    {
        const QSignalBlocker blocked(chosen);
        chosen->setCurrentIndex(choice == 0 ? 1 : 0);
    }
    chosen->setCurrentIndex(choice);
    QCOMPARE(processor->lumThresholds, (QVector<int>{expectedHiMed, expectedMedLow}));
    QCOMPARE(chosen->currentIndex(), box == "medLow" ? expectedMedLow : expectedHiMed);
}

void TestWindowDisplay::optionsWithoutStream()
{
    WindowUnderTest test;
    SubtitleProcessor* processor = test.window.subtitleProcessor;
    const QString log = test.window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText();
    combo(test.window, "filterComboBox")->setCurrentIndex(3);
    combo(test.window, "outputFormatComboBox")->setCurrentIndex(2);
    combo(test.window, "alphaThresholdComboBox")->setCurrentIndex(12);
    combo(test.window, "medLowThresholdComboBox")->setCurrentIndex(20);
    QTest::keyClick(&test.window, Qt::Key_PageDown, Qt::ControlModifier);
    test.window.findChild<QAction*>("action_Swap_Cr_Cb")->trigger();
    QCOMPARE(processor->filterIndex, 3);
    QCOMPARE(int(processor->outputMode), 2);
    QCOMPARE(processor->alphaThreshold, 12);
    QCOMPARE(processor->lumThresholds[1], 20);
    QVERIFY(processor->swapCrCb);
    // Nothing converted, no palette list rebuilt.
    QCOMPARE(test.window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText(), log);
    QVERIFY(!combo(test.window, "paletteComboBox")->isEnabled());
}

void TestWindowDisplay::resetCropOffset()
{
    WindowUnderTest test;
    QVERIFY(loadThroughWindow(test.window, test.file("movie.sup", smallPgsPath())).isEmpty());
    auto* pane = test.window.findChild<EditPane*>("subtitleImage");
    test.window.subtitleProcessor->cropOfsY = 8;
    pane->cropOfsY = 8;
    const QString target = label(test.window, "targetInfoLabel");
    test.window.findChild<QAction*>("action_Reset_crop_offset")->trigger();
    QCOMPARE(test.window.subtitleProcessor->cropOfsY, 0);
    QCOMPARE(pane->cropOfsY, 0);
    QCOMPARE(label(test.window, "targetInfoLabel"), target);
}

void TestWindowDisplay::conversionErrors()
{
    WindowUnderTest test;
    const QString xml = test.exported("movie.xml", smallPgsPath(), SubtitleProcessor::OutputXml);
    const QStringList images = QDir(test.folder.path()).entryList({"movie*.png"}, QDir::Files, QDir::Name);
    QCOMPARE(images.size(), 2);

    // The second caption's image has gone: stepping to it shows the error, and the info lines show it
    // in place of the first caption's.
    QVERIFY(QFile::remove(test.path(images[1])));
    QVERIFY(loadThroughWindow(test.window, xml).isEmpty());
    ModalScript script;
    script.answerMessage(QMessageBox::Ok);
    combo(test.window, "subtitleNumberComboBox")->setCurrentIndex(1);
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.calls.first().title, QStringLiteral("Error!"));
    const QString log = test.window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText();
    QVERIFY(log.endsWith("ERROR: " + script.calls.first().text + "\n"));
    QCOMPARE(label(test.window, "targetInfoLabel"), script.calls.first().text);

    // The first caption's image has gone too: the first display fails, yet the file can be stepped
    // through, closed or replaced; it is not a recent file.
    test.window.findChild<QAction*>("action_Close")->trigger();
    test.window.subtitleProcessor->recentFiles.clear();
    QVERIFY(QFile::remove(test.path(images[0])));
    script.answerOpen(xml);
    script.answerMessage(QMessageBox::Ok);  // the warning of the load's own decode
    acceptConversionDialog(script);
    script.answerMessage(QMessageBox::Ok);  // the error of the first display
    QVERIFY2(runLoad(test.window, script).isEmpty(), qPrintable(script.report()));
    QCOMPARE(script.calls.last().title, QStringLiteral("Error!"));
    QCOMPARE(test.window.subtitleProcessor->frameCount(), 2);
    QVERIFY(test.window.findChild<QAction*>("action_Load")->isEnabled());
    QVERIFY(test.window.findChild<QAction*>("action_Close")->isEnabled());
    QVERIFY(combo(test.window, "subtitleNumberComboBox")->isEnabled());
    QVERIFY(test.window.subtitleProcessor->recentFiles.isEmpty());
    QCOMPARE(label(test.window, "targetInfoLabel"), script.calls.last().text);
}

// A caption that cannot be converted: the top row follows the output format all the same, and the
// views show nothing of another caption.
void TestWindowDisplay::failedCaptionAndTheTopRow()
{
    WindowUnderTest test;
    const QString path = writeBinaryFile(test.path("gap.sup"), streamWithEmptyFifthCaption());
    QVERIFY(loadThroughWindow(test.window, path).isEmpty());
    SubtitleProcessor* processor = test.window.subtitleProcessor;
    QCOMPARE(processor->frameCount(), 6);
    QComboBox* output = combo(test.window, "outputFormatComboBox");
    QComboBox* captions = combo(test.window, "subtitleNumberComboBox");
    auto* pane = test.window.findChild<EditPane*>("subtitleImage");
    QWidget* const views[] = {test.window.findChild<ZoomableImageArea*>("sourceImage"),
                              test.window.findChild<ZoomableImageArea*>("targetImage")};
    output->setCurrentIndex(SubtitleProcessor::OutputSupBD);
    combo(test.window, "paletteComboBox")->setCurrentIndex(SubtitleProcessor::PaletteDither);
    QVERIFY(showsPicture(views[0]) && showsPicture(views[1]));

    const QString failure = QStringLiteral("Caption 5 at 00:00:12.000 has an empty image");
    const auto verifyFailureShown = [&] {
        QVERIFY(pane->image.isNull());
        QVERIFY(!showsPicture(views[0]));
        QVERIFY(!showsPicture(views[1]));
        QCOMPARE(label(test.window, "sourceInfoLabel"), failure);
        QCOMPARE(label(test.window, "targetInfoLabel"), failure);
    };
    // Each conversion of the fifth caption brings its error box, which the script answers.
    const auto failingStep = [&](const std::function<void()>& step) {
        ModalScript script;
        script.answerMessage(QMessageBox::Ok);
        step();
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(script.calls.first().title, QStringLiteral("Error!"));
        QCOMPARE(script.calls.first().text, failure);
    };

    failingStep([&] { captions->setCurrentIndex(4); });
    verifyFailureShown();
    QCOMPARE(paletteRowOf(test.window), (PaletteRow{allPaletteModes, "dithered", true, 0}.text()));

    // PGS to SUB/IDX makes new colours by the thresholds.
    failingStep([&] { output->setCurrentIndex(SubtitleProcessor::OutputVobSub); });
    verifyFailureShown();
    const QString dvdRow = PaletteRow{dvdPaletteModes, "create new", false, 3}.text();
    QCOMPARE(paletteRowOf(test.window), dvdRow);
    QCOMPARE(processor->paletteMode, SubtitleProcessor::PaletteDither);

    // The sixth caption converts; the top row stays as it was.
    makeActive(test.window);
    QTest::keyClick(&test.window, Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(test.window.currentCaption, 5);
    QVERIFY(!pane->image.isNull());
    QVERIFY(showsPicture(views[0]) && showsPicture(views[1]));
    QCOMPARE(label(test.window, "sourceInfoLabel"), processor->sourceCaptionInfo(5));
    QCOMPARE(label(test.window, "targetInfoLabel"), processor->targetCaptionInfo(5));
    QCOMPARE(paletteRowOf(test.window), dvdRow);

    // Back on the fifth, the sixth's pictures do not stay.
    failingStep([&] { QTest::keyClick(&test.window, Qt::Key_PageUp, Qt::ControlModifier); });
    QCOMPARE(test.window.currentCaption, 4);
    verifyFailureShown();
    failingStep([&] { output->setCurrentIndex(SubtitleProcessor::OutputXml); });
    QCOMPARE(paletteRowOf(test.window), (PaletteRow{allPaletteModes, "dithered", true, 0}.text()));
}

void TestWindowDisplay::topRowBehindTheConversionDialog_data()
{
    QTest::addColumn<int>("output");
    QTest::addColumn<int>("paletteMode");
    QTest::addColumn<QString>("fromVobSub");
    QTest::addColumn<QString>("fromPgs");
    QTest::newRow("SUB/IDX, keep") << int(SubtitleProcessor::OutputVobSub) << int(SubtitleProcessor::PaletteKeep)
                                   << PaletteRow{dvdPaletteModes, "keep existing", true, 3}.text()
                                   << PaletteRow{dvdPaletteModes, "create new", false, 3}.text();
    QTest::newRow("SUP/IFO, dithered") << int(SubtitleProcessor::OutputSupIfo) << int(SubtitleProcessor::PaletteDither)
                                       << PaletteRow{dvdPaletteModes, "create new", true, 3}.text()
                                       << PaletteRow{dvdPaletteModes, "create new", false, 3}.text();
    QTest::newRow("XML/PNG, dithered") << int(SubtitleProcessor::OutputXml) << int(SubtitleProcessor::PaletteDither)
                                       << PaletteRow{allPaletteModes, "dithered", true, 0}.text()
                                       << PaletteRow{allPaletteModes, "dithered", true, 0}.text();
}

// While the conversion dialog of a load is open, the top row already shows the options of the stream
// just read, the same as once it is shown; a VobSub first, then a PGS in the same window.
void TestWindowDisplay::topRowBehindTheConversionDialog()
{
    QFETCH(int, output);
    QFETCH(int, paletteMode);
    QFETCH(QString, fromVobSub);
    QFETCH(QString, fromPgs);
    WindowUnderTest test;
    test.window.subtitleProcessor->setPaletteMode(SubtitleProcessor::PaletteMode(paletteMode));
    combo(test.window, "outputFormatComboBox")->setCurrentIndex(output);
    QCOMPARE(int(test.window.subtitleProcessor->outputMode), output);
    const QString sources[] = {paletteSource(test, "vobsub"), paletteSource(test, "pgs")};
    const QString expected[] = {fromVobSub, fromPgs};
    for (int i = 0; i < 2; ++i) {
        ModalScript script;
        script.answerOpen(sources[i]);
        QString behindTheDialog;
        script.answerDialog([&](QDialog* dialog) {
            behindTheDialog = paletteRowOf(test.window);
            dialog->findChild<QAbstractButton*>("okButton")->click();
            return dialog->result();
        });
        QVERIFY2(runLoad(test.window, script).isEmpty(), qPrintable(script.report()));
        QCOMPARE(behindTheDialog, expected[i]);
        QCOMPARE(paletteRowOf(test.window), expected[i]);
    }
}

void TestWindowDisplay::boxes()
{
    WindowUnderTest test;
    SubtitleProcessor* processor = test.window.subtitleProcessor;
    auto* log = test.window.findChild<QPlainTextEdit*>("consoleOutput");
    ModalScript script;
    processor->warnings = 1;
    processor->errors = 1;
    script.answerMessage(QMessageBox::Ok);
    test.window.showWarningsBox();
    test.window.showWarningsBox();
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.calls.size(), 1);
    QCOMPARE(script.calls[0].title, QStringLiteral("Warnings!"));
    QCOMPARE(script.calls[0].text, QStringLiteral("There were 1 warning and 1 error\nCheck the log for details"));
    QCOMPARE(processor->errors + processor->warnings, 0);

    script.answerMessage(QMessageBox::Ok);
    test.window.showErrorBox(QStringLiteral("Broken caption"));
    test.window.print(QStringLiteral("next line"));
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.calls[1].title, QStringLiteral("Error!"));
    QCOMPARE(script.calls[1].text, QStringLiteral("Broken caption"));
    QVERIFY(log->toPlainText().endsWith(QStringLiteral("ERROR: Broken caption\nnext line")));
}

// The program's own application object, as the program runs the window.
int main(int argc, char** argv)
{
    Application application(argc, argv);
    Q_INIT_RESOURCE(resources);
    TestWindowDisplay test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_window_display.moc"
