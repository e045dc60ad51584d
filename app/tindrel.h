#ifndef TINDREL_APP_TINDREL_H
#define TINDREL_APP_TINDREL_H

#include <QMainWindow>
#include <QString>

#include "core/palette.h"

class CommandOptions;
class ProgressDialog;
class QIntValidator;
class QSettings;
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
    void connectSubtitleProcessor();
    void fillThresholdComboBoxes();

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

public slots:
    void changeWindowTitle(QString title);
    void init();
    void loadSettings();
    void showAboutQt();
    void onOperationCancelled();
    void print(QString text);
    void onRecentItemClicked();
    void swapCrCb_toggled(bool on);
    void fixInvisibleFrames_toggled(bool on);
    void verbatimOutput_toggled(bool on);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

#endif
