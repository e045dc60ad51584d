// The window's DVD palette commands: the default and the imported palette edited in the palette editor,
// the frame palette of the current caption, what the window shows afterwards and what reaches an export
// (the index's palette and the pixels another program renders from it).

#include "app/tindrel.h"
#include "dialogs/palettefile.h"
#include "processor/subtitleprocessor.h"
#include "tests/windowfixture.h"
#include "widgets/editpane.h"

#include <QComboBox>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QStandardItemModel>
#include <QtTest>

namespace {

// Sixteen colours none of which is in the default DVD palette.
QVector<QRgb> editedColors()
{
    QVector<QRgb> colors;
    for (int i = 0; i < 16; ++i)
        colors << qRgb(20 + 13 * i, 200 - 11 * i, 7 + 15 * i);
    return colors;
}

QSet<QRgb> rgbSet(const QVector<QRgb>& colors)
{
    QSet<QRgb> set;
    for (QRgb color : colors)
        set.insert(color | 0xff000000u);
    return set;
}

// The "palette:" line of a VobSub index for these colours.
QByteArray paletteLine(const QVector<QRgb>& colors)
{
    QStringList entries;
    for (QRgb color : colors)
        entries << QStringLiteral("%1").arg(color & 0xffffffu, 6, 16, QLatin1Char('0'));
    return "\npalette: " + entries.join(QStringLiteral(", ")).toLatin1() + "\n";
}

QByteArray readFile(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The colours (made opaque) of every visible pixel ffmpeg renders from the subtitle stream of file.
QSet<QRgb> renderedColors(const QString& file)
{
    const PeerResult result =
        runPeer("ffmpeg", {"-v", "error", "-i", file, "-filter_complex", "[0:s]format=bgra", "-fps_mode",
                           "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    QSet<QRgb> colors;
    const uchar* bytes = reinterpret_cast<const uchar*>(result.standardOutput.constData());
    for (int i = 0; i + 4 <= result.standardOutput.size(); i += 4) {
        if (bytes[i + 3] != 0)
            colors.insert(qRgb(bytes[i + 2], bytes[i + 1], bytes[i]));
    }
    return colors;
}

// The colours of the target caption the window shows in its caption pane.
QSet<QRgb> shownColors(Tindrel& window)
{
    const QImage image = window.findChild<EditPane*>(QStringLiteral("subtitleImage"))->image;
    QSet<QRgb> colors;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb color = image.pixel(x, y);
            if (qAlpha(color) != 0)
                colors.insert(color | 0xff000000u);
        }
    }
    return colors;
}

QAction* action(Tindrel& window, const char* name)
{
    return window.findChild<QAction*>(QLatin1String(name));
}

void click(QDialog* dialog, const QString& name)
{
    QAbstractButton* button = dialog->findChild<QAbstractButton*>(name);
    if (!button)
        qFatal("no %s in the dialog", qPrintable(name));
    button->click();
}

// A dialog handler that presses the buttons in order and answers with the dialog's result.
ModalScript::DialogHandler pressing(const QStringList& buttons, QString* firstRowName = nullptr)
{
    return [buttons, firstRowName](QDialog* dialog) {
        if (firstRowName) {
            auto* list = dialog->findChild<QListView*>(QStringLiteral("colorList"));
            *firstRowName = list->model()->index(0, 0).data().toString();
        }
        for (const QString& button : buttons)
            click(dialog, button);
        return dialog->result();
    };
}

// The caption the window shows is drawn in the edited colours, and so is an export of the stream to
// SUB/IDX: its index carries them as its palette, and ffmpeg renders its pixels in them.
void verifyEditedColorsShownAndExported(WindowUnderTest& test)
{
    QVERIFY(!shownColors(test.window).isEmpty());
    QVERIFY(rgbSet(editedColors()).contains(shownColors(test.window)));

    SubtitleProcessor* processor = test.window.subtitleProcessor;
    processor->runFlag = true;
    const QString failure = thrownMessage([&] { processor->writeStream(test.path("out.sub")); });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(readFile(test.path("out.idx")).contains(paletteLine(editedColors())));
    const QSet<QRgb> rendered = renderedColors(test.path("out.idx"));
    QVERIFY(!rendered.isEmpty());
    QVERIFY(rgbSet(editedColors()).contains(rendered));
}

}  // namespace

class TestWindowPalettes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaultPaletteWithoutStream_data();
    void defaultPaletteWithoutStream();
    void defaultPaletteReachesTheExport();
    void importedPaletteReachesTheExport();
    void failedConversionAfterOkKeepsThePalette();
    void framePaletteLauncher_data();
    void framePaletteLauncher();
};

void TestWindowPalettes::initTestCase()
{
    REQUIRE_PEER("ffmpeg");
    REQUIRE_TEST_FILE(smallPgsPath());
}

