// The DVD palette editor and the frame palette dialog on their own: colours, palette files, the
// frame palettes of one caption and of all, and what of it reaches a VobSub export.

#include "dialogs/colordialog.h"
#include "dialogs/framepalettedialog.h"
#include "dialogs/palettefile.h"
#include "tests/subdvd_fixtures.h"
#include "tests/support/modalscript.h"
#include "tests/support/support.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QStringList names = {"black", "white", "light gray", "dark gray", "Color 1 light", "Color 1 dark",
                           "Color 2 light", "Color 2 dark", "Color 3 light", "Color 3 dark", "Color 4 light",
                           "Color 4 dark", "Color 5 light", "Color 5 dark", "Color 6 light", "Color 6 dark"};

QVector<QColor> defaultColors()
{
    QVector<QColor> colors;
    for (int i = 0; i < 16; ++i)
        colors << QColor(defaultPaletteRed[i], defaultPaletteGreen[i], defaultPaletteBlue[i], defaultPaletteAlpha[i]);
    return colors;
}

// Colours 10*i, 5*i, 255-i: every one different from the defaults.
QVector<QColor> editedColors()
{
    QVector<QColor> colors;
    for (int i = 0; i < 16; ++i)
        colors << QColor(10 * i, 5 * i, 255 - i);
    return colors;
}

QVector<QColor> opaque(QVector<QColor> colors)
{
    for (QColor& color : colors)
        color.setAlpha(255);
    return colors;
}

QString readText(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

// The colour of the swatch of one row of a list or combo box.
QColor swatchColor(const QIcon& icon)
{
    return icon.pixmap(12, 12).toImage().pixelColor(6, 6);
}

// The frame palette and alpha of a caption as one list: palette indices, then alpha values.
QVector<int> frameOf(SubtitleProcessor* processor, int index)
{
    return processor->framePalette(index) + processor->frameAlpha(index);
}

const QVector<QVector<int>> sourceFrames = {{0, 1, 2, 3, 0, 15, 15, 15}, {4, 5, 6, 7, 0, 15, 8, 15},
                                            {8, 9, 10, 11, 0, 15, 15, 4}};

}  // namespace

