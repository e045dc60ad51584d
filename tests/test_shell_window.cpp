// The main window's form, its state after construction, the one-time set-up, the settings file with
// the migration of an old one, the recent-files menu and the program's start-up behaviour.

#include "app/application.h"
#include "app/progressdialog.h"
#include "app/tindrel.h"
#include "core/constants.h"
#include "processor/subtitleprocessor.h"
#include "tests/support/modalscript.h"
#include "widgets/editpane.h"
#include "widgets/zoomableimagearea.h"

#include <QAction>
#include <QBoxLayout>
#include <QProgressBar>
#include <QComboBox>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Reads one key through a QSettings object separate from the window's, so the caller sees the
// file's content and not a member of the window. A missing key gives an empty string, which is how
// the tests check that a key has gone or was stored empty.
QString readSetting(const QString& folder, const QString& key)
{
    return QSettings(folder + QStringLiteral("/tindrep++.ini"), QSettings::IniFormat).value(key).toString();
}

// Sets the settings file up as an earlier run would have left it. Call it before openSettingsFile,
// which reads the paths as soon as it opens the file.
void writeIni(const QString& path, const QVector<QPair<QString, QString>>& values)
{
    QSettings ini(path, QSettings::IniFormat);
    for (const auto& value : values)
        ini.setValue(value.first, value.second);
    // The file must be on disk when this returns: settingsMigration checks that the old file
    // exists and compares the raw bytes of the new one.
    ini.sync();
}

// The texts keep their ampersands, and a submenu appears under its own title, as "&Recent Files"
// does in the File menu. The menu must not be null, as it is dereferenced at once.
QStringList menuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    return texts;
}

// A pane of the given size that allows selection, with a white caption on the screen rectangle.
void setUpSelection(EditPane& pane, const QSize& size, const QRect& caption)
{
    pane.resize(size);
    pane.allowSelection = true;
    pane.setOffsets(caption.x(), caption.y());
    QImage image(caption.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // The size on the screen is passed apart from the image. Here the two are equal, so one image
    // pixel covers one screen pixel; editPaneCaption passes a 2 x 2 image for a 400 x 200 caption
    // instead.
    pane.setImage(image, caption.width(), caption.height());
}

}  // namespace

// Each slot is a test that Qt Test runs by itself, with the rows of the matching _data slot where
// there is one. The class has no members, so no state passes between tests this way: each builds
// its own window or widget, and those that show the main window first open a settings file in a
// temporary folder. Keep that order in new tests, or the window is set up without its settings.
class TestShellWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void actions_data();
    void actions();
    void menus();
    void comboBoxes_data();
    void comboBoxes();
    void centralWidget();
    void stateAfterConstruction();
    void setUpRunsOnceOverTwoShows();
    void handedOverProcessorLogsToThePane();
    void togglesStoreTheirKeys();
    void closeStoresPaths();
    void settingsMigration_data();
    void settingsMigration();
    void colorPathReadWithFileFromCommandLine();
    void unwritableSettingsWarnsOnce();
    void unwritableFolderFallsBackToConfigFolder();
    void headlessPlatform_data();
    void headlessPlatform();
    void recentFilesMenu();
    void recentFileGoneAnsweredYesAndNo();
    void progressDialog();
    void zoomableImageArea();
    void editPaneArea_data();
    void editPaneArea();
    void editPaneCaption();
    void editPaneSelection_data();
    void editPaneSelection();
    void editPaneWithoutScreen();
    void uncaughtMessageIsLogged();
    void resources();
    void handOverWithoutDisplay();
};

void TestShellWindow::initTestCase()
{
    // Registers the compiled-in resources by hand, which Qt needs when they are linked from a
    // static library. The macro cannot be used inside a namespace. Without the registration, the
    // ":/new/resources/" paths in resources() might not be found.
    Q_INIT_RESOURCE(resources);
}

// The expected state of each action while no file is loaded. A new action needs a row here and, if
// a menu shows it, its text in menus() too.
void TestShellWindow::actions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checkable");
    QTest::newRow("load") << "action_Load" << "&Load" << true << false;
    QTest::newRow("save") << "action_Save_Export" << "&Save/Export" << false << false;
    QTest::newRow("close") << "action_Close" << "&Close" << false << false;
    QTest::newRow("exit") << "action_Exit" << "&Exit" << true << false;
    QTest::newRow("edit frame") << "action_Edit_Frame" << "&Edit Frame" << false << false;
    QTest::newRow("default palette") << "actionEdit_default_DVD_Palette" << "Edit &default DVD Palette" << true << false;
    QTest::newRow("imported palette") << "actionEdit_imported_DVD_Palette" << "Edit &imported DVD Palette" << false
                                      << false;
    QTest::newRow("frame palette") << "actionEdit_DVD_Frame_Palette" << "Edit DVD &Frame Palette" << false << false;
    QTest::newRow("move all") << "action_Move_all_captions" << "&Move all captions" << false << false;
    QTest::newRow("reset crop") << "action_Reset_crop_offset" << "&Reset crop offset" << true << false;
    QTest::newRow("conversion") << "action_Conversion_Settings" << "&Conversion Settings" << true << false;
    QTest::newRow("swap") << "action_Swap_Cr_Cb" << "&Swap Cr/Cb" << true << true;
    QTest::newRow("fix invisible") << "action_Fix_invisible_frames" << "&Fix invisible frames" << true << true;
    QTest::newRow("verbose") << "action_Verbose_Output" << "&Verbose Output" << true << true;
    QTest::newRow("help") << "action_Help" << "&Help" << true << false;
    // This action exists in the window, but none of the menus checked in menus() contains it.
    QTest::newRow("hello") << "actionHello" << "hello" << true << false;
    QTest::newRow("about qt") << "actionAbout_Qt" << "About &Qt" << true << false;
}

void TestShellWindow::actions()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, checkable);
    // The window is neither shown nor given a settings file, so these values come from
    // construction alone and no stored setting can change a check mark.
    Tindrel window;
    auto* action = window.findChild<QAction*>(name);
    QVERIFY(action);
    QCOMPARE(action->text(), text);
    QCOMPARE(action->isEnabled(), enabled);
    QCOMPARE(action->isCheckable(), checkable);
    QVERIFY(!action->isChecked());
    // Help is the one row expected to have a shortcut. The other rows compare with an empty key
    // sequence, so a shortcut added by accident fails too.
    QCOMPARE(action->shortcut(), name == "action_Help" ? QKeySequence(Qt::Key_F1) : QKeySequence());
}

