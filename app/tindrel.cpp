/*
 * Runs the main window from its first show to its close: it finds and opens the settings file,
 * fills the controls from the conversion core, connects the menus, and stores paths and options
 * again. The first showEvent drives the start in a fixed order, settings, then init, then a file
 * named on the command line, because the processor is built on the settings object and the
 * controls are filled from the processor. After that, settings, subtitleProcessor, loadPath and
 * currentCaption are the state the handlers share. Option handlers write straight into the
 * processor, and the window's paths go back to the settings in closeEvent.
 */
#include "app/tindrel.h"

#include "app/progressdialog.h"
#include "core/constants.h"
#include "core/substream.h"
#include "processor/settingsfile.h"
#include "processor/subtitleprocessor.h"
#include "widgets/modalcalls.h"
#include "ui_tindrel.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIntValidator>
#include <QMessageBox>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// Files of the old name were written without the colon of a drive letter ("C/video/a.sup"). Only such
// Windows paths get it back: a path from this platform ("/home/...") or an empty value stays as it is.
QString withDriveColon(const QString& path)
{
    // An absolute path such as "/home/a.sup" leaves here unchanged, so the line below sees a drive
    // letter in front.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return path;
    // For "C/video/a.sup" this joins "C", ":" and "/video/a.sup" to "C:/video/a.sup".
    return path.left(1) + QLatin1Char(':') + path.mid(1);
}

// The executable's folder when the settings file can be kept there, else the user's configuration folder.
QString settingsFolderFor(const QString& executableFolder)
{
    if (QFileInfo(executableFolder).isWritable())
        return executableFolder;
    const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // mkpath also makes missing parent folders and does no harm when the folder is already there.
    QDir().mkpath(configFolder);
    return configFolder;
}

}  // namespace

// Builds just the form and the validators. Settings, processor and progress dialog wait for later
// calls, so code that runs from here must not use them. The validators and other children with
// this window as parent are deleted by Qt and need no line in the destructor.
Tindrel::Tindrel(QWidget* parent)
    : QMainWindow(parent),
      ui(new Ui_Tindrel),
      alphaThresholdValidator(new QIntValidator(0, 255, this)),
      medLowThresholdValidator(new QIntValidator(0, 255, this)),
      hiMedThresholdValidator(new QIntValidator(0, 255, this)),
      fileDialogFilter(tr("All Files (*.*);;Subtitle Files (*.idx *.ifo *.sub *.sup *.xml)")),
      ifoFileFilter(tr("IFO File (*.ifo)")),
      subtitleFileFilter(tr("Subtitle Files (*.idx *.ifo *.sub *.sup *.xml)"))
{
    // The form ends by connecting the combo-box slots by name, after it has filled the combo boxes.
    ui->setupUi(this);
}

Tindrel::~Tindrel()
{
    // The processor refers to the settings object, so it goes first.
    delete subtitleProcessor;
    delete settings;
    // This frees the struct of pointers; the widgets it points to belong to the window and go with
    // it.
    delete ui;
}

// Qt sends this event again whenever the window is shown anew, so each step has its own guard. The
// settings may already be there from a command-line run, which is why they are tested apart from
// initDone.
void Tindrel::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!settings)
        loadSettings();
    if (!initDone) {
        init();
        initDone = true;
    }
    if (fileFromCommandLine && !loadPath.isEmpty()) {
        // Cleared before loading, so that another show event, for instance while the message box
        // is open, does not load the file or report it a second time.
        fileFromCommandLine = false;
        if (QFileInfo::exists(loadPath)) {
            loadSubtitleFile();
        } else {
            warningBox(this, tr("File not found!"),
                       tr("File '%1' does not exist\n").arg(QDir::toNativeSeparators(loadPath)));
        }
    }
}