class TestPaletteDialogs : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    QString vobSub;

    QString path(const QString& name) const { return folder.filePath(name); }

    QString fileWith(const QString& name, const QByteArray& content) const
    {
        return writeBinaryFile(path(name), content);
    }

    // An editor of the default palette with the edited colours, as the window fills it.
    void fill(ColorDialog& dialog, const QVector<QColor>& colors = editedColors())
    {
        dialog.setParameters(names, colors, defaultColors());
    }

    static QListView* list(ColorDialog& dialog) { return dialog.findChild<QListView*>("colorList"); }

    static QStandardItemModel* model(ColorDialog& dialog)
    {
        return qobject_cast<QStandardItemModel*>(list(dialog)->model());
    }

    static void click(QDialog& dialog, const char* button)
    {
        dialog.findChild<QPushButton*>(button)->click();
    }

    static QComboBox* box(QDialog& dialog, const QString& name) { return dialog.findChild<QComboBox*>(name); }

    // Picks a frame (palette indices, then alpha values) in the combo boxes as the user does.
    static void choose(FramePaletteDialog& dialog, const QVector<int>& frame)
    {
        for (int k = 0; k < 4; ++k) {
            box(dialog, QStringLiteral("color%1ComboBox").arg(k + 1))->setCurrentIndex(frame[k]);
            box(dialog, QStringLiteral("alpha%1ComboBox").arg(k + 1))->setCurrentIndex(frame[4 + k]);
        }
    }

    // The VobSub fixture loaded into a processor of its own, as the window's loading road leaves it.
    std::unique_ptr<LoggedProcessor> loadedVobSub() const
    {
        std::unique_ptr<LoggedProcessor> processor(new LoggedProcessor);
        (*processor)->fileName = vobSub;
        (*processor)->loadStream();
        (*processor)->buildTargetCaptions();
        return processor;
    }

    // Exports the processor's targets as VobSub (keeping the stream's palette) and reads them back.
    std::unique_ptr<LoggedProcessor> exportedAndReadBack(SubtitleProcessor* processor, const QString& name) const
    {
        processor->setOutputMode(SubtitleProcessor::OutputVobSub);
        processor->setPaletteMode(SubtitleProcessor::PaletteKeep);
        processor->runFlag = true;
        processor->writeStream(path(name + ".sub"));
        std::unique_ptr<LoggedProcessor> exported(new LoggedProcessor);
        (*exported)->fileName = path(name + ".idx");
        (*exported)->loadStream();
        return exported;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        LoggedProcessor writer;
        QVector<CaptionToWrite> captions;
        for (int i = 0; i < sourceFrames.size(); ++i) {
            CaptionToWrite caption;
            caption.bitmap = captionLikeBitmap(200, 40, i);
            caption.startTime = (i + 1) * 90000;
            caption.endTime = caption.startTime + 45000;
            caption.x = 100;
            caption.y = 400;
            caption.palette = sourceFrames[i].mid(0, 4);
            caption.alpha = sourceFrames[i].mid(4, 4);
            captions << caption;
        }
        writeVobSub(path("source"), captions, writer.get());
        vobSub = path("source.idx");
    }

    // The form as the user meets it.
    void colorDialogForm()
    {
        ColorDialog dialog(nullptr, nullptr);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Choose Colors"));
        QCOMPARE(dialog.windowFlags(), Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
        QVERIFY(dialog.findChild<QPushButton*>("okButton")->isDefault());
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            QVERIFY2(!button->autoDefault(), qPrintable(button->objectName()));
        const QVector<QPair<const char*, const char*>> texts = {{"changeColorButton", "&Change Color"},
                                                                {"restoreDefaultColorsButton", "&Restore default Colors"},
                                                                {"savePaletteButton", "&Save Palette"},
                                                                {"loadPaletteButton", "&Load Palette"},
                                                                {"cancelButton", "&Cancel"},
                                                                {"okButton", "&Ok"}};
        for (const auto& text : texts)
            QCOMPARE(dialog.findChild<QPushButton*>(text.first)->text(), QString(text.second));
    }

    // The rows show the names and opaque swatches; the colours handed back are opaque, whatever alpha
    // came in (the default palette tables have alpha 0).
    void colorsAreShownAndKeptOpaque()
    {
        ColorDialog dialog(nullptr, nullptr);
        fill(dialog, defaultColors());
        QCOMPARE(model(dialog)->rowCount(), 16);
        QCOMPARE(list(dialog)->currentIndex().row(), 0);
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(model(dialog)->item(i)->text(), names[i]);
            QCOMPARE(swatchColor(model(dialog)->item(i)->icon()), opaque(defaultColors())[i]);
        }
        QCOMPARE(dialog.getColors(), opaque(defaultColors()));
    }

    // Change Color edits the current row, a double click the clicked one; a cancelled picker keeps the
    // colour, and a colour picked with alpha comes back opaque.
    void editingAColor()
    {
        ModalScript script;
        ColorDialog dialog(nullptr, nullptr);
        fill(dialog);
        list(dialog)->setCurrentIndex(model(dialog)->index(4, 0));
        script.answerColor(QColor(1, 2, 3, 40));
        click(dialog, "changeColorButton");
        script.answerColor(QColor());
        emit list(dialog)->doubleClicked(model(dialog)->index(7, 0));
        script.answerColor(QColor(200, 100, 50));
        emit list(dialog)->doubleClicked(model(dialog)->index(15, 0));
        QVERIFY2(script.done(), qPrintable(script.report()));

        // The picker starts at the row's colour.
        QCOMPARE(script.callsOf("color")[0].title, editedColors()[4].name());
        QCOMPARE(script.callsOf("color")[1].title, editedColors()[7].name());
        QVector<QColor> expected = opaque(editedColors());
        expected[4] = QColor(1, 2, 3);
        expected[15] = QColor(200, 100, 50);
        QCOMPARE(dialog.getColors(), expected);
        QCOMPARE(swatchColor(model(dialog)->item(4)->icon()), QColor(1, 2, 3));
        QCOMPARE(model(dialog)->item(15)->text(), names[15]);
    }

    void restoreDefaultColors()
    {
        ColorDialog dialog(nullptr, nullptr);
        fill(dialog);
        click(dialog, "restoreDefaultColorsButton");
        QCOMPARE(dialog.getColors(), opaque(defaultColors()));
        QCOMPARE(swatchColor(model(dialog)->item(6)->icon()), QColor(250, 51, 51));
        QCOMPARE(list(dialog)->currentIndex().row(), 0);
    }

    void okAndCancelCloseTheDialog()
    {
        ColorDialog dialog(nullptr, nullptr);
        click(dialog, "okButton");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        click(dialog, "cancelButton");
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // Saved, restored to the defaults and loaded back: the same sixteen colours. The file dialogs start
    // in the executable's folder without a path, then in the folder of the file last used.
    void saveAndLoadBackExactly()
    {
        ModalScript script;
        ColorDialog dialog(nullptr, nullptr);
        fill(dialog);
        const QString saved = path("saved.ini");
        script.answerSave(saved);
        click(dialog, "savePaletteButton");
        QCOMPARE(dialog.getPath(), saved);
        click(dialog, "restoreDefaultColorsButton");
        script.answerOpen(saved);
        click(dialog, "loadPaletteButton");
        QVERIFY2(script.done(), qPrintable(script.report()));

        QCOMPARE(dialog.getColors(), opaque(editedColors()));
        QCOMPARE(swatchColor(model(dialog)->item(9)->icon()), opaque(editedColors())[9]);
        QCOMPARE(script.calls[0].title, QStringLiteral("Save"));
        QCOMPARE(script.calls[0].text, QCoreApplication::applicationDirPath());
        QCOMPARE(script.calls[1].title, QStringLiteral("Save"));
        QCOMPARE(script.calls[1].text, folder.path());
        const QStringList lines = readText(saved).split(QLatin1Char('\n'));
        QCOMPARE(lines[0], QStringLiteral("#COL - created by Tindrel++ 1.0.2a"));
        QCOMPARE(lines[1], QStringLiteral("Color_15=150,75,240"));
        QCOMPARE(lines[16], QStringLiteral("Color_0=0,0,255"));
    }

    // Each entry by the rules of the palette file: missing keys black, short values keep the colour,
    // components clamped to 0..255 (as the command line reads the same file).
    void loadReadsEveryEntryByTheFileRules()
    {
        ModalScript script;
        ColorDialog dialog(nullptr, nullptr);
        fill(dialog);
        script.answerOpen(fileWith("rules.ini", "#COL - created by hand\nColor_0=1,2,3,4\nColor_3=300,20,-1\n"
                                                "Color_5=12,34\nColor_6=12\nColor_7=a,b,c\nColor_8=\n"));
        click(dialog, "loadPaletteButton");
        QVERIFY2(script.done(), qPrintable(script.report()));

        QVector<QColor> expected(16, QColor(0, 0, 0));
        expected[0] = QColor(1, 2, 3);
        expected[3] = QColor(255, 20, 0);
        for (int kept : {5, 6, 8})
            expected[kept] = opaque(editedColors())[kept];
        QCOMPARE(dialog.getColors(), expected);
        QCOMPARE(model(dialog)->item(5)->text(), names[5]);
        QCOMPARE(swatchColor(model(dialog)->item(5)->icon()), expected[5]);
        QCOMPARE(dialog.getPath(), path("rules.ini"));
    }

    // A load of a file that is not a palette file (no Color_0, not an INI file, not there), and a save
    // that cannot open its file or fails while writing, show an error box; the colours and the path of
    // the last file that worked stay.
    void failedLoadOrSaveChangesNothing_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");  // its beginning
        const QString refused = QStringLiteral("Not a valid palette file");
        QTest::newRow("load, no Color_0") << false << fileWith("only3.ini", "Color_3=300,20,30\n") << refused;
        QTest::newRow("load, binary") << false << fileWith("binary.ini", QByteArray("\x00\x01\xff\xfe garbage", 12))
                                      << refused;
        QTest::newRow("load, missing") << false << path("missing.ini") << refused;
        QTest::newRow("save, cannot open")
            << true << path("no-folder/p.ini")
            << QStringLiteral("Palette file '%1' can not be opened for writing.").arg(path("no-folder/p.ini"));
        if (QFile::exists("/dev/full"))
            QTest::newRow("save, disk full") << true << QStringLiteral("/dev/full")
                                             << QStringLiteral("Palette file '/dev/full' could not be written: ");
    }

    void failedLoadOrSaveChangesNothing()
    {
        QFETCH(bool, save);
        QFETCH(QString, name);
        QFETCH(QString, message);
        ModalScript script;
        ColorDialog dialog(nullptr, nullptr);
        fill(dialog);
        dialog.setPath(path("before.ini"));
        if (save)
            script.answerSave(name);
        else
            script.answerOpen(name);
        script.answerMessage(QMessageBox::Ok);
        click(dialog, save ? "savePaletteButton" : "loadPaletteButton");
        QVERIFY2(script.done(), qPrintable(script.report()));
        const ModalScript::Call box = script.callsOf("message")[0];
        QCOMPARE(box.title, QStringLiteral("Error!"));
        QVERIFY2(box.text.startsWith(message), qPrintable(box.text));
        QCOMPARE(dialog.getColors(), opaque(editedColors()));
        QCOMPARE(dialog.getPath(), path("before.ini"));
    }

    void cancelledFileDialogsChangeNothing()
    {
        ModalScript script;
        ColorDialog dialog(nullptr, nullptr);
        fill(dialog);
        dialog.setPath(path("before.ini"));
        script.answerSave(QString());
        script.answerOpen(QString());
        click(dialog, "savePaletteButton");
        click(dialog, "loadPaletteButton");
        QVERIFY2(script.done(), qPrintable(script.report()));
        QCOMPARE(dialog.getPath(), path("before.ini"));
        QCOMPARE(dialog.getColors(), opaque(editedColors()));
        QVERIFY(!QFile::exists(path("before.ini")));
    }

    // The combo boxes name the sixteen entries of the current stream palette, with its (edited) colours.
    void framePaletteDialogShowsTheStreamPalette()
    {
        auto processor = loadedVobSub();
        (*processor)->currentDvdStreamPalette.setRGB(5, qRgb(1, 200, 3));
        FramePaletteDialog dialog(nullptr, processor->get());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Edit Frame Palette"));
        QCOMPARE(dialog.windowFlags(), Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
        QVERIFY(dialog.findChild<QPushButton*>("okButton")->isDefault());
        for (int k = 1; k <= 4; ++k) {
            QComboBox* color = box(dialog, QStringLiteral("color%1ComboBox").arg(k));
            QComboBox* alpha = box(dialog, QStringLiteral("alpha%1ComboBox").arg(k));
            QCOMPARE(color->count(), 16);
            QCOMPARE(alpha->count(), 16);
            QCOMPARE(color->itemText(15), QStringLiteral("15"));
            QCOMPARE(alpha->itemText(0), QStringLiteral("00"));
            QVERIFY(alpha->itemIcon(0).isNull());
        }
        QComboBox* color1 = box(dialog, "color1ComboBox");
        QCOMPARE(swatchColor(color1->itemIcon(5)), QColor(1, 200, 3));
        const QRgb entry = (*processor)->currentDvdStreamPalette.argb(6);
        QCOMPARE(swatchColor(color1->itemIcon(6)), QColor(qRed(entry), qGreen(entry), qBlue(entry)));

        dialog.setIndex(1);
        for (int k = 0; k < 4; ++k) {
            QCOMPARE(box(dialog, QStringLiteral("color%1ComboBox").arg(k + 1))->currentIndex(), sourceFrames[1][k]);
            QCOMPARE(box(dialog, QStringLiteral("alpha%1ComboBox").arg(k + 1))->currentIndex(), sourceFrames[1][4 + k]);
        }
    }

    // Each button by the captions it changes; Set All, Reset and Reset All act at once and stay when the
    // dialog is then cancelled.
    void framePaletteButtons_data()
    {
        QTest::addColumn<bool>("edit");  // the combo boxes are changed before the buttons
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("result");
        // Per caption afterwards: "edited" (the dialog's values) or the values read from the stream.
        QTest::addColumn<QStringList>("frames");
        QTest::newRow("Ok without a change") << false << QStringList{"okButton"} << int(QDialog::Accepted)
                                             << QStringList{"source", "source", "source"};
        QTest::newRow("Ok") << true << QStringList{"okButton"} << int(QDialog::Accepted)
                            << QStringList{"source", "edited", "source"};
        QTest::newRow("Cancel") << true << QStringList{"cancelButton"} << int(QDialog::Rejected)
                                << QStringList{"source", "source", "source"};
        QTest::newRow("Set All, Cancel") << true << QStringList{"setAllButton", "cancelButton"}
                                         << int(QDialog::Rejected) << QStringList{"edited", "edited", "edited"};
        QTest::newRow("Set All, Reset, Cancel") << true << QStringList{"setAllButton", "resetButton", "cancelButton"}
                                                << int(QDialog::Rejected) << QStringList{"edited", "source", "edited"};
        QTest::newRow("Set All, Reset All, Ok") << true << QStringList{"setAllButton", "resetAllButton", "okButton"}
                                                << int(QDialog::Accepted) << QStringList{"source", "edited", "source"};
    }

    void framePaletteButtons()
    {
        QFETCH(bool, edit);
        QFETCH(QStringList, buttons);
        QFETCH(int, result);
        QFETCH(QStringList, frames);
        auto processor = loadedVobSub();
        FramePaletteDialog dialog(nullptr, processor->get());
        dialog.setIndex(1);
        const QVector<int> edited = {12, 13, 14, 15, 15, 0, 3, 7};
        if (edit)
            choose(dialog, edited);
        for (const QString& button : buttons) {
            click(dialog, qPrintable(button));
            // Reset shows the values read from the stream at once.
            if (button == "resetButton")
                QCOMPARE(box(dialog, "alpha4ComboBox")->currentIndex(), sourceFrames[1][7]);
        }
        QCOMPARE(dialog.result(), result);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(frameOf(processor->get(), i), frames[i] == "edited" ? edited : sourceFrames[i]);
    }

    // The frame palette of one caption (Ok) or of all (Set All) reaches the exported VobSub; alpha "15"
    // makes its colour opaque and "00" transparent in the converted caption.
    void framePalettesReachTheExport_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("frames");
        QTest::newRow("Ok") << "okButton" << QStringList{"source", "edited", "source"};
        QTest::newRow("Set All") << "setAllButton" << QStringList{"edited", "edited", "edited"};
    }

    void framePalettesReachTheExport()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, frames);
        auto processor = loadedVobSub();
        FramePaletteDialog dialog(nullptr, processor->get());
        dialog.setIndex(1);
        const QVector<int> edited = {3, 9, 1, 14, 15, 0, 15, 8};
        choose(dialog, edited);
        click(dialog, qPrintable(button));

        (*processor)->setOutputMode(SubtitleProcessor::OutputVobSub);
        (*processor)->setPaletteMode(SubtitleProcessor::PaletteKeep);
        const QString failure = thrownMessage([&] { (*processor)->convertCaption(1, 2, 3, false); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const Palette& converted = (*processor)->trgPalette;
        QCOMPARE(converted.alpha(0), 255);
        QCOMPARE(converted.alpha(1), 0);
        QCOMPARE(converted.argb(0), (*processor)->currentDvdStreamPalette.argb(3) | 0xff000000u);

        std::unique_ptr<LoggedProcessor> exported;
        const QString exportFailure =
            thrownMessage([&] { exported = exportedAndReadBack(processor->get(), QStringLiteral("frames-") + button); });
        QVERIFY2(exportFailure.isEmpty(), qPrintable(exportFailure));
        QCOMPARE((*exported)->frameCount(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(frameOf(exported->get(), i), frames[i] == "edited" ? edited : sourceFrames[i]);
    }

    // A caption without a frame palette, or a stream palette of other than sixteen entries, is not
    // indexed: the combo boxes and Set All are disabled and Ok writes back only what there is.
    void framePaletteGuards_data()
    {
        QTest::addColumn<QString>("broken");
        QTest::newRow("caption without frame palette") << "caption";
        QTest::newRow("caption without frame palette and alpha") << "both";
        QTest::newRow("stream palette of 8 entries") << "stream";
    }

    void framePaletteGuards()
    {
        QFETCH(QString, broken);
        auto processor = loadedVobSub();
        if (broken == "stream")
            (*processor)->currentDvdStreamPalette = Palette(8, true);
        else
            (*processor)->framePalette(1).clear();
        if (broken == "both")
            (*processor)->frameAlpha(1).clear();
        const QVector<QVector<int>> before = {frameOf(processor->get(), 0), frameOf(processor->get(), 1),
                                              frameOf(processor->get(), 2)};
        FramePaletteDialog dialog(nullptr, processor->get());
        dialog.setIndex(1);
        for (QComboBox* comboBox : dialog.findChildren<QComboBox*>())
            QVERIFY2(!comboBox->isEnabled(), qPrintable(comboBox->objectName()));
        QVERIFY(!dialog.findChild<QPushButton*>("setAllButton")->isEnabled());
        click(dialog, "resetButton");
        click(dialog, "resetAllButton");
        click(dialog, "okButton");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(frameOf(processor->get(), i), before[i]);
    }
};

QTEST_MAIN(TestPaletteDialogs)
#include "test_palette_dialogs.moc"