// Compares whole lists, so the order of the entries counts as well as their texts. An entry that
// is added, moved or renamed must be changed here.
void TestShellWindow::menus()
{
    Tindrel window;
    QMenuBar* bar = window.findChild<QMenuBar*>(QStringLiteral("menuBar"));
    QVERIFY(bar);
    QStringList titles;
    for (QAction* action : bar->actions())
        titles << action->text();
    QCOMPARE(titles, (QStringList{"&File", "&Edit", "&Settings", "&About"}));

    QMenu* file = window.findChild<QMenu*>(QStringLiteral("menu_File"));
    QCOMPARE(menuTexts(file), (QStringList{"&Load", "&Recent Files", "&Save/Export", "&Close", "&Exit"}));
    QMenu* recent = window.findChild<QMenu*>(QStringLiteral("menu_Recent_Files"));
    // The submenu has nothing to list yet: its entries come from the processor's recent files, and
    // the processor is made at the first show.
    QVERIFY(recent && !recent->isEnabled() && recent->actions().isEmpty());
    QCOMPARE(menuTexts(window.findChild<QMenu*>(QStringLiteral("menu_Edit"))),
             (QStringList{"&Edit Frame", "Edit &default DVD Palette", "Edit &imported DVD Palette",
                          "Edit DVD &Frame Palette", "&Move all captions", "&Reset crop offset"}));
    QCOMPARE(menuTexts(window.findChild<QMenu*>(QStringLiteral("menu_Settings"))),
             (QStringList{"&Conversion Settings", "&Swap Cr/Cb", "&Fix invisible frames", "&Verbose Output"}));
    QCOMPARE(menuTexts(window.findChild<QMenu*>(QStringLiteral("menu_About"))), (QStringList{"&Help", "About &Qt"}));
    // The search is recursive, so it reaches the recent-files submenu as well as the four menus of
    // the bar.
    for (QMenu* menu : window.findChildren<QMenu*>()) {
        for (QAction* action : menu->actions())
            QVERIFY2(!action->isSeparator(), qPrintable(menu->objectName()));
    }
}

// The boxes as they are before the first show. An index of -1 goes with an empty list: the
// threshold boxes get their 256 entries during set-up, and the language and number boxes have
// nothing to offer without a file.
void TestShellWindow::comboBoxes_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("labelText");
    QTest::addColumn<QString>("combo");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("current");
    QTest::newRow("language") << "subtitleLanguageLabel" << "Subtitle Language" << "subtitleLanguageComboBox"
                              << "Select language in IDX file" << false << QStringList() << -1;
    QTest::newRow("number") << "subtitleNumberLabel" << "Subtitle" << "subtitleNumberComboBox"
                            << "Set subtitle number" << true << QStringList() << -1;
    QTest::newRow("alpha") << "alphaThresholdLabel" << "Alpha Threshold" << "alphaThresholdComboBox"
                           << "Set alpha threshold" << true << QStringList() << -1;
    QTest::newRow("med/low") << "medLowThresholdLabel" << "Med/Low Threshold" << "medLowThresholdComboBox"
                             << "Set low/medium luminance threshold" << true << QStringList() << -1;
    QTest::newRow("hi/med") << "hiMedThresholdLabel" << "Hi/Med Threshold" << "hiMedThresholdComboBox"
                            << "Set medium/high luminance threshold" << true << QStringList() << -1;
    // The expected items are the program's own outputModeNames, so a format added there needs no
    // change here. The first format is the one selected.
    QTest::newRow("output") << "outputFormatLabel" << "Output Format" << "outputFormatComboBox"
                            << "Select export format" << false << outputModeNames << 0;
    // Index 1 selects "create new", not the first entry, so a reordered list would change the
    // default without any error.
    QTest::newRow("palette") << "paletteLabel" << "Palette" << "paletteComboBox" << "Select palette mode" << false
                             << QStringList{"keep existing", "create new", "dithered"} << 1;
    QTest::newRow("filter") << "filterLabel" << "Filter" << "filterComboBox" << "Select filter for scaling" << false
                            << QStringList{"Bilinear", "Triangle", "Bicubic", "Bell", "Bicubic-Spline", "Hermite",
                                           "Lanczos3", "Mitchell"}
                            << 0;
}

void TestShellWindow::comboBoxes()
{
    QFETCH(QString, label);
    QFETCH(QString, labelText);
    QFETCH(QString, combo);
    QFETCH(QString, toolTip);
    QFETCH(bool, editable);
    QFETCH(QStringList, items);
    QFETCH(int, current);
    Tindrel window;
    auto* labelWidget = window.findChild<QLabel*>(label);
    QVERIFY(labelWidget);
    QCOMPARE(labelWidget->text(), labelText);
    auto* box = window.findChild<QComboBox*>(combo);
    QVERIFY(box);
    // The boxes stay disabled until enableFileControls(true) is called, which recentFilesMenu
    // checks on the filter box.
    QVERIFY(!box->isEnabled());
    QCOMPARE(box->toolTip(), toolTip);
    QCOMPARE(box->isEditable(), editable);
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    QCOMPARE(texts, items);
    QCOMPARE(box->currentIndex(), current);
}

// Checks the form by object name. The names matter beyond this test, since the other tests find
// their widgets through the same findChild calls.
void TestShellWindow::centralWidget()
{
    Tindrel window;
    QCOMPARE(window.objectName(), QStringLiteral("Tindrel"));
    QCOMPARE(window.size(), QSize(738, 562));
    QVERIFY(window.acceptDrops());
    QVERIFY(!window.windowIcon().isNull());
    QWidget* central = window.findChild<QWidget*>(QStringLiteral("centralWidget"));
    // The window accepts drops itself. A child that accepted them would get the drop event first,
    // so the central widget, and the console further down, must refuse them.
    QVERIFY(central && !central->acceptDrops());
    auto* layout = qobject_cast<QVBoxLayout*>(central->layout());
    QVERIFY(layout);
    QCOMPARE(layout->objectName(), QStringLiteral("verticalLayout"));
    QCOMPARE(layout->count(), 6);
    const QStringList rows = {"topFrame", "frame_3", "sourceScrollArea", "frame_5", "targetScrollArea", "bottomFrame"};
    // Rows with stretch 0 get no share of spare height while the others can grow. The three rows
    // with 6 share it evenly: of 180 spare pixels, the source view, the target view and the bottom
    // row get 60 each.
    const int stretches[] = {0, 0, 6, 0, 6, 6};
    for (int i = 0; i < rows.size(); ++i) {
        QCOMPARE(layout->itemAt(i)->widget()->objectName(), rows[i]);
        QCOMPARE(layout->stretch(i), stretches[i]);
    }
    QCOMPARE(window.findChild<QWidget*>("frame_3")->minimumHeight(), 20);
    QCOMPARE(window.findChild<QWidget*>("frame_5")->minimumHeight(), 20);
    QVERIFY(window.findChild<QLabel*>("sourceInfoLabel")->text().isEmpty());
    QVERIFY(window.findChild<QLabel*>("targetInfoLabel")->text().isEmpty());
    auto* source = window.findChild<ZoomableImageArea*>("sourceImage");
    auto* target = window.findChild<ZoomableImageArea*>("targetImage");
    QVERIFY(source && target);
    QVERIFY(source->isAncestorOf(source) && window.findChild<QScrollArea*>("sourceScrollArea")->isAncestorOf(source));
    QVERIFY(window.findChild<QScrollArea*>("targetScrollArea")->isAncestorOf(target));
    // With a resizable widget the scroll area enlarges the view to fill its viewport, so a small
    // picture does not leave the view smaller than the area around it.
    QVERIFY(window.findChild<QScrollArea*>("sourceScrollArea")->widgetResizable());
    QVERIFY(!source->hasScaledContents());
    auto* console = window.findChild<QPlainTextEdit*>("consoleOutput");
    QVERIFY(console);
    QVERIFY(console->isReadOnly());
    // Without focus the console cannot take key presses away from the controls, even though its
    // text changes while the program works.
    QCOMPARE(console->focusPolicy(), Qt::NoFocus);
    QVERIFY(!console->acceptDrops());
    QVERIFY(!console->isUndoRedoEnabled());
    QVERIFY(console->toPlainText().isEmpty());
    auto* pane = window.findChild<EditPane*>("subtitleImage");
    QVERIFY(pane && pane->fitScreenAspect);
    auto* bottom = qobject_cast<QHBoxLayout*>(window.findChild<QWidget*>("bottomFrame")->layout());
    // Spare width in the bottom row is split 10 to 4: of 140 extra pixels the first widget gets
    // 100 and the second 40.
    QCOMPARE(bottom->stretch(0), 10);
    QCOMPARE(bottom->stretch(1), 4);
    QCOMPARE(window.findChild<QComboBox*>("subtitleNumberComboBox")->maxVisibleItems(), 8);
    QCOMPARE(window.findChild<QComboBox*>("filterComboBox")->maxVisibleItems(), 8);
}