void Tindrel::init()
{
    setWindowTitle(programNameVersion);

    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    ui->consoleOutput->setFont(font);

    print(programNameVersion + QStringLiteral(" - a converter from Blu-Ray/HD-DVD SUP to DVD SUB/IDX and more\n"));
    print(creditsLine + QStringLiteral("\n"));
    print(QStringLiteral("Questions and reports: see the project's discussion page on the web\n\n"));
    if (!settingsWarning.isEmpty())
        print(QStringLiteral("WARNING: %1\n").arg(settingsWarning));

    if (!subtitleProcessor)
        subtitleProcessor = new SubtitleProcessor(this, settings, true);
    else
        subtitleProcessor->parentWidget = this;  // a processor handed over by the command line logs here now

    updateRecentFilesMenu();
    fillThresholdComboBoxes();

    // The check marks are set before the toggled signals are connected below. The other way round,
    // showing the stored values would run the handlers, which write settings and may convert a
    // caption.
    ui->action_Verbose_Output->setChecked(subtitleProcessor->verbatim);
    ui->action_Fix_invisible_frames->setChecked(subtitleProcessor->fixZeroAlpha);
    ui->action_Swap_Cr_Cb->setChecked(subtitleProcessor->swapCrCb);

    connect(ui->action_Load, &QAction::triggered, this, &Tindrel::openFile);
    connect(ui->action_Save_Export, &QAction::triggered, this, &Tindrel::saveFile);
    connect(ui->action_Close, &QAction::triggered, this, &Tindrel::closeFile);
    connect(ui->action_Exit, &QAction::triggered, this, &Tindrel::close);
    connect(ui->action_Conversion_Settings, &QAction::triggered, this, &Tindrel::openConversionSettings);
    connect(ui->subtitleImage, &EditPane::onMouseClicked, this, &Tindrel::onEditPaneClicked);
    connect(ui->action_Edit_Frame, &QAction::triggered, this, &Tindrel::loadEditPane);
    connect(ui->action_Swap_Cr_Cb, &QAction::toggled, this, &Tindrel::swapCrCb_toggled);
    connect(ui->action_Verbose_Output, &QAction::toggled, this, &Tindrel::verbatimOutput_toggled);
    connect(ui->action_Fix_invisible_frames, &QAction::toggled, this, &Tindrel::fixInvisibleFrames_toggled);
    connect(ui->actionEdit_default_DVD_Palette, &QAction::triggered, this, &Tindrel::editDefaultDVDPalette_triggered);
    connect(ui->actionEdit_imported_DVD_Palette, &QAction::triggered, this, &Tindrel::editImportedDVDPalette_triggered);
    connect(ui->actionEdit_DVD_Frame_Palette, &QAction::triggered, this, &Tindrel::editDVDFramePalette_triggered);
    connect(ui->action_Move_all_captions, &QAction::triggered, this, &Tindrel::moveAllCaptions_triggered);
    connect(ui->action_Reset_crop_offset, &QAction::triggered, this, &Tindrel::resetCropOffset_triggered);
    connect(ui->actionAbout_Qt, &QAction::triggered, this, &Tindrel::showAboutQt);
    // About > Help (F1), where this platform's programs offer their manual.
    connect(ui->action_Help, &QAction::triggered, this, &Tindrel::loadHelpDialog);

    // Shortcuts of the window, not keys of its key handler: they come before the focused control, so a
    // combo box of the top row does not step its own value instead of the caption.
    const auto* previousCaption = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_PageUp), this);
    connect(previousCaption, &QShortcut::activated, this, [this] { stepCaption(-1); });
    const auto* nextCaption = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_PageDown), this);
    connect(nextCaption, &QShortcut::activated, this, [this] { stepCaption(1); });

    progressDialog = new ProgressDialog(this);
    // Once: a connection made before every task would run the slot once per task at one press.
    connect(progressDialog, &ProgressDialog::operationCancelled, this, &Tindrel::onOperationCancelled);
    connectSubtitleProcessor();
}