// Without a stream: Ok writes the colours opaque and takes over the path of a palette file loaded in
// the editor; Cancel keeps the palette and the path, even after a save or a load. Nothing is converted.
void TestWindowPalettes::defaultPaletteWithoutStream_data()
{
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<bool>("pathTaken");
    QTest::newRow("Ok without a change") << QStringList{"okButton"} << false << false;
    QTest::newRow("Ok after a load") << QStringList{"loadPaletteButton", "okButton"} << true << true;
    QTest::newRow("Cancel after a load") << QStringList{"loadPaletteButton", "cancelButton"} << true << false;
    QTest::newRow("Cancel after a save and a restore")
        << QStringList{"savePaletteButton", "restoreDefaultColorsButton", "cancelButton"} << false << false;
}

void TestWindowPalettes::defaultPaletteWithoutStream()
{
    QFETCH(QStringList, buttons);
    QFETCH(bool, changed);
    QFETCH(bool, pathTaken);
    WindowUnderTest test;
    Tindrel& window = test.window;
    SubtitleProcessor* processor = window.subtitleProcessor;
    const QString edited = test.path("edited.ini");
    PaletteFile::write(edited, editedColors());
    window.colorPath = test.path("earlier.ini");
    const Palette before = processor->currentDvdPalette;

    ModalScript script;
    QString firstRowName;
    script.answerDialog(pressing(buttons, &firstRowName));
    if (buttons.contains("loadPaletteButton"))
        script.answerOpen(edited);
    if (buttons.contains("savePaletteButton"))
        script.answerSave(test.path("saved.ini"));
    action(window, "actionEdit_default_DVD_Palette")->trigger();
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.callsOf("exec")[0].text, QStringLiteral("ColorDialog"));
    QCOMPARE(firstRowName, QStringLiteral("black"));
    // The editor's file dialogs start in the folder of the window's palette file.
    for (const ModalScript::Call& call : script.calls.mid(1))
        QCOMPARE(call.text, test.folder.path());

    const bool accepted = buttons.last() == "okButton";
    const Palette& palette = processor->currentDvdPalette;
    QCOMPARE(palette.size(), 16);
    QVERIFY(palette.usesBT601());
    for (int i = 0; i < 16; ++i) {
        if (!accepted) {
            QCOMPARE(palette.argb(i), before.argb(i));
            continue;
        }
        const QRgb expected = changed ? editedColors()[i] : before.argb(i);
        QCOMPARE(palette.argb(i), expected | 0xff000000u);
        QCOMPARE(palette.getYCbCr(i), Palette::rgbToYcbcr(expected, true));
    }
    QCOMPARE(window.colorPath, pathTaken ? edited : test.path("earlier.ini"));
    QCOMPARE(QFile::exists(test.path("saved.ini")), buttons.contains("savePaletteButton"));
    QVERIFY(!window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText().contains("Decoding frame"));
}

// A Blu-ray stream to SUB/IDX takes each caption's colours from the default palette: the edited one is
// shown at once and is the palette of the export, and ffmpeg draws the caption in its colours.
void TestWindowPalettes::defaultPaletteReachesTheExport()
{
    WindowUnderTest test;
    Tindrel& window = test.window;
    const QString loadReport = loadThroughWindow(window, test.file("movie.sup", smallPgsPath()));
    QVERIFY2(loadReport.isEmpty(), qPrintable(loadReport));
    QVERIFY(action(window, "actionEdit_default_DVD_Palette")->isEnabled());
    QVERIFY(!action(window, "actionEdit_imported_DVD_Palette")->isEnabled());
    QCOMPARE(window.subtitleProcessor->outputMode, SubtitleProcessor::OutputVobSub);
    QVERIFY(!shownColors(window).intersects(rgbSet(editedColors())));
    PaletteFile::write(test.path("edited.ini"), editedColors());

    ModalScript script;
    script.answerDialog(pressing({"loadPaletteButton", "okButton"}));
    script.answerOpen(test.path("edited.ini"));
    action(window, "actionEdit_default_DVD_Palette")->trigger();
    QVERIFY2(script.done(), qPrintable(script.report()));
    verifyEditedColorsShownAndExported(test);
}

// A VobSub kept with its own palette takes its colours from the imported one: the edited palette
// replaces it (the stream's own stays for Restore), both views are shown again, and it is the palette
// of the export.
void TestWindowPalettes::importedPaletteReachesTheExport()
{
    WindowUnderTest test;
    Tindrel& window = test.window;
    const QString vobSub = test.exported("movie.idx", smallPgsPath(), SubtitleProcessor::OutputVobSub);
    const QString loadReport = loadThroughWindow(window, vobSub);
    QVERIFY2(loadReport.isEmpty(), qPrintable(loadReport));
    QVERIFY(action(window, "actionEdit_imported_DVD_Palette")->isEnabled());
    window.findChild<QComboBox*>("paletteComboBox")->setCurrentIndex(SubtitleProcessor::PaletteKeep);
    SubtitleProcessor* processor = window.subtitleProcessor;
    QCOMPARE(processor->paletteMode, SubtitleProcessor::PaletteKeep);
    const Palette streamPalette = processor->dvdStreamPalette;
    PaletteFile::write(test.path("edited.ini"), editedColors());
    window.findChild<QLabel*>("sourceInfoLabel")->clear();

    ModalScript script;
    QString firstRowName;
    script.answerDialog(pressing({"loadPaletteButton", "okButton"}, &firstRowName));
    script.answerOpen(test.path("edited.ini"));
    action(window, "actionEdit_imported_DVD_Palette")->trigger();
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(firstRowName, QStringLiteral("Color 0"));

    const Palette& imported = processor->currentDvdStreamPalette;
    QCOMPARE(imported.size(), 16);
    QVERIFY(imported.usesBT601());
    for (int i = 0; i < 16; ++i)
        QCOMPARE(imported.argb(i), editedColors()[i] | 0xff000000u);
    QCOMPARE(processor->dvdStreamPalette.colors(), streamPalette.colors());
    QCOMPARE(window.findChild<QLabel*>("sourceInfoLabel")->text(), processor->sourceCaptionInfo(0));
    verifyEditedColorsShownAndExported(test);
}