// Reads the window's members directly to fix what exists before set-up. The pointers checked first
// must be null here, because the processor, the settings and the progress dialog are made by later
// steps.
void TestShellWindow::stateAfterConstruction()
{
    Tindrel window;
    // The title has no version yet; setUpRunsOnceOverTwoShows sees it change to programNameVersion
    // with the first show.
    QCOMPARE(window.windowTitle(), QStringLiteral("Tindrel++"));
    QVERIFY(!window.subtitleProcessor);
    QVERIFY(!window.settings);
    QVERIFY(!window.progressDialog);
    QVERIFY(!window.commandLineOptions);
    // The validator for the caption number is absent at this point, while the threshold validators
    // checked below exist from the start.
    QVERIFY(!window.subtitleNumberValidator);
    QVERIFY(window.loadPath.isEmpty() && window.colorPath.isEmpty());
    QVERIFY(window.loadedFileName.isEmpty() && window.loadedFolder.isEmpty());
    QCOMPARE(window.currentCaption, 0);
    QCOMPARE(window.alphaThresholdValidator->bottom(), 0);
    QCOMPARE(window.alphaThresholdValidator->top(), 255);
    // The window is the validator's parent, so Qt deletes it together with the window.
    QCOMPARE(window.hiMedThresholdValidator->parent(), &window);
    QCOMPARE(window.fileDialogFilter, QStringLiteral("All Files (*.*);;Subtitle Files (*.idx *.ifo *.sub *.sup *.xml)"));
    QCOMPARE(window.ifoFileFilter, QStringLiteral("IFO File (*.ifo)"));
    QCOMPARE(window.subtitleFileFilter, QStringLiteral("Subtitle Files (*.idx *.ifo *.sub *.sup *.xml)"));
    // -1 lies outside the 0 to 255 that the alpha validator accepts, so an unset value cannot be
    // mistaken for a threshold. For the language it is no valid list index either.
    QCOMPARE(window.commandLineMedLowThreshold, -1);
    QCOMPARE(window.commandLineHiMedThreshold, -1);
    QCOMPARE(window.commandLineAlphaThreshold, -1);
    QCOMPARE(window.commandLineLanguageIndex, -1);
    QVERIFY(!window.fileFromCommandLine);
    QVERIFY(!window.commandLineThresholdsGiven && !window.commandLineAlphaGiven);
    QVERIFY(!window.commandLineLanguageGiven && !window.commandLinePaletteGiven);
}

// The first show makes the processor, the progress dialog, the banner and the threshold lists. The
// test keeps the pointers and the text from then, sends the window through more shows and expects
// the same objects and the same log.
void TestShellWindow::setUpRunsOnceOverTwoShows()
{
    QTemporaryDir folder;
    Tindrel window;
    window.openSettingsFile(folder.path());
    window.show();
    QVERIFY(window.subtitleProcessor);
    QCOMPARE(window.windowTitle(), programNameVersion);
    // Kept as it is after the first show; a second set-up would append another banner and make the
    // later comparison fail.
    const QString banner = window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText();
    QVERIFY(banner.startsWith(programNameVersion + " - a converter from Blu-Ray/HD-DVD SUP to DVD SUB/IDX and more\n"
                              + creditsLine + "\n"));
    QVERIFY(banner.endsWith("\n\n"));
    // One entry for each value from 0 to 255, so the index in a threshold box is the threshold
    // itself. The indexes 80, 160 and 210 below are therefore the default thresholds.
    QCOMPARE(window.findChild<QComboBox*>("alphaThresholdComboBox")->count(), 256);
    QCOMPARE(window.findChild<QComboBox*>("alphaThresholdComboBox")->currentIndex(), 80);
    QCOMPARE(window.findChild<QComboBox*>("medLowThresholdComboBox")->currentIndex(), 160);
    QCOMPARE(window.findChild<QComboBox*>("hiMedThresholdComboBox")->currentIndex(), 210);
    QCOMPARE(window.findChild<QComboBox*>("alphaThresholdComboBox")->validator(), window.alphaThresholdValidator);
    QVERIFY(!window.findChild<QMenu*>("menu_Recent_Files")->isEnabled());
    SubtitleProcessor* processor = window.subtitleProcessor;
    ProgressDialog* dialog = window.progressDialog;
    QVERIFY(dialog && dialog->parent() == &window && !dialog->isVisible());
    QCOMPARE(window.findChildren<ProgressDialog*>().size(), 1);

    // Minimizing, restoring, hiding and showing again give the window several occasions to run its
    // set-up a second time.
    window.showMinimized();
    window.showNormal();
    window.hide();
    window.show();
    QCOMPARE(window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText(), banner);
    QCOMPARE(window.subtitleProcessor, processor);
    QCOMPARE(window.progressDialog, dialog);
    QCOMPARE(window.findChildren<ProgressDialog*>().size(), 1);
    QCOMPARE(window.findChild<QComboBox*>("alphaThresholdComboBox")->count(), 256);

    // Each command reaches its slot once: one toggle flips the flag once, the log gets one line per text.
    window.findChild<QAction*>("action_Verbose_Output")->toggle();
    // A toggle connected twice would flip the flag on and off again and leave it false, so this
    // also catches a doubled connection.
    QVERIFY(processor->verbatim);
    processor->printX("one line\n");
    // The text ends with the banner's blank line followed by one copy of the new line. Printed
    // twice it would end in "one line\none line\n", and the comparison would fail.
    QVERIFY(window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText().endsWith("\n\none line\n"));
    // Stands in for a running task: the Cancel slot must reach the processor and clear the flag.
    processor->runFlag = true;
    window.progressDialog->on_cancelButton_pressed();
    QVERIFY(!processor->runFlag);
    // Every task makes the connections afresh; they never pile up.
    window.connectSubtitleProcessor();
    window.connectSubtitleProcessor();
    processor->printX("again\n");
    // After the two extra calls a connection that was added instead of replaced would print
    // "again" more than once, so the text could not end with "one line\nagain\n".
    QVERIFY(window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText().endsWith("\n\none line\nagain\n"));
    window.close();
}