// Shows the processor's values in the combo boxes. Filling a box changes its current index, which
// would run the slots the form has connected by name, so the signals of all six boxes stay blocked
// until the values are in place.
void Tindrel::fillThresholdComboBoxes()
{
    QComboBox* const boxes[] = {ui->alphaThresholdComboBox, ui->medLowThresholdComboBox, ui->hiMedThresholdComboBox,
                                ui->outputFormatComboBox,   ui->filterComboBox,          ui->paletteComboBox};
    for (QComboBox* box : boxes)
        box->blockSignals(true);
    // Entries are added in order from 0 to 255, so an entry's index equals its value: a threshold
    // of 80 selects index 80, which reads "80".
    for (int value = 0; value <= 255; ++value) {
        const QString text = QString::number(value);
        ui->alphaThresholdComboBox->addItem(text);
        ui->medLowThresholdComboBox->addItem(text);
        ui->hiMedThresholdComboBox->addItem(text);
    }
    ui->alphaThresholdComboBox->setCurrentIndex(subtitleProcessor->alphaThreshold);
    // The thresholds are stored high first: element 1 is the boundary between medium and low,
    // element 0 the one between high and medium.
    ui->medLowThresholdComboBox->setCurrentIndex(subtitleProcessor->lumThresholds[1]);
    ui->hiMedThresholdComboBox->setCurrentIndex(subtitleProcessor->lumThresholds[0]);
    // The mode and filter numbers serve directly as indexes, so the entries of these three boxes
    // must keep the order of the values in the processor.
    ui->outputFormatComboBox->setCurrentIndex(subtitleProcessor->outputMode);
    ui->filterComboBox->setCurrentIndex(subtitleProcessor->filterIndex);
    ui->paletteComboBox->setCurrentIndex(subtitleProcessor->paletteMode);
    ui->alphaThresholdComboBox->setValidator(alphaThresholdValidator);
    ui->medLowThresholdComboBox->setValidator(medLowThresholdValidator);
    ui->hiMedThresholdComboBox->setValidator(hiMedThresholdValidator);
    for (QComboBox* box : boxes)
        box->blockSignals(false);
}

void Tindrel::resizeEvent(QResizeEvent* event)
{
    ui->sourceImage->refresh();
    ui->targetImage->refresh();
    QMainWindow::resizeEvent(event);
}

// Enabling is a request, not a promise: with an empty recent list that menu stays grey, and a
// stream of 0 frames leaves Save/Export off while Load comes on. The substream pointer is tested
// before its frame count because there may be no stream.
void Tindrel::enableFileControls(bool enable)
{
    ui->action_Load->setEnabled(enable);
    ui->menu_Recent_Files->setEnabled(enable && !subtitleProcessor->recentFiles.isEmpty());
    ui->action_Save_Export->setEnabled(enable && subtitleProcessor->substream
                                       && subtitleProcessor->substream->frameCount() > 0);
    ui->action_Close->setEnabled(enable);
    ui->action_Edit_Frame->setEnabled(enable);
    ui->action_Move_all_captions->setEnabled(enable);
    ui->subtitleNumberComboBox->setEnabled(enable);
    ui->outputFormatComboBox->setEnabled(enable);
    ui->filterComboBox->setEnabled(enable);
}

// Adds no line break, so callers end their lines with one. Leaving the cursor at the end scrolls
// the newest text into view.
void Tindrel::print(QString text)
{
    QTextCursor cursor = ui->consoleOutput->textCursor();
    cursor.insertText(text);
    cursor.movePosition(QTextCursor::End);
    ui->consoleOutput->setTextCursor(cursor);
    ui->consoleOutput->ensureCursorVisible();
}

void Tindrel::changeWindowTitle(QString title)
{
    setWindowTitle(title);
}

void Tindrel::showAboutQt()
{
    QMessageBox::aboutQt(this, tr("About Qt"));
}

// Stores the choice at once but converts nothing here, so the caption on display stays as it is
// until something else converts it.
void Tindrel::fixInvisibleFrames_toggled(bool on)
{
    subtitleProcessor->fixZeroAlpha = on;
    if (subtitleProcessor->settings)
        storeSetting(*subtitleProcessor->settings, QStringLiteral("fixZeroAlpha"), on);
}

void Tindrel::verbatimOutput_toggled(bool on)
{
    subtitleProcessor->verbatim = on;
    if (subtitleProcessor->settings)
        storeSetting(*subtitleProcessor->settings, QStringLiteral("verbatim"), on);
}

void Tindrel::swapCrCb_toggled(bool on)
{
    subtitleProcessor->swapCrCb = on;
    // Both images are redrawn, and only after a conversion that succeeded; with no captions loaded
    // just the option changes.
    if (subtitleProcessor->frameCount() > 0 && convertCurrentCaption()) {
        refreshSourceFrame(currentCaption);
        refreshTargetFrame(currentCaption);
    }
}