// The palette is written before the conversion, so it stays when the conversion fails; the error box
// and the info lines show the failure, and the caption pane no picture made before the edit.
void TestWindowPalettes::failedConversionAfterOkKeepsThePalette()
{
    WindowUnderTest test;
    Tindrel& window = test.window;
    const QString xml = test.exported("movie.xml", smallPgsPath(), SubtitleProcessor::OutputXml);
    QVERIFY(loadThroughWindow(window, xml).isEmpty());
    const QStringList images = QDir(test.folder.path()).entryList({"movie*.png"}, QDir::Files, QDir::Name);
    QVERIFY(QFile::remove(test.path(images[0])));
    QVERIFY(!shownColors(window).isEmpty());

    ModalScript script;
    script.answerDialog(pressing({"restoreDefaultColorsButton", "okButton"}));
    script.answerMessage(QMessageBox::Ok);
    action(window, "actionEdit_default_DVD_Palette")->trigger();
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.callsOf("message")[0].title, QStringLiteral("Error!"));
    QCOMPARE(window.subtitleProcessor->currentDvdPalette.alpha(0), 255);
    QVERIFY(shownColors(window).isEmpty());
    QCOMPARE(window.findChild<QLabel*>("targetInfoLabel")->text(), script.callsOf("message")[0].text);
}

// The frame palette command opens its dialog only on a stream with captions, on the current caption;
// the window converts and shows that caption after every result, as Set All, Reset and Reset All
// change captions before a Cancel.
void TestWindowPalettes::framePaletteLauncher_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<bool>("redrawn");
    QTest::newRow("no stream") << false << QStringList() << false;
    QTest::newRow("Ok") << true << QStringList{"okButton"} << true;
    QTest::newRow("Set All, Cancel") << true << QStringList{"setAllButton", "cancelButton"} << true;
    QTest::newRow("Cancel") << true << QStringList{"cancelButton"} << false;
}

void TestWindowPalettes::framePaletteLauncher()
{
    QFETCH(bool, loaded);
    QFETCH(QStringList, buttons);
    QFETCH(bool, redrawn);
    WindowUnderTest test;
    Tindrel& window = test.window;
    SubtitleProcessor* processor = window.subtitleProcessor;
    if (loaded) {
        const QString vobSub = test.exported("movie.idx", smallPgsPath(), SubtitleProcessor::OutputVobSub);
        QVERIFY(loadThroughWindow(window, vobSub).isEmpty());
        window.findChild<QComboBox*>("paletteComboBox")->setCurrentIndex(SubtitleProcessor::PaletteKeep);
        window.findChild<QComboBox*>("subtitleNumberComboBox")->setCurrentIndex(1);
    }
    const QSet<QRgb> before = shownColors(window);
    // Every frame colour becomes entry 6 of the stream palette, opaque.
    const QRgb chosen = loaded ? processor->currentDvdStreamPalette.argb(6) | 0xff000000u : 0;
    QVERIFY(!before.contains(chosen));

    const QVector<int> frameBefore = loaded ? processor->framePalette(1) : QVector<int>();
    ModalScript script;
    int shownIndex = -1;
    if (loaded) {
        script.answerDialog([&](QDialog* dialog) {
            shownIndex = dialog->findChild<QComboBox*>("color2ComboBox")->currentIndex();
            for (int k = 1; k <= 4; ++k) {
                dialog->findChild<QComboBox*>(QStringLiteral("color%1ComboBox").arg(k))->setCurrentIndex(6);
                dialog->findChild<QComboBox*>(QStringLiteral("alpha%1ComboBox").arg(k))->setCurrentIndex(15);
            }
            return pressing(buttons)(dialog);
        });
    }
    action(window, "actionEdit_DVD_Frame_Palette")->trigger();
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.callsOf("exec").size(), loaded ? 1 : 0);
    if (!loaded)
        return;
    QCOMPARE(script.callsOf("exec")[0].text, QStringLiteral("FramePaletteDialog"));
    QCOMPARE(shownIndex, frameBefore[1]);
    QCOMPARE(window.currentCaption, 1);
    QCOMPARE(shownColors(window), redrawn ? QSet<QRgb>{chosen} : before);
}

QTEST_MAIN(TestWindowPalettes)
#include "test_window_palettes.moc"
