#ifndef TINDREL_DIALOGS_EDITDIALOG_H
#define TINDREL_DIALOGS_EDITDIALOG_H

#include <QDialog>
#include <QImage>
#include <QPalette>
#include <QString>

class QDoubleValidator;
class QIntValidator;
class QLineEdit;
class QRegExpValidator;
class SubPicture;
class SubtitleProcessor;
class Ui_EditDialog;

// Edits one target caption at a time: its times, position, forced and excluded flags and erase patches.
// Every edit goes to a working copy of the caption shown; the processor's target caption changes only
// when the dialog stores it (Ok, Save Changes and the two red store-and-move buttons).
class EditDialog : public QDialog
{
    Q_OBJECT

public:
    EditDialog(QWidget* parent, SubtitleProcessor* processor);
    ~EditDialog() override;

    // Shows target caption index; on failure the error is logged and shown, and the dialog stays on the
    // caption it showed (or, with none shown yet, closes at once when run).
    void setIndex(int index);
    // The caption shown last; before any caption could be shown, the one asked for.
    int getIndex() const;
    // Writes the working copy's times, offsets, flags and erase patches into the target caption.
    void store();
    void setEdited(bool edited);
    // Returns Rejected at once when no caption could be shown. No slot of its own: the slot table holds
    // only the dialog's commands.
    int exec() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void on_minButton_clicked();
    void on_maxButton_clicked();
    void on_centerButton_clicked();
    void on_topButton_clicked();
    void on_bottomButton_clicked();
    void on_addErasePatchButton_clicked();
    void on_undoErasePatchButton_clicked();
    void on_undoAllErasePatchesButton_clicked();
    void on_cancelButton_clicked();
    void on_saveButton_clicked();
    void on_okButton_clicked();
    void on_excludeCheckBox_toggled(bool checked);
    void on_forcedCaptionCheckBox_toggled(bool checked);
    void on_verticalSlider_valueChanged(int value);
    void on_horizontalSlider_valueChanged(int value);
    void on_startTimeLineEdit_textChanged(const QString& text);
    void on_endTimeLineEdit_textChanged(const QString& text);
    void on_durationLineEdit_textChanged(const QString& text);
    void on_xOffsetLineEdit_textChanged(const QString& text);
    void on_yOffsetLineEdit_textChanged(const QString& text);
    void on_startTimeLineEdit_editingFinished();
    void on_endTimeLineEdit_editingFinished();
    void on_durationLineEdit_editingFinished();
    void on_xOffsetLineEdit_editingFinished();
    void on_yOffsetLineEdit_editingFinished();
    void onSelectionPerformed(bool valid);
    void on_storePreviousButton_clicked();
    void on_storeNextButton_clicked();
    void on_previousButton_clicked();
    void on_nextButton_clicked();

private:
    // setIndex's work; true when the caption was loaded.
    bool loadCaption(int newIndex);
    // The editing-finished handler of the field.
    void finishEditing(QLineEdit* field);

    qint64 snap(qint64 ticks) const;
    // Whether a start or an end keeps start < end and stays clear of the neighbouring captions.
    bool isValidStart(qint64 start) const;
    bool isValidEnd(qint64 end) const;
    // A time typed into the Start or End Time field: taken while it is valid, else the error colour.
    void takeTypedTime(QLineEdit* field, const QString& text, bool isStart);
    // Takes a valid new end: end time, End Time field, Duration field, edited. False for an invalid one.
    bool applyEnd(qint64 end);
    // The duration typed in milliseconds as ticks; false for text that is no duration in the range.
    bool typedDuration(const QString& text, qint64* ticks) const;
    QString durationText() const;
    void showDuration();
    void showTime(QLineEdit* field, qint64 ticks, const QPalette& palette);

    int maxX() const;
    int minY() const;
    int maxY() const;
    int clampX(int x) const;
    int clampY(int y) const;
    // New offsets for the working copy and the pane; the sliders and fields follow separately.
    void moveCaption(int x, int y);
    void followHorizontalSlider();
    void followVerticalSlider();
    void showOffset(QLineEdit* field, int value);
    void placeVertically(int y);

    void showPatchedImage();
    void enableUndoButtons();

    Ui_EditDialog* ui;
    QImage image;
    SubtitleProcessor* processor;
    SubPicture* subPicture = nullptr;
    SubPicture* nextSubPicture = nullptr;
    SubPicture* previousSubPicture = nullptr;
    QDoubleValidator* durationValidator;
    QIntValidator* xOffsetValidator;
    QIntValidator* yOffsetValidator;
    QRegExpValidator* startTimeValidator;
    QRegExpValidator* endTimeValidator;
    QPalette errorPalette;
    QPalette warningPalette;
    QPalette okPalette;
    double frameRate;
    int frameTime;
    int index = 0;
    int previewWidth;
    int previewHeight;
    bool edited = false;
    bool ready = false;
};

#endif