// Resolves a relative path against the current folder, so a stored path still holds when the next
// run starts elsewhere: "../a.sup" in "/home/x" becomes "/home/a.sup". An empty path stays empty.
QString Tindrel::absoluteCleanPath(const QString& path)
{
    return path.isEmpty() ? path : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void Tindrel::loadSettings()
{
    openSettingsFile(QCoreApplication::applicationDirPath());
}

void Tindrel::openSettingsFile(const QString& executableFolder)
{
    const QString folder = settingsFolderFor(executableFolder);
    const QString oldPath = folder + QLatin1Char('/') + oldSettingsFileName;
    const QString newPath = folder + QLatin1Char('/') + settingsFileName;
    // The rename fails when a file of the new name exists, so current settings are not overwritten
    // by old ones.
    const bool renamed = QFile::exists(oldPath) && QFile::rename(oldPath, newPath);

    settings = new SettingsFile(newPath);

    // Must happen once, in the run that renames the file: a second pass would turn "C:/video" into
    // "C::/video".
    if (renamed) {
        const QString loadPathKey = QStringLiteral("loadPath");
        if (settings->contains(loadPathKey))
            storeSetting(*settings, loadPathKey, withDriveColon(settings->value(loadPathKey).toString()));
        const QStringList keys = settings->allKeys();
        for (const QString& key : keys) {
            if (key.contains(QLatin1String("recent")))
                storeSetting(*settings, key, withDriveColon(settings->value(key).toString()));
        }
        writeSettings(*settings);
    }

    // Only the file to open can come from the command line; the palette folder is always the stored one.
    if (!fileFromCommandLine)
        loadPath = settings->value(QStringLiteral("loadPath")).toString();
    colorPath = settings->value(QStringLiteral("colorPath")).toString();

    // The warning is kept in a member because the log pane is not set up yet; init prints it
    // later.
    if (!settings->isWritable()) {
        settingsWarning = tr("Settings file '%1' cannot be written; changed settings last only until the program ends.")
                              .arg(QDir::toNativeSeparators(newPath));
        // A command-line run has no log pane: it reports on standard error at once.
        if (commandLineOptions) {
            QTextStream(stderr) << QStringLiteral("WARNING: %1\n").arg(settingsWarning);
            // Emptied so that init does not repeat the warning if the window opens after the
            // command-line run.
            settingsWarning.clear();
        }
    }
}

// Relies on the settings and the processor, which exist once the window has been shown.
void Tindrel::closeEvent(QCloseEvent* event)
{
    storeSetting(*settings, QStringLiteral("loadPath"), absoluteCleanPath(loadPath));
    storeSetting(*settings, QStringLiteral("colorPath"), colorPath);
    subtitleProcessor->storeSettings();
    QMainWindow::closeEvent(event);
}

// Rebuilds the menu from the processor's list. It is disabled first, so an empty list leaves it
// grey. Clearing deletes the old entries along with their connections.
void Tindrel::updateRecentFilesMenu()
{
    ui->menu_Recent_Files->setEnabled(false);
    if (subtitleProcessor->recentFiles.isEmpty())
        return;
    ui->menu_Recent_Files->clear();
    for (const QString& path : subtitleProcessor->recentFiles) {
        QAction* entry = ui->menu_Recent_Files->addAction(QDir::toNativeSeparators(path));
        // The label has the platform's separators, so the path as stored travels with the entry
        // for onRecentItemClicked to read back.
        entry->setData(path);
        connect(entry, &QAction::triggered, this, &Tindrel::onRecentItemClicked);
    }
    ui->menu_Recent_Files->setEnabled(true);
}

void Tindrel::onRecentItemClicked()
{
    // One slot serves all entries, so the sender tells which was clicked; it is null when the slot
    // is called directly.
    QAction* entry = qobject_cast<QAction*>(sender());
    if (!entry)
        return;
    const QString path = entry->data().toString();
    if (!QFileInfo::exists(path)) {
        const QMessageBox::StandardButton answer =
            warningBox(this, tr("Error!"), tr("This file no longer exists. Remove from menu?"),
                       QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            subtitleProcessor->removeRecentFile(path);
            ui->menu_Recent_Files->removeAction(entry);
            // Deleted later, not here, because this slot is still running inside the entry's own
            // triggered signal.
            entry->deleteLater();
        }
        return;
    }
    // loadSubtitleFile takes no argument and finds its file through loadPath.
    loadPath = path;
    closeFile();
    loadSubtitleFile();
}
