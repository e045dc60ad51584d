#ifndef TINDREL_APP_CONVERSIONDIALOG_H
#define TINDREL_APP_CONVERSIONDIALOG_H

#include "processor/subtitleprocessor.h"

#include <QDialog>
#include <QPalette>
#include <QString>

class QComboBox;
class QDoubleValidator;
class QLineEdit;
class QRegExpValidator;
class QSettings;
class QVariant;
class Ui_ConversionDialog;

// "Conversion Options": target resolution, frame rates, delay, minimum display time, free scaling and
// the forced-flag override. The dialog edits working copies of the processor's values and writes them
// back only on Ok; rebuilding the target captions is the caller's job. Store and Restore keep the same
// values as defaults in the settings file.
class ConversionDialog : public QDialog
{
    Q_OBJECT

public:
    // Neither processor nor settings is owned; the window passes the settings object it gave the processor.
    ConversionDialog(QWidget* parent, SubtitleProcessor* processor, QSettings* settings);
    ~ConversionDialog() override;

    // The move check box can only be changed while a move mode is set.
    void enableOptionMove(bool enabled);
    // Shows every working value in the controls without running their check handlers.
    void fillDialog();
    // Return in a frame-rate field.
    void commitSourceFramerate();
    void commitTargetFramerate();

public slots:
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_storeButton_clicked();
    void on_restoreButton_clicked();
    void on_resetButton_clicked();
    void on_convertResolutionCheckBox_toggled(bool checked);
    void on_applyMoveAllSettingsCheckBox_toggled(bool checked);
    void on_changeFrameRateCheckBox_toggled(bool checked);
    void on_scaleCheckBox_toggled(bool checked);
    void on_fixTooShortFramesCheckBox_toggled(bool checked);
    void on_resolutionComboBox_currentIndexChanged(int index);
    void on_forceFlagsComboBox_currentIndexChanged(int index);
    void on_sourceFramerateComboBox_currentIndexChanged(const QString& text);
    void on_targetFramerateComboBox_currentIndexChanged(const QString& text);
    void on_scaleXLineEdit_textChanged(const QString& text);
    void on_scaleYLineEdit_textChanged(const QString& text);
    void on_delayLineEdit_textChanged(const QString& text);
    void on_minTimeLineEdit_textChanged(const QString& text);
    void on_sourceFramerateComboBox_editTextChanged(const QString& text);
    void on_targetFramerateComboBox_editTextChanged(const QString& text);
    void on_scaleXLineEdit_editingFinished();
    void on_scaleYLineEdit_editingFinished();
    void on_delayLineEdit_editingFinished();
    void on_minTimeLineEdit_editingFinished();

protected:
    // Return and Enter commit the focused number or frame-rate field and keep the dialog open.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void checkTime(QLineEdit* field, int& value, bool negativeAllowed);
    void commitTime(QLineEdit* field, int& value, bool negativeAllowed);
    void checkScale(QLineEdit* field, double& factor);
    void commitScale(QLineEdit* field, double& factor);
    void selectFramerate(QComboBox* field, double fps, int precision);
    bool isAcceptable(QLineEdit* field) const;
    // Restore's reading of the stored defaults: a missing key gives fallback, the processor's value; a
    // refused value leaves the working value as it is and is logged.
    QVariant storedValue(const QString& key, const QVariant& fallback) const;
    void restoreFrameRate(const QString& key, double fallback, double& value);
    void restoreTicks(const QString& key, int fallback, bool negativeAllowed, int& value);
    void restoreScale(const QString& key, double fallback, double& factor);
    void reportRefusedDefault(const QString& key, const QString& used);
    void storeValue(const QString& key, const QVariant& value);

    Ui_ConversionDialog* ui;
    SubtitleProcessor* processor;
    QSettings* settings;
    QRegExpValidator* sourceFramerateValidator;
    QRegExpValidator* targetFramerateValidator;
    QDoubleValidator* scaleXValidator;
    QDoubleValidator* scaleYValidator;
    QDoubleValidator* delayValidator;
    QDoubleValidator* minTimeValidator;
    QPalette okPalette;
    QPalette errorPalette;
    QPalette warnPalette;

    SubtitleProcessor::Resolution resolution;
    bool convertResolution;
    int delayPTS;
    int minTimePTS;
    bool convertFPS;
    bool fixShortFrames;
    double fpsSrc;
    double fpsTrg;
    bool applyFreeScale;
    double freeScaleX = 1.0;
    double freeScaleY = 1.0;
    bool fpsSrcCertain;
    SubtitleProcessor::ForceAllMode forceAll;
    bool moveCaptions;
    bool enterPressed = false;
};

#endif