void TestShellWindow::handedOverProcessorLogsToThePane()
{
    // As the command-line run leaves it: settings opened, a console processor with options applied, and
    // a file that has gone by the time the window shows.
    QTemporaryDir folder;
    Tindrel window;
    window.openSettingsFile(folder.path());
    // The processor is made without a parent but with the window's own settings object, so
    // openSettingsFile has to come first.
    auto* processor = new SubtitleProcessor(nullptr, window.settings, false);
    processor->alphaThreshold = 33;
    window.subtitleProcessor = processor;
    window.fileFromCommandLine = true;
    window.loadPath = folder.path() + "/gone.sup";
    // The answer is queued before show(), because the message box comes up during the show and
    // runs its own event loop. Without a waiting answer show() would not return.
    ModalScript script;
    script.answerMessage(QMessageBox::Ok);
    window.show();
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.calls.first().title, "File not found!");
    QCOMPARE(script.calls.first().text, "File '" + QDir::toNativeSeparators(window.loadPath) + "' does not exist\n");
    // Set-up keeps a processor that is already there. A new one would lose the options applied to
    // it, here the alpha threshold of 33.
    QCOMPARE(window.subtitleProcessor, processor);
    // The flag is cleared even though the file was missing, so the hand-over counts as done after
    // one attempt.
    QVERIFY(!window.fileFromCommandLine);
    // The box shows the value of the processor that was handed over, not the default index of 80.
    QCOMPARE(window.findChild<QComboBox*>("alphaThresholdComboBox")->currentIndex(), 33);
    processor->printX("from the core\n");
    QVERIFY(window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText().endsWith("from the core\n"));
    window.close();
}

// Two windows in turn on one settings file: the first switches the options on, the second must
// come up with the stored ones already checked. Swap Cr/Cb holds for its own window and is not
// stored.
void TestShellWindow::togglesStoreTheirKeys()
{
    QTemporaryDir folder;
    {
        Tindrel window;
        window.openSettingsFile(folder.path());
        window.show();
        // The actions start unchecked, so one trigger switches each of them on.
        window.findChild<QAction*>("action_Fix_invisible_frames")->trigger();
        window.findChild<QAction*>("action_Verbose_Output")->trigger();
        window.findChild<QAction*>("action_Swap_Cr_Cb")->trigger();
        QVERIFY(window.subtitleProcessor->fixZeroAlpha && window.subtitleProcessor->verbatim);
        QVERIFY(window.subtitleProcessor->swapCrCb);
        QCOMPARE(window.settings->value("fixZeroAlpha").toBool(), true);
        QCOMPARE(window.settings->value("verbatim").toBool(), true);
        // The missing key is what makes the second window come up with the swap unchecked.
        QVERIFY(!window.settings->contains("swapCrCb"));
        window.close();
    }
    // The first window has been closed and destroyed at the end of the block above, so its values
    // reach this one through the settings file and not through shared state.
    Tindrel window;
    window.openSettingsFile(folder.path());
    window.show();
    QVERIFY(window.findChild<QAction*>("action_Fix_invisible_frames")->isChecked());
    QVERIFY(window.findChild<QAction*>("action_Verbose_Output")->isChecked());
    QVERIFY(!window.findChild<QAction*>("action_Swap_Cr_Cb")->isChecked());
    window.close();
}

// Closing the window writes both paths, and opening the settings file reads them back, before any
// show. The paths name no existing files: they are stored and read without a check.
void TestShellWindow::closeStoresPaths()
{
    QTemporaryDir folder;
    Tindrel window;
    window.openSettingsFile(folder.path());
    window.show();
    window.loadPath = "/data/a/b.sup";
    window.colorPath = "/data/palettes/p.ini";
    window.close();
    QCOMPARE(readSetting(folder.path(), "loadPath"), QStringLiteral("/data/a/b.sup"));
    QCOMPARE(readSetting(folder.path(), "colorPath"), QStringLiteral("/data/palettes/p.ini"));

    Tindrel next;
    next.openSettingsFile(folder.path());
    QCOMPARE(next.loadPath, QStringLiteral("/data/a/b.sup"));
    QCOMPARE(next.colorPath, QStringLiteral("/data/palettes/p.ini"));
}

// The old file stores a Windows path without its colon, so "C/video/movie.sup" must become
// "C:/video/movie.sup", while a path that starts with a slash stays as it is. When both files
// exist the new one wins: "D/kept.sup" is not repaired, and the old file stays.
void TestShellWindow::settingsMigration_data()
{
    QTest::addColumn<bool>("oldFile");
    QTest::addColumn<bool>("newFile");
    QTest::addColumn<QString>("storedPath");
    QTest::addColumn<QString>("expectedPath");
    QTest::addColumn<bool>("oldRemains");
    QTest::newRow("neither file") << false << false << QString() << QString() << false;
    QTest::newRow("old Windows paths") << true << false << "C/video/movie.sup" << "C:/video/movie.sup" << false;
    QTest::newRow("old Linux paths") << true << false << "/video/movie.sup" << "/video/movie.sup" << false;
    QTest::newRow("both files") << true << true << "C/video/movie.sup" << "D/kept.sup" << true;
}

