#ifndef TINDREL_APP_TINDREL_H
#define TINDREL_APP_TINDREL_H

#include <QColor>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>

#include "core/palette.h"

class CommandOptions;
class ProgressDialog;
class QIntValidator;
class QMouseEvent;
class QSettings;
class QThread;
class QTextStream;
class SubtitleProcessor;
class Ui_Tindrel;

// The main window, and the host of the command-line mode. The fields are public: the command-line run
// hands its file and option values over through them, and the window's roads share them.
class Tindrel : public QMainWindow
{
    Q_OBJECT

public:
    explicit Tindrel(QWidget* parent = nullptr);
    ~Tindrel() override;

    // Command-line mode (commandline.cpp). Ends the process itself, or returns false to hand over to the
    // window with the file to open and the option values stored in the fields below.
    bool execCommandLine(int argc, char** argv);
    void openConsoleStreams();
    void addCommandLineOptions();
    void printUsage(QTextStream& stream);
    void printWarningSummary(QTextStream& stream);
    // The processor's warning and error counts as one sentence, a null string when both are 0; resets both.
    QString warningSummaryText();

    void enableFileControls(bool enable);
    void updateRecentFilesMenu();
    void fillThresholdComboBoxes();

    // The worker-thread task pattern, for every task the window runs on a worker: the processor comes
    // back to this thread with its connections made afresh, prepare (may be empty) adds what the task
    // needs, then workerSlot runs on a new thread that ends once finishedSignal has been emitted. Returns
    // at once; the progress dialog keeps the window modal until the task has ended.
    using WorkerSlot = void (SubtitleProcessor::*)();
    using FinishedSignal = void (SubtitleProcessor::*)(QString);
    void runWorkerTask(WorkerSlot workerSlot, FinishedSignal finishedSignal,
                       const std::function<void()>& prepare = {});
    // True from the start of a worker task until its thread has ended.
    bool isTaskRunning() const { return !workerThread.isNull(); }
    void connectSubtitleProcessor();

    // Loading road: loads the file named by loadPath.
    void loadSubtitleFile();
    void resetViews();

    // Display of the current caption. convertCurrentCaption converts it for display; when that fails it
    // empties the views, puts the failure in the info lines, shows the error box and returns false.
    // showCurrentCaption converts it, shows it in both views and selects it in the caption list.
    bool convertCurrentCaption();
    void showCurrentCaption();
    void refreshSourceFrame(int index);
    void refreshTargetFrame(int index);
    // Empties both views and the caption pane; info goes into both info lines.
    void clearCaptionViews(const QString& info);
    void fillPaletteModeComboBox(bool dvdOutput);
    void enableDvdControls();
    // The error line in the log pane and the "Error!" box; the warnings summary box when anything was
    // counted.
    void showErrorBox(const QString& message);
    void showWarningsBox();

    // The settings file in the given folder, as loadSettings does it for the executable's folder.
    void openSettingsFile(const QString& executableFolder);

    Ui_Tindrel* ui;
    ProgressDialog* progressDialog = nullptr;
    QString loadPath;
    QString loadedFileName;
    QString loadedFolder;
    QString colorPath;
    SubtitleProcessor* subtitleProcessor = nullptr;
    int currentCaption = 0;
    QIntValidator* alphaThresholdValidator;
    QIntValidator* medLowThresholdValidator;
    QIntValidator* hiMedThresholdValidator;
    QIntValidator* subtitleNumberValidator = nullptr;
    CommandOptions* commandLineOptions = nullptr;
    QSettings* settings = nullptr;
    bool fileFromCommandLine = false;
    QString fileDialogFilter;
    QString ifoFileFilter;
    QString subtitleFileFilter;
    int commandLineMedLowThreshold = -1;
    int commandLineHiMedThreshold = -1;
    int commandLineAlphaThreshold = -1;
    int commandLineLanguageIndex = -1;
    Palette commandLinePalette;
    bool commandLineThresholdsGiven = false;
    bool commandLineAlphaGiven = false;
    bool commandLineLanguageGiven = false;
    bool commandLinePaletteGiven = false;

