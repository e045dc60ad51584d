#ifndef TINDREL_DIALOGS_MOVEDIALOG_H
#define TINDREL_DIALOGS_MOVEDIALOG_H

#include "processor/subtitleprocessor.h"

#include <QDialog>
#include <QImage>
#include <QPalette>

class QButtonGroup;
class QDoubleValidator;
class QIntValidator;
class QKeyEvent;
class QLineEdit;
class SubPicture;
class Ui_MoveDialog;

// "Move all captions": the move modes, offsets, inner-frame ratio and crop offset, previewed on a copy of
// one target caption. Nothing reaches the processor until "Move all", which stores the settings and
// accepts; the window then moves the captions.
class MoveDialog : public QDialog
{
    Q_OBJECT

public:
    MoveDialog(QWidget* parent, SubtitleProcessor* processor);
    ~MoveDialog() override;

    // Converts target caption index and shows it moved. When that fails the error is logged and shown,
    // and the dialog keeps the caption it showed; with none shown yet it closes.
    void setCurrentSubtitle(int index);
    int getCurrentIndex() const;
    double getScreenRatio() const;

    // Returns Rejected at once when no caption could be shown.
    int exec() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void on_previousButton_clicked();
    void on_nextButton_clicked();
    void on_cropBarsButton_clicked();
    void on_cancelButton_clicked();
    void on_moveAllButton_clicked();
    void on_aspectRatio1Button_clicked();
    void on_aspectRatio2Button_clicked();
    void on_aspectRatio3Button_clicked();
    void on_keepXPositionRadioButton_clicked();
    void on_moveFromXPositionRadioButton_clicked();
    void on_moveLeftRadioButton_clicked();
    void on_moveRightRadioButton_clicked();
    void on_moveToCenterRadioButton_clicked();
    void on_keepYPositionRadioButton_clicked();
    void on_moveFromYPositionRadioButton_clicked();
    void on_moveInsideBoundsRadioButton_clicked();
    void on_moveOutsideBoundsRadioButton_clicked();
    void on_xOffsetLineEdit_textChanged(const QString& text);
    void on_yOffsetLineEdit_textChanged(const QString& text);
    void on_aspectRatioLineEdit_textChanged(const QString& text);
    void on_cropOffsetYLineEdit_textChanged(const QString& text);
    void on_xOffsetLineEdit_editingFinished();
    void on_yOffsetLineEdit_editingFinished();
    void on_aspectRatioLineEdit_editingFinished();
    void on_cropOffsetYLineEdit_editingFinished();

private:
    // Valid values of an integer field, both ends included.
    struct Range
    {
        int low;
        int high;
    };

    void movePreview();
    void setRatio(double ratio);
    void setMoveModeX(SubtitleProcessor::MoveModeX mode);
    void setMoveModeY(SubtitleProcessor::MoveModeY mode);
    Range xOffsetRange() const;
    Range yOffsetRange() const;
    Range cropOffsetRange() const;
    // The rules shared by the three integer fields: colour and apply while typing; clamp, apply and
    // write back when editing finishes.
    void integerTextRule(QLineEdit* field, Range range, int& value);
    void integerEditingFinished(QLineEdit* field, Range range, int& value);
    void applyInteger(int& value, int newValue);
    void showInField(QLineEdit* field, int value);

    Ui_MoveDialog* ui;
    SubtitleProcessor* processor;
    SubPicture* workingCaption = nullptr;
    QButtonGroup* buttonGroupX;
    QButtonGroup* buttonGroupY;
    QImage previewImage;
    QIntValidator* xOffsetValidator;
    QIntValidator* yOffsetValidator;
    QIntValidator* cropOffsetYValidator;
    QDoubleValidator* aspectRatioValidator;
    SubtitleProcessor::MoveModeX moveModeX;
    SubtitleProcessor::MoveModeY moveModeY;
    int index = 0;
    int originalX = 0;
    int originalY = 0;
    int offsetX;
    int offsetY;
    int cropOfsY;
    double screenRatio;
    double screenRatio16x9 = 16.0 / 9.0;
    double cineBarFactor;
    QPalette errorPalette;
    QPalette okPalette;
};

#endif