void TestShellWindow::settingsMigration()
{
    QFETCH(bool, oldFile);
    QFETCH(bool, newFile);
    QFETCH(QString, storedPath);
    QFETCH(QString, expectedPath);
    QFETCH(bool, oldRemains);
    QTemporaryDir folder;
    const QString oldPath = folder.path() + "/tindrep.ini";
    const QString newPath = folder.path() + "/tindrep++.ini";
    // The keys are chosen to show which ones are repaired. loadPath, recent_0 and myrecentfile are
    // expected to get the colon, so a key need not have the exact form of a list entry. colorPath
    // keeps "C/pal", and an empty value stays empty.
    if (oldFile)
        writeIni(oldPath, {{"loadPath", storedPath}, {"recent_0", storedPath}, {"myrecentfile", storedPath},
                           {"colorPath", "C/pal"}, {"emptyrecent", ""}});
    if (newFile)
        writeIni(newPath, {{"loadPath", "D/kept.sup"}, {"recent_0", "D/kept.sup"}});
    // The bytes are read before the window opens its settings, so that the comparison further down
    // shows whether the new file was rewritten. Without a new file the array stays empty and is
    // not used.
    const QByteArray newBefore = newFile ? [&] { QFile f(newPath); f.open(QIODevice::ReadOnly); return f.readAll(); }()
                                         : QByteArray();

    Tindrel window;
    window.openSettingsFile(folder.path());
    QVERIFY(window.settings);
    QCOMPARE(window.settings->fileName(), newPath);
    // After a migration the old file must be gone; otherwise it stays only in the row where a new
    // file was already there.
    QCOMPARE(QFile::exists(oldPath), oldRemains);
    QCOMPARE(window.loadPath, expectedPath);
    if (!storedPath.isEmpty()) {
        // The repair is written at once, not only at the next sync.
        QCOMPARE(readSetting(folder.path(), "recent_0"), expectedPath);
        // These keys were written to the old file alone, so they can be found in the new one only
        // after a migration.
        if (!newFile) {
            QCOMPARE(readSetting(folder.path(), "myrecentfile"), expectedPath);
            QCOMPARE(readSetting(folder.path(), "emptyrecent"), QString());
            QCOMPARE(readSetting(folder.path(), "colorPath"), QStringLiteral("C/pal"));
            QCOMPARE(window.colorPath, QStringLiteral("C/pal"));
        }
    }
    if (newFile) {
        QFile f(newPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compares bytes and not values: even a rewrite with the same content in another order or
        // layout would fail.
        QCOMPARE(f.readAll(), newBefore);
    }
    // A first start with no settings file at all must still give a window that can be shown, with
    // no colour path and no recent files.
    if (!oldFile && !newFile) {
        QVERIFY(window.colorPath.isEmpty());
        window.show();
        QVERIFY(!window.findChild<QMenu*>("menu_Recent_Files")->isEnabled());
        window.close();
    }
}

// A file from the command line keeps its place over the stored loadPath, but the stored colorPath
// must still be read. Skipping the whole file in that case would lose the palette folder.
void TestShellWindow::colorPathReadWithFileFromCommandLine()
{
    QTemporaryDir folder;
    writeIni(folder.path() + "/tindrep++.ini", {{"loadPath", "/stored/file.sup"}, {"colorPath", "/stored/pal.ini"}});
    Tindrel window;
    window.fileFromCommandLine = true;
    window.loadPath = "given.sup";
    window.openSettingsFile(folder.path());
    QCOMPARE(window.loadPath, QStringLiteral("given.sup"));
    QCOMPARE(window.colorPath, QStringLiteral("/stored/pal.ini"));
}

void TestShellWindow::unwritableSettingsWarnsOnce()
{
    // A folder in place of the file: no one, not even an administrator, can write it.
    QTemporaryDir folder;
    const QString path = folder.path() + "/tindrep++.ini";
    // openSettingsFile gets a folder that exists, but the name of its settings file is taken by a
    // directory, so QSettings can neither read nor write it.
    QVERIFY(QDir().mkdir(path));
    Tindrel window;
    window.openSettingsFile(folder.path());
    window.show();
    // The second show comes after set-up has run, and a warning tied to showing the window instead
    // of to set-up would be logged again here.
    window.hide();
    window.show();
    const QString log = window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText();
    QCOMPARE(log.count("WARNING: Settings file"), 1);
    QVERIFY(log.contains(path));
    window.close();
}

void TestShellWindow::unwritableFolderFallsBackToConfigFolder()
{
    // Test mode makes QStandardPaths return folders set aside for tests, so the removal below does
    // not touch the user's own settings. It must be on before the location is asked for, and it is
    // switched off again at the end for the tests that follow.
    QStandardPaths::setTestModeEnabled(true);
    const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // Removes what an earlier run may have left, so the file found at the end was written by this
    // one.
    QDir(configFolder).removeRecursively();
    Tindrel window;
    window.openSettingsFile(QStringLiteral("/nonexistent-folder-of-the-executable"));
    QCOMPARE(window.settings->fileName(), configFolder + "/tindrep++.ini");
    window.settings->setValue("loadPath", "/x.sup");
    // The write is forced out here so that status() reports on the real file; until a sync,
    // QSettings may hold the value in memory.
    window.settings->sync();
    QCOMPARE(window.settings->status(), QSettings::NoError);
    QVERIFY(QFile::exists(configFolder + "/tindrep++.ini"));
    // The fallback worked, so there is nothing to warn about, unlike in
    // unwritableSettingsWarnsOnce.
    QVERIFY(window.settingsWarning.isEmpty());
    QDir(configFolder).removeRecursively();
    QStandardPaths::setTestModeEnabled(false);
}

// An empty value means that the variable is not set. argc counts the program's own name, so 1 is a
// start without arguments. Only the first row, with arguments, no display of either kind and no
// chosen platform, expects "offscreen"; in the last one the user's "xcb" stays.
void TestShellWindow::headlessPlatform_data()
{
    QTest::addColumn<int>("argc");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QByteArray>("chosen");
    QTest::newRow("arguments, no display") << 2 << QByteArray() << QByteArray() << QByteArray() << QByteArray("offscreen");
    QTest::newRow("no arguments") << 1 << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("X display") << 3 << QByteArray(":0") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("Wayland display") << 2 << QByteArray() << QByteArray("wayland-0") << QByteArray() << QByteArray();
    QTest::newRow("platform chosen") << 2 << QByteArray() << QByteArray() << QByteArray("xcb") << QByteArray("xcb");
}

void TestShellWindow::headlessPlatform()
{
    QFETCH(int, argc);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, platform);
    QFETCH(QByteArray, chosen);
    const char* const names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // The function under test works on the environment of this very process, so the values are
    // saved first and put back afterwards.
    QByteArray saved[3];
    for (int i = 0; i < 3; ++i)
        saved[i] = qgetenv(names[i]);
    const QByteArray values[] = {display, wayland, platform};
    for (int i = 0; i < 3; ++i) {
        if (values[i].isEmpty())
            qunsetenv(names[i]);
        else
            qputenv(names[i], values[i]);
    }
    chooseHeadlessPlatform(argc);
    // The result is read before the environment is restored and compared after it. QCOMPARE leaves
    // the function when it fails, so a comparison at this point could leave the changed variables
    // behind for later tests.
    const QByteArray result = qgetenv("QT_QPA_PLATFORM");
    for (int i = 0; i < 3; ++i) {
        if (saved[i].isEmpty())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
    }
    QCOMPARE(result, chosen);
}

void TestShellWindow::recentFilesMenu()
{
    QTemporaryDir folder;
    const QString first = folder.path() + "/first.sup";
    const QString second = folder.path() + "/second.sup";
    // Neither file exists on disk, and both are listed all the same: whether a file is still there
    // is checked when its entry is chosen, as recentFileGoneAnsweredYesAndNo shows.
    writeIni(folder.path() + "/tindrep++.ini", {{"recent_0", first}, {"recent_1", second}});
    Tindrel window;
    window.openSettingsFile(folder.path());
    window.show();
    QMenu* recent = window.findChild<QMenu*>("menu_Recent_Files");
    QVERIFY(recent->isEnabled());
    QCOMPARE(menuTexts(recent), (QStringList{QDir::toNativeSeparators(first), QDir::toNativeSeparators(second)}));
    // The text shows the path with native separators, while the entry's data holds the path as it
    // was stored, which is the form to use for opening the file.
    QCOMPARE(recent->actions()[1]->data().toString(), second);

    // A rebuild replaces the entries, and an empty list disables the submenu but leaves its entries.
    window.updateRecentFilesMenu();
    QCOMPARE(recent->actions().size(), 2);
    window.subtitleProcessor->recentFiles.clear();
    window.updateRecentFilesMenu();
    QVERIFY(!recent->isEnabled());

    window.enableFileControls(true);
    // Enabling the file controls does not enable the submenu while the list is empty. With one
    // file in the list, the same call does so further down.
    QVERIFY(!recent->isEnabled());
    QVERIFY(!window.findChild<QAction*>("action_Save_Export")->isEnabled());
    QVERIFY(window.findChild<QAction*>("action_Close")->isEnabled());
    QVERIFY(window.findChild<QComboBox*>("filterComboBox")->isEnabled());
    window.subtitleProcessor->recentFiles = QStringList{first};
    window.enableFileControls(true);
    QVERIFY(recent->isEnabled());
    window.enableFileControls(false);
    QVERIFY(!recent->isEnabled());
    // During a task even Load is off, although it is enabled in a window without a file.
    QVERIFY(!window.findChild<QAction*>("action_Load")->isEnabled());
    window.close();
}