    // Set by openSettingsFile when the settings file cannot be written; the set-up logs it once.
    QString settingsWarning;
    bool initDone = false;
    // The read that runs is a re-read of the loaded VobSub in another language, not a fresh load.
    bool languageReread = false;
    // The thread of the running worker task; null between tasks.
    QPointer<QThread> workerThread;

public slots:
    // In the order of the window's slot table.
    void changeWindowTitle(QString title);
    void onLoadingSubtitleFileFinished(QString error);
    void onWritingSubtitleFileFinished(QString error);
    void onMoveAllFinished(QString error);
    void convertSup();
    void init();
    void loadSettings();
    void showAboutQt();
    void openFile();
    // File > Save/Export: the export dialog, the checks of the target files, then the export on a worker.
    void saveFile();
    void closeFile();
    void onOperationCancelled();
    void onAddLanguage(QString name);
    void print(QString text);
    void onRecentItemClicked();
    // A left click on the caption pane opens the caption edit dialog.
    void onEditPaneClicked(QMouseEvent* event);
    // Edit > Edit Frame: the caption edit dialog on the current caption; the window goes on with the
    // caption the dialog showed last.
    void loadEditPane();
    void loadHelpDialog();
    void swapCrCb_toggled(bool on);
    void fixInvisibleFrames_toggled(bool on);
    void verbatimOutput_toggled(bool on);
    // Edit > Edit default/imported DVD Palette: the palette editor on currentDvdPalette or
    // currentDvdStreamPalette; after Ok the window converts and shows the current caption again.
    void editDefaultDVDPalette_triggered();
    void editImportedDVDPalette_triggered();
    // Edit > Edit DVD Frame Palette: the frame palette dialog on the current caption, which is then
    // converted and shown again whatever the dialog's result.
    void editDVDFramePalette_triggered();
    void moveAllCaptions_triggered();
    void resetCropOffset_triggered();
    void on_subtitleLanguageComboBox_currentIndexChanged(int index);
    void on_subtitleNumberComboBox_currentIndexChanged(int index);
    // Settings > Conversion Settings: the conversion options dialog, then the target list rebuilt.
    void openConversionSettings();
    void on_paletteComboBox_currentIndexChanged(int index);
    void on_filterComboBox_currentIndexChanged(int index);
    void on_hiMedThresholdComboBox_currentIndexChanged(int index);
    void on_medLowThresholdComboBox_currentIndexChanged(int index);
    void on_alphaThresholdComboBox_currentIndexChanged(int index);
    void on_outputFormatComboBox_currentIndexChanged(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The palette and thresholds given on the command line; the luminance pair in the order the
    // luminance combo boxes keep.
    void applyCommandLineValues();
    // Ctrl+PageUp and Ctrl+PageDown: the caption step before or after the current one, through the
    // caption list; nothing without captions or past either end.
    void stepCaption(int step);
    // A luminance threshold moved, when needed, just past the other one of the pair (med/low below
    // med/hi, med/hi above med/low) and kept within 0..255; when no such value exists, previous stays.
    static int orderedMedLow(int wanted, int hiMed, int previous);
    static int orderedHiMed(int wanted, int medLow, int previous);
    // The palette editor on palette with the names and default colours; the colours after Ok (the palette
    // file path taken over), none after Cancel.
    QVector<QColor> runPaletteEditor(const QStringList& names, const Palette& palette, const Palette& defaults);
    // SUB/IDX and SUP/IFO; VobSub and DVD SUP/IFO.
    static bool isDvdOutput(int outputMode);
    static bool isDvdInput(int inputMode);
    // path made absolute from the current folder, without "." and ".." steps; empty stays empty.
    static QString absoluteCleanPath(const QString& path);
};

#endif