void TestShellWindow::recentFileGoneAnsweredYesAndNo()
{
    QTemporaryDir folder;
    const QString gone = folder.path() + "/gone.sup";
    const QString present = folder.path() + "/present.sup";
    QFile file(present);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // An empty file is enough, since the entry is kept or dropped by whether its file exists, and
    // this one is not opened by the test.
    file.close();
    writeIni(folder.path() + "/tindrep++.ini", {{"recent_0", gone}, {"recent_1", present}});
    Tindrel window;
    window.openSettingsFile(folder.path());
    window.show();
    QMenu* recent = window.findChild<QMenu*>("menu_Recent_Files");

    ModalScript script;
    // Queued before the trigger, because trigger() does not return until the message box has been
    // answered.
    script.answerMessage(QMessageBox::No);
    recent->actions()[0]->trigger();
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(script.calls.first().title, QStringLiteral("Error!"));
    QCOMPARE(script.calls.first().text, QStringLiteral("This file no longer exists. Remove from menu?"));
    // After No the entry stays in the menu and in the processor's list, so the same entry can be
    // triggered again below.
    QCOMPARE(recent->actions().size(), 2);
    QCOMPARE(window.subtitleProcessor->recentFiles.size(), 2);

    script.answerMessage(QMessageBox::Yes);
    recent->actions()[0]->trigger();
    QVERIFY2(script.done(), qPrintable(script.report()));
    QCOMPARE(menuTexts(recent), QStringList{QDir::toNativeSeparators(present)});
    QCOMPARE(window.subtitleProcessor->recentFiles, QStringList{present});
    // The list closes up after the removal: the remaining file moves from recent_1 to recent_0,
    // and no stale recent_1 is left that would bring a file back at the next start.
    QCOMPARE(readSetting(folder.path(), "recent_0"), present);
    QCOMPARE(readSetting(folder.path(), "recent_1"), QString());

    // Called directly, without an entry that sent it, the slot does nothing.
    window.onRecentItemClicked();
    QCOMPARE(recent->actions().size(), 1);
    window.close();
}

void TestShellWindow::progressDialog()
{
    QWidget parent;
    ProgressDialog dialog(&parent);
    QCOMPARE(dialog.objectName(), QStringLiteral("ProgressDialog"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Loading"));
    QVERIFY(dialog.isModal());
    // With CustomizeWindowHint Qt drops the default title-bar buttons, so the dialog has a title
    // but asks for no close button. A window manager may still send a close, which is tried
    // further down.
    QCOMPARE(dialog.windowFlags(), Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    auto* label = dialog.findChild<QLabel*>("label");
    auto* bar = dialog.findChild<QProgressBar*>("progressBar");
    auto* cancel = dialog.findChild<QPushButton*>("cancelButton");
    QVERIFY(label && bar && cancel);
    QCOMPARE(label->text(), QStringLiteral("Exporting SUB/IDX"));
    QCOMPARE(label->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    dialog.setText("Loading subtitle stream");
    // Set while the dialog is hidden, this 42 plays the part of the last task's value, which must
    // be gone when the dialog is shown next.
    dialog.setCurrentValue(42);
    QCOMPARE(label->text(), QStringLiteral("Loading subtitle stream"));
    QCOMPARE(bar->value(), 42);

    // Every task starts at 0, not at the last task's value.
    QSignalSpy cancelled(&dialog, &ProgressDialog::operationCancelled);
    dialog.setVisible(true);
    QCOMPARE(bar->value(), 0);
    dialog.setCurrentValue(30);
    // Showing a dialog that is already visible must not reset the bar, or a repeated call in the
    // middle of a task would throw its progress away.
    dialog.setVisible(true);
    QCOMPARE(bar->value(), 30);
    QTest::mousePress(cancel, Qt::LeftButton);
    // Cancel acts when the button is pressed, not when it is released. The release that follows
    // must not send the signal a second time.
    QCOMPARE(cancelled.size(), 1);
    QTest::mouseRelease(cancel, Qt::LeftButton);
    QCOMPARE(cancelled.size(), 1);
    // Only the end of the task hides the dialog: not Escape, not a close by the window manager, and
    // Enter meant for something else does not cancel the task.
    QVERIFY(!cancel->isDefault() && !cancel->autoDefault());
    cancel->setFocus();
    QTest::keyClick(&dialog, Qt::Key_Return);
    QTest::keyClick(cancel, Qt::Key_Enter);
    QCOMPARE(cancelled.size(), 1);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // close() returns false when the widget refuses the close event, so the dialog stays up, as it
    // does after Escape.
    QVERIFY(!dialog.close());
    QVERIFY(dialog.isVisible());
    dialog.setVisible(false);
    QVERIFY(!dialog.isVisible());
}

void TestShellWindow::zoomableImageArea()
{
    QWidget parent;
    parent.resize(100, 80);
    ZoomableImageArea view(&parent);
    view.resize(parent.size());
    parent.show();
    // Before the first click or picture the scale is 0. A left click raises it to 1 even without a
    // picture.
    QCOMPARE(view.zoomScale(), 0);
    QTest::mouseClick(&view, Qt::LeftButton);
    QCOMPARE(view.zoomScale(), 1);
    QImage image(10, 5, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    view.setImage(image);
    QCOMPARE(view.zoomScale(), 1);
    for (int i = 0; i < 9; ++i)
        QTest::mouseClick(&view, Qt::LeftButton);
    // Nine clicks from 1 would lead to 10, but the zoom stops at 8.
    QCOMPARE(view.zoomScale(), 8);
    // At zoom 8 the 10 x 5 picture needs 80 x 40 pixels, less than the 100 x 80 view. The pixmap
    // is then made as large as the view.
    QCOMPARE(view.pixmap(Qt::ReturnByValue).size(), QSize(qMax(80, 100), qMax(40, 80)));
    view.setImage(QImage());
    QCOMPARE(view.zoomScale(), 8);
    // Five middle and four right clicks. From 8 down to 1 takes seven steps, so neither button
    // alone would get there: both must zoom out, and the extra clicks must stop at 1.
    for (int i = 0; i < 9; ++i)
        QTest::mouseClick(&view, i % 2 ? Qt::RightButton : Qt::MiddleButton);
    QCOMPARE(view.zoomScale(), 1);

    // A full-screen caption stops at the zoom whose picture stays within 16384 pixels a side and 64
    // megapixels (zoom 8 would ask for 15360 x 8640).
    QImage screen(1920, 1080, QImage::Format_ARGB32);
    screen.fill(Qt::transparent);
    view.setImage(screen);
    for (int i = 0; i < 9; ++i)
        QTest::mouseClick(&view, Qt::LeftButton);
    // At zoom 5 the picture has 9600 x 5400 pixels, about 52 million. Zoom 6 would give 11520 x
    // 6480, about 75 million: within the limit for a side but over the one for the total.
    QCOMPARE(view.zoomScale(), 5);
    QCOMPARE(view.pixmap(Qt::ReturnByValue).size(), QSize(9600, 5400));
    // Here the side is the limit: 4 x 4000 is 16000, under 16384, while zoom 5 would need 20000.
    // The next picture needs just 5760 x 4608 at zoom 8, so it gets the full range.
    QCOMPARE(ZoomableImageArea::largestZoomFor(QImage(4000, 100, QImage::Format_Indexed8)), 4);
    QCOMPARE(ZoomableImageArea::largestZoomFor(QImage(720, 576, QImage::Format_Indexed8)), 8);

    // The view keeps pixels of its own: the core reuses the buffer of its images for the next caption.
    QVector<QRgb> buffer(4 * 4, qRgb(255, 255, 255));
    view.setImage(QImage(reinterpret_cast<uchar*>(buffer.data()), 4, 4, QImage::Format_RGB32));
    buffer.fill(qRgb(255, 0, 0));
    // Forces a new drawing from the stored picture. Had the view kept the caller's buffer, the
    // pixel would now be red.
    view.refresh();
    QCOMPARE(view.pixmap(Qt::ReturnByValue).toImage().pixel(0, 0), qRgb(255, 255, 255));
}

// The area is the largest 16:9 rectangle, centred in the widget. For 400 x 150 the width is 150 x
// 16 / 9, rounded to 267, and the left margin is half of the remaining 133, rounded to 67. For 320
// x 400 the height is 180, with 110 pixels above.
void TestShellWindow::editPaneArea_data()
{
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QRect>("area");
    QTest::newRow("wide") << QSize(400, 150) << QRect(67, 0, 267, 150);
    QTest::newRow("tall") << QSize(320, 400) << QRect(0, 110, 320, 180);
}

void TestShellWindow::editPaneArea()
{
    QFETCH(QSize, widget);
    QFETCH(QRect, area);
    EditPane pane(nullptr, true);
    pane.resize(widget);
    // grab() paints the widget into a pixmap without showing it, so the test can look at single
    // pixels.
    QImage shot = pane.grab().toImage();
    // The area's top bar is black, the widget outside it keeps its own background.
    const int bar = static_cast<int>(area.height() * 5.0 / 42.0 + 0.5);
    QCOMPARE(shot.pixelColor(area.x(), area.y()), QColor(Qt::black));
    // The bar takes 5/42 of the area's height: 18 rows of 150 or 21 of 180. This is its last row,
    // and the next one must already be the bright blue at the top of the gradient.
    QCOMPARE(shot.pixelColor(area.right(), area.y() + bar - 1), QColor(Qt::black));
    QVERIFY(shot.pixelColor(area.x() + 1, area.y() + bar).blue() > 200);
    QCOMPARE(shot.pixelColor(area.right(), area.bottom()), QColor(Qt::black));
    // The margin lies on one axis in each row, and the test keeps a pixel from being read at
    // coordinate -1 on the other.
    if (area.x() > 0)
        QVERIFY(shot.pixelColor(area.x() - 1, area.y()) != QColor(Qt::black));
    if (area.y() > 0)
        QVERIFY(shot.pixelColor(area.x(), area.y() - 1) != QColor(Qt::black));
    QVERIFY(pane.getSelection().isEmpty());
}

void TestShellWindow::editPaneCaption()
{
    // Screen 1920x1080 in a 192x108 area: one area pixel per ten screen pixels.
    EditPane pane(nullptr, true);
    pane.resize(192, 108);
    // Set before the offsets, because setOffsets uses it: the requested y of 20 lies in the top
    // crop and is moved down to 100.
    pane.cropOfsY = 100;
    pane.setOffsets(500, 20);
    QCOMPARE(pane.yOffset, 100);
    QImage image(2, 2, QImage::Format_ARGB32);
    // A transparent image leaves just the frame and the crop lines to be seen. Its 2 x 2 pixels
    // stand for a caption of 400 x 200 on the screen.
    image.fill(Qt::transparent);
    pane.setImage(image, 400, 200);
    QImage shot = pane.grab().toImage();
    // Green frame of 40 x 20 area pixels at (50, 10); red crop lines at rows 10 and 97.
    QCOMPARE(shot.pixelColor(50, 15), QColor(0, 255, 0));
    // The last column of the frame: 50 + 40 - 1. Its last row, checked next, is 10 + 20 - 1 = 29.
    QCOMPARE(shot.pixelColor(89, 15), QColor(0, 255, 0));
    QCOMPARE(shot.pixelColor(70, 29), QColor(0, 255, 0));
    QCOMPARE(shot.pixelColor(5, 10), QColor(255, 0, 0));
    // The bottom crop also takes 10 of the 108 rows, so its line lies in row 108 - 10 - 1 = 97.
    QCOMPARE(shot.pixelColor(5, 97), QColor(255, 0, 0));
    QCOMPARE(shot.pixelColor(5, 20).red(), 0);

    // A caption that would reach into the bottom crop is raised so it ends at screen height - crop.
    pane.yOffset = 1000;
    shot = pane.grab().toImage();
    // Painting limits the position by itself, since yOffset was set directly and not through
    // setOffsets. 780 on the screen is row 78 of the area, where the frame's top edge is expected.
    QCOMPARE(pane.displayedY, 1080 - 200 - 100);
    QCOMPARE(shot.pixelColor(70, 78), QColor(0, 255, 0));
    // The frame's bottom edge and the lower crop line both fall on row 97, and the red line has to
    // be the one on top.
    QCOMPARE(shot.pixelColor(70, 97), QColor(255, 0, 0));

    pane.excluded = true;
    // Without a crop there are no crop lines, so the red found in the corners belongs to the mark
    // for an excluded caption.
    pane.cropOfsY = 0;
    shot = pane.grab().toImage();
    QCOMPARE(shot.pixelColor(0, 0), QColor(255, 0, 0));
    QCOMPARE(shot.pixelColor(191, 0), QColor(255, 0, 0));
    QCOMPARE(shot.pixelColor(191, 107), QColor(255, 0, 0));
}

void TestShellWindow::editPaneSelection_data()
{
    // Caption at (500, 300), 400 x 200, screen pixels; pane without aspect fitting, one pixel per pixel.
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<bool>("reported");
    // Left, top, right and bottom, counted from the caption's own corner. For the first row, 550 -
    // 500 and 320 - 300 give 50 and 20, and 600 - 500 and 400 - 300 give 100 and 100. An empty
    // vector means that no selection is kept.
    QTest::addColumn<QVector<int>>("selection");
    QTest::newRow("inside") << QPoint(550, 320) << QPoint(600, 400) << true << QVector<int>{50, 20, 100, 100};
    QTest::newRow("fitted to the border") << QPoint(400, 200) << QPoint(600, 400) << true << QVector<int>{0, 0, 100, 100};
    // Fitted before it is reported: a selection the caption does not keep is reported invalid.
    QTest::newRow("entirely outside") << QPoint(10, 10) << QPoint(100, 100) << false << QVector<int>();
    QTest::newRow("backwards") << QPoint(600, 400) << QPoint(550, 450) << false << QVector<int>();
    // The release at y 300 is just on the caption's first row. The top is raised from 250 to that
    // row, so top and bottom are both 0, and a selection one row high still counts.
    QTest::newRow("bottom on the top row") << QPoint(550, 250) << QPoint(600, 300) << true << QVector<int>{50, 0, 100, 0};
    QTest::newRow("right on the left column") << QPoint(400, 320) << QPoint(500, 400) << true << QVector<int>{0, 20, 0, 100};
    // Released at x 499, one column before the caption begins, so nothing of it is selected. The
    // row above ends at 500 and is accepted.
    QTest::newRow("left of the caption") << QPoint(400, 320) << QPoint(499, 400) << false << QVector<int>();
    QTest::newRow("above the caption") << QPoint(550, 200) << QPoint(600, 299) << false << QVector<int>();
}

void TestShellWindow::editPaneSelection()
{
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(bool, reported);
    QFETCH(QVector<int>, selection);
    EditPane pane(nullptr, false);
    setUpSelection(pane, QSize(1920, 1080), QRect(500, 300, 400, 200));
    // The mouse handlers take their scales from the last paint, so the pane is painted once before
    // the drag. At 1920 x 1080 one widget pixel is one screen pixel.
    pane.grab();
    QSignalSpy performed(&pane, &EditPane::selectionPerformed);
    QSignalSpy clicked(&pane, &EditPane::onMouseClicked);
    QTest::mousePress(&pane, Qt::LeftButton, Qt::NoModifier, press);
    // Built by hand so that the event carries the held left button, as in a real drag.
    QMouseEvent move(QEvent::MouseMove, release, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&pane, &move);
    QTest::mouseRelease(&pane, Qt::LeftButton, Qt::NoModifier, release);
    QCOMPARE(performed.size(), 1);
    QCOMPARE(performed[0][0].toBool(), reported);
    // A drag with the left button must not count as a click as well; the right click at the end is
    // what sends onMouseClicked.
    QCOMPARE(clicked.size(), 0);
    pane.grab();
    // Read after another paint, so drawing the selection must neither change nor drop it. For a
    // rejected one the result is empty.
    QCOMPARE(pane.getSelection(), selection);

    QTest::mouseClick(&pane, Qt::RightButton);
    QCOMPARE(clicked.size(), 1);
}

void TestShellWindow::editPaneWithoutScreen()
{
    // The mouse handlers use the scales of the last paint: 1 before the first one, so a selection stays
    // in the pixels it was made in.
    EditPane pane(nullptr, false);
    setUpSelection(pane, QSize(400, 300), QRect(10, 10, 100, 100));
    QSignalSpy performed(&pane, &EditPane::selectionPerformed);
    QTest::mousePress(&pane, Qt::LeftButton, Qt::NoModifier, QPoint(20, 30));
    QTest::mouseRelease(&pane, Qt::LeftButton, Qt::NoModifier, QPoint(50, 60));
    QCOMPARE(performed.size(), 1);
    // The caption starts at (10, 10), so the press at (20, 30) gives 10 and 20 and the release at
    // (50, 60) gives 40 and 50. No move event is sent: press and release are enough.
    QCOMPARE(pane.getSelection(), (QVector<int>{10, 20, 40, 50}));

    // A screen of no size keeps the last usable scales.
    pane.screenWidth = 0;
    pane.screenHeight = 0;
    // A scale worked out from a width or height of 0 would be unusable, so this paint must leave
    // both at the 1 they had.
    pane.grab();
    QCOMPARE(pane.scaleX, 1.0);
    QCOMPARE(pane.scaleY, 1.0);
}

void TestShellWindow::uncaughtMessageIsLogged()
{
    // An event handler that throws like the core does; the application logs the text and goes on.
    class Thrower : public QObject
    {
    public:
        // Throws for the posted User events and passes the others on, so the ordinary events Qt
        // sends to the object behave as usual.
        bool event(QEvent* event) override
        {
            if (event->type() == QEvent::User)
                throw QStringLiteral("Index: 7 out of bounds.\n");
            return QObject::event(event);
        }
    };
    // The cast works because main() creates an Application; with a plain QApplication it would
    // give null.
    auto* application = qobject_cast<Application*>(QCoreApplication::instance());
    QVERIFY(application);
    Tindrel window;
    connect(application, &Application::uncaughtMessage, &window, &Tindrel::print);
    Thrower thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    // Two events, because the first exception must not stop the second from being delivered.
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    // Each text gets "ERROR: " in front and a line break after it. It already ends with one, hence
    // the blank line. The whole log can be compared because the window was not shown and has no
    // banner yet.
    QCOMPARE(window.findChild<QPlainTextEdit*>("consoleOutput")->toPlainText(),
             QStringLiteral("ERROR: Index: 7 out of bounds.\n\nERROR: Index: 7 out of bounds.\n\n"));
}

void TestShellWindow::resources()
{
    QImageReader reader(":/new/resources/tindrel.ico");
    QCOMPARE(reader.imageCount(), 8);
    QVector<QPair<int, int>> found;
    for (int i = 0; i < 8; ++i) {
        // Each image in the icon has to be selected before it is read, since an icon file holds
        // several independent pictures.
        QVERIFY(reader.jumpToImage(i));
        QImage image = reader.read();
        QVERIFY(!image.isNull());
        QCOMPARE(image.width(), image.height());
        found << qMakePair(image.width(), image.depth());
    }
    QCOMPARE(found.size(), 8);
    // Four sizes with two images each account for all eight. The result of count_if is a signed
    // count, and QCOMPARE wants the same type on both sides, hence the suffix on the expected
    // number.
    for (int size : {48, 32, 24, 16})
        QCOMPARE(std::count_if(found.begin(), found.end(), [size](const QPair<int, int>& p) { return p.first == size; }),
                 2L);

    QFile chapters(":/new/resources/help.ini");
    QVERIFY(chapters.open(QIODevice::ReadOnly));
    const QByteArray text = chapters.readAll();
    QCOMPARE(text.count("\r\n"), 14);
    // The same count as for the pairs above, so each line break in the file is a carriage return
    // with a line feed and none is a bare line feed.
    QCOMPARE(text.count('\n'), 14);
    // Trimming drops the last line break, which would otherwise give an empty line at the end that
    // fails the chapter check.
    const QList<QByteArray> lines = text.trimmed().split('\n');
    QFile manual(":/new/resources/help.htm");
    QVERIFY(manual.open(QIODevice::ReadOnly));
    const QByteArray html = manual.readAll();
    QVERIFY(html.startsWith("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\""));
    QVERIFY(!html.contains("<img"));
    for (int n = 0; n < lines.size(); ++n) {
        const QByteArray line = lines[n].trimmed();
        QVERIFY(line.startsWith("chapter_" + QByteArray::number(n) + "="));
        // The anchor lies between the equals sign and the first comma: "chapter_0=intro,Title"
        // would give "intro". The manual must have an anchor of that name, or the chapter would
        // lead nowhere.
        const QByteArray anchor = line.mid(line.indexOf('=') + 1).split(',').first();
        QVERIFY2(html.contains("name=\"" + anchor + "\""), anchor.constData());
    }
}

void TestShellWindow::handOverWithoutDisplay()
{
    QTemporaryDir folder;
    const QString source = folder.path() + "/in.sup";
    QFile file(source);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file has to exist but is no complete subtitle file; the expected error concerns the
    // display, not this content.
    file.write("PG");
    file.close();
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child would otherwise inherit the display or platform the tests run with. With all three
    // variables gone it has an argument but nowhere to show its window.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    program.setProcessEnvironment(environment);
    program.start(TINDREL_EXECUTABLE, {source});
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 1 shows that the program reported the problem and ended by itself,
    // instead of being aborted while looking for a display.
    QCOMPARE(program.exitCode(), 1);
    QVERIFY(program.readAllStandardError().contains("ERROR: No display to show the window on."));
}

// The program's own application object, so that its last-resort catch is under test as well.
int main(int argc, char** argv)
{
    // Must exist before any widget is made. It is also the object that uncaughtMessageIsLogged
    // finds through QCoreApplication::instance().
    Application application(argc, argv);
    TestShellWindow test;
    // Written out because Qt's QTEST_MAIN would create its own application object. The value
    // returned is 0 when all tests pass.
    return QTest::qExec(&test, argc, argv);
}
#include "test_shell_window.moc"
