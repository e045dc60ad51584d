/*
 * Previews how a caption is moved and cropped, and hands the chosen settings to the processor.
 * setCurrentSubtitle converts a caption and keeps a copy as workingCaption; movePreview puts that
 * copy back to its original offsets and has the processor move it with the dialog's modes,
 * offsets, ratio and crop. The slots of fields and buttons change these members and go through
 * setRatio, which reruns the preview and repaints the pane. One setCurrentSubtitle call has to
 * succeed before exec, or exec returns Rejected. The processor's move settings are written only by
 * on_moveAllButton_clicked.
 */
#include "dialogs/movedialog.h"

#include "core/subpicture.h"
#include "widgets/inputfeedback.h"
#include "widgets/modalcalls.h"
#include "ui_movedialog.h"

#include <QButtonGroup>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLocale>

#include <climits>
#include <memory>

namespace {

const double maximumScreenRatio = 4.0;

// Text that is no number (an empty field, a lone sign) counts as 0; numbers beyond int stay beyond the range.
int integerIn(const QString& text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // 3000000000 becomes INT_MAX here, where a plain cast could wrap to a negative number that
    // passes as an offset.
    return ok ? int(qBound<qlonglong>(INT_MIN, value, INT_MAX)) : 0;
}

double numberIn(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

// Ratios are shown and compared as six significant digits: 7/3 reads 2.33333.
QString ratioText(double ratio)
{
    return QString::number(ratio, 'g', 6);
}

// The share of the height of a 16:9 screen that each of two equal bars takes around a wider
// picture. 16:9 itself gives 0, 7/3 gives (1 - 0.761905) / 2 = 0.119048, and the largest ratio, 4,
// gives 0.277778.
double barFactorFor(double ratio)
{
    return (1.0 - (16.0 / 9.0) / ratio) / 2.0;
}

int clamped(int value, int low, int high)
{
    // Raising first: a caption larger than its band keeps its low end.
    if (value < low)
        return low;
    return value > high ? high : value;
}

}  // namespace

MoveDialog::MoveDialog(QWidget* parent, SubtitleProcessor* processor)
    : QDialog(parent),
      ui(new Ui_MoveDialog),
      processor(processor),
      moveModeX(processor->moveModeX),
      moveModeY(processor->moveModeY),
      offsetX(processor->moveOffsetX),
      offsetY(processor->moveOffsetY),
      cropOfsY(processor->cropOfsY)
{
    // The processor keeps only the bar factor: the ratio is the one that gives it, so reopening the dialog
    // keeps a ratio chosen before.
    const double storedFactor = processor->cineBarFactor;
    // Written as a negation so that a factor that is not a number also ends up here, along with
    // zero and negative ones.
    if (!(storedFactor > 0.0)) {
        screenRatio = screenRatio16x9;
        cineBarFactor = 0.0;
    } else if (storedFactor >= 0.5 || screenRatio16x9 / (1.0 - 2.0 * storedFactor) > maximumScreenRatio) {
        // At 0.5 the divisor 1 - 2 * factor is zero and above it negative, so no ratio fits; the
        // widest one is taken, with the factor that belongs to it.
        screenRatio = maximumScreenRatio;
        cineBarFactor = barFactorFor(screenRatio);
    } else {
        // The inverse of barFactorFor: 0.119048 gives (16/9) / 0.761905 = 2.33333.
        screenRatio = screenRatio16x9 / (1.0 - 2.0 * storedFactor);
        cineBarFactor = storedFactor;
    }

    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);

    // Taken before a field can be marked as wrong; the text rules restore this palette once the
    // input is valid.
    okPalette = ui->aspectRatioLineEdit->palette();
    errorPalette = errorInputPalette();

    // The button ids are the mode values, which lets the stored mode find its radio button below.
    buttonGroupX = new QButtonGroup(this);
    buttonGroupX->addButton(ui->keepXPositionRadioButton, SubtitleProcessor::MoveXKeep);
    buttonGroupX->addButton(ui->moveFromXPositionRadioButton, SubtitleProcessor::MoveXOrigin);
    buttonGroupX->addButton(ui->moveLeftRadioButton, SubtitleProcessor::MoveXLeft);
    buttonGroupX->addButton(ui->moveRightRadioButton, SubtitleProcessor::MoveXRight);
    buttonGroupX->addButton(ui->moveToCenterRadioButton, SubtitleProcessor::MoveXCenter);
    buttonGroupY = new QButtonGroup(this);
    buttonGroupY->addButton(ui->keepYPositionRadioButton, SubtitleProcessor::MoveYKeep);
    buttonGroupY->addButton(ui->moveFromYPositionRadioButton, SubtitleProcessor::MoveYOrigin);
    buttonGroupY->addButton(ui->moveInsideBoundsRadioButton, SubtitleProcessor::MoveYInside);
    buttonGroupY->addButton(ui->moveOutsideBoundsRadioButton, SubtitleProcessor::MoveYOutside);

    // No ranges here: the validators only keep out what cannot become a number; the rules check ranges.
    xOffsetValidator = new QIntValidator(this);
    yOffsetValidator = new QIntValidator(this);
    cropOffsetYValidator = new QIntValidator(this);
    aspectRatioValidator = new QDoubleValidator(this);
    aspectRatioValidator->setLocale(QLocale::c());
    ui->xOffsetLineEdit->setValidator(xOffsetValidator);
    ui->yOffsetLineEdit->setValidator(yOffsetValidator);
    ui->cropOffsetYLineEdit->setValidator(cropOffsetYValidator);
    ui->aspectRatioLineEdit->setValidator(aspectRatioValidator);

    // A mode without a button gives null and leaves the group as it is. setChecked does not emit
    // clicked, so the mode slots do not run here.
    if (QAbstractButton* button = buttonGroupX->button(moveModeX))
        button->setChecked(true);
    if (QAbstractButton* button = buttonGroupY->button(moveModeY))
        button->setChecked(true);

    QLineEdit* const fields[] = {ui->aspectRatioLineEdit, ui->xOffsetLineEdit, ui->yOffsetLineEdit,
                                 ui->cropOffsetYLineEdit};
    for (QLineEdit* field : fields)
        field->blockSignals(true);
    ui->aspectRatioLineEdit->setText(ratioText(screenRatio));
    ui->xOffsetLineEdit->setText(QString::number(offsetX));
    ui->yOffsetLineEdit->setText(QString::number(offsetY));
    ui->cropOffsetYLineEdit->setText(QString::number(cropOfsY));
    for (QLineEdit* field : fields)
        field->blockSignals(false);
}

MoveDialog::~MoveDialog()
{
    delete workingCaption;
    delete ui;
}

void MoveDialog::setCurrentSubtitle(int newIndex)
{
    // Results are collected in locals and moved into the members only after every call has
    // succeeded, so index, caption and image still belong together after a failure.
    std::unique_ptr<SubPicture> caption;
    QImage image;
    try {
        processor->convertCaption(newIndex, newIndex + 1, processor->frameCount(), false);
        caption.reset(new SubPicture(*processor->targetSubPicture(newIndex)));
        image = processor->patchedTargetImage(caption.get());
    } catch (const QString& message) {
        // The caption shown stays, and so does its index, so stepping goes on from the caption on screen.
        processor->printError(message);
        warningBox(this, tr("Error!"), message);
        // With no earlier caption there is nothing to show or step from, so the dialog gives up.
        if (!workingCaption)
            reject();
        return;
    }

    index = newIndex;
    delete workingCaption;
    workingCaption = caption.release();
    previewImage = image;
    // These have to be read before movePreview shifts the caption, since each later preview starts
    // from them.
    originalX = workingCaption->xOffset();
    originalY = workingCaption->yOffset();
    ui->infoLabel->setText(tr("Frame %1 of %2").arg(index + 1).arg(processor->frameCount()));
    movePreview();

    EditPane* pane = ui->subtitleImage;
    pane->cropOfsY = cropOfsY;
    pane->setOffsets(workingCaption->xOffset(), workingCaption->yOffset());
    pane->screenWidth = workingCaption->screenWidth;
    pane->screenHeight = workingCaption->screenHeight;
    pane->setImage(previewImage, workingCaption->imageWidth(), workingCaption->imageHeight());
    pane->screenRatio = screenRatio;
    pane->excluded = workingCaption->excluded;
    pane->cineBarFactor = barFactorFor(screenRatio);
    pane->update();
}

int MoveDialog::getCurrentIndex() const
{
    return index;
}

double MoveDialog::getScreenRatio() const
{
    return screenRatio;
}

int MoveDialog::exec()
{
    // A reject() made before the dialog runs would not keep QDialog::exec from opening it, so a
    // missing caption is caught here.
    if (!workingCaption) {
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

void MoveDialog::movePreview()
{
    if (!workingCaption)
        return;
    // Going back to the original position first makes each run replace the previous move instead
    // of adding to it.
    workingCaption->setXOffset(originalX);
    workingCaption->setYOffset(originalY);
    // A caption that cannot move warns on every preview run; only "Move all" is to count it.
    const int errors = processor->errors;
    const int warnings = processor->warnings;
    processor->moveCaptionToBounds(workingCaption, index + 1, cineBarFactor, offsetX, offsetY, moveModeX, moveModeY,
                                   cropOfsY);
    processor->errors = errors;
    processor->warnings = warnings;
}

void MoveDialog::setRatio(double ratio)
{
    if (!workingCaption)
        return;
    // Comparing the six-digit texts leaves the field alone when the ratio is the current one, so
    // setRatio(screenRatio) works as a plain refresh.
    if (ratioText(ratio) != ratioText(screenRatio))
        ui->aspectRatioLineEdit->setText(ratioText(ratio));
    // Assigned after the field, whose change slot has just set the rounded ratio. For 7/3 that
    // slot stores 2.33333, and this line puts the full value back.
    screenRatio = ratio;
    cineBarFactor = barFactorFor(ratio);
    movePreview();

    EditPane* pane = ui->subtitleImage;
    pane->screenRatio = screenRatio;
    pane->cineBarFactor = barFactorFor(screenRatio);
    pane->cropOfsY = cropOfsY;
    pane->setOffsets(workingCaption->xOffset(), workingCaption->yOffset());
    pane->update();
}

// Needs a loaded caption. In MoveXOrigin the offset counts from the original position and may be
// negative: a caption 400 wide at x 100 on a 1920 screen gets -100 to 1420. In the other modes the
// range is 0 to 640.
MoveDialog::Range MoveDialog::xOffsetRange() const
{
    const int screenWidth = workingCaption->screenWidth;
    if (moveModeX == SubtitleProcessor::MoveXOrigin)
        return {-originalX, screenWidth - workingCaption->imageWidth() - originalX};
    return {0, screenWidth / 3};
}

// Needs a loaded caption. On a 1080 screen with a crop of 100, a caption 60 high at y 900 gets 100
// - 900 = -800 to 1080 - 100 - 60 - 900 = 20 in MoveYOrigin, and 0 to 360 otherwise.
MoveDialog::Range MoveDialog::yOffsetRange() const
{
    const int screenHeight = workingCaption->screenHeight;
    // From the original position the caption stays within the band the crop leaves, as X stays on the screen.
    if (moveModeY == SubtitleProcessor::MoveYOrigin)
        return {cropOfsY - originalY, screenHeight - cropOfsY - workingCaption->imageHeight() - originalY};
    return {0, screenHeight / 3};
}

MoveDialog::Range MoveDialog::cropOffsetRange() const
{
    return {0, workingCaption->screenHeight / 3};
}

// Runs on every change of the text. Input outside the range only colours the field and leaves the
// value alone, since a half-typed number may still become valid; integerEditingFinished does the
// clamping. The value parameter refers to a member, which applyInteger changes before it redraws.
void MoveDialog::integerTextRule(QLineEdit* field, Range range, int& value)
{
    const int typed = integerIn(field->text());
    if (typed < range.low || typed > range.high) {
        field->setPalette(errorPalette);
        return;
    }
    if (typed != value)
        applyInteger(value, typed);
    field->setPalette(okPalette);
}

void MoveDialog::integerEditingFinished(QLineEdit* field, Range range, int& value)
{
    const int typed = clamped(integerIn(field->text()), range.low, range.high);
    if (typed != value)
        applyInteger(value, typed);
    // Replacing the text runs the text rule again, which finds the value already set and clears
    // the error colour: 2000 in a range of 0 to 640 becomes 640 and looks normal again.
    showInField(field, value);
}

void MoveDialog::applyInteger(int& value, int newValue)
{
    value = newValue;
    setRatio(screenRatio);
}

void MoveDialog::showInField(QLineEdit* field, int value)
{
    // setText moves the cursor to the end and clears the undo history, so a field that already
    // shows the value is not touched.
    const QString text = QString::number(value);
    if (field->text() != text)
        field->setText(text);
}

void MoveDialog::on_xOffsetLineEdit_textChanged(const QString&)
{
    if (workingCaption)
        integerTextRule(ui->xOffsetLineEdit, xOffsetRange(), offsetX);
}

void MoveDialog::on_yOffsetLineEdit_textChanged(const QString&)
{
    if (workingCaption)
        integerTextRule(ui->yOffsetLineEdit, yOffsetRange(), offsetY);
}

void MoveDialog::on_cropOffsetYLineEdit_textChanged(const QString&)
{
    if (workingCaption)
        integerTextRule(ui->cropOffsetYLineEdit, cropOffsetRange(), cropOfsY);
}

void MoveDialog::on_xOffsetLineEdit_editingFinished()
{
    if (workingCaption)
        integerEditingFinished(ui->xOffsetLineEdit, xOffsetRange(), offsetX);
}

void MoveDialog::on_yOffsetLineEdit_editingFinished()
{
    if (workingCaption)
        integerEditingFinished(ui->yOffsetLineEdit, yOffsetRange(), offsetY);
}

void MoveDialog::on_cropOffsetYLineEdit_editingFinished()
{
    if (workingCaption)
        integerEditingFinished(ui->cropOffsetYLineEdit, cropOffsetRange(), cropOfsY);
}

void MoveDialog::on_aspectRatioLineEdit_textChanged(const QString& text)
{
    if (!workingCaption)
        return;
    const double typed = numberIn(text);
    if (typed < screenRatio16x9 || typed > maximumScreenRatio) {
        ui->aspectRatioLineEdit->setPalette(errorPalette);
        return;
    }
    if (ratioText(typed) != ratioText(screenRatio)) {
        // Set before the call so that setRatio sees no difference and does not rewrite the field
        // during typing; 2.40 would otherwise turn into 2.4 under the cursor.
        screenRatio = typed;
        setRatio(typed);
    }
    ui->aspectRatioLineEdit->setPalette(okPalette);
}

void MoveDialog::on_aspectRatioLineEdit_editingFinished()
{
    if (!workingCaption)
        return;
    // An empty field reads as 0 and ends at screenRatio16x9; 5 ends at 4.
    const double typed = qBound(screenRatio16x9, numberIn(ui->aspectRatioLineEdit->text()), maximumScreenRatio);
    if (typed != screenRatio) {
        screenRatio = typed;
        setRatio(typed);
    }
    // The new text runs the text slot, which sees the same six digits, keeps the unrounded ratio
    // and clears the error colour.
    const QString text = ratioText(screenRatio);
    if (ui->aspectRatioLineEdit->text() != text)
        ui->aspectRatioLineEdit->setText(text);
}

void MoveDialog::on_cropBarsButton_clicked()
{
    if (!workingCaption)
        return;
    // Adding 0.5 rounds to the nearest line: 1080 * 0.119048 = 128.57 gives 129. The factor is at
    // most 0.277778, below the third of the height that cropOffsetRange allows.
    cropOfsY = int(workingCaption->screenHeight * cineBarFactor + 0.5);
    ui->subtitleImage->cropOfsY = cropOfsY;
    setRatio(screenRatio);
    showInField(ui->cropOffsetYLineEdit, cropOfsY);
}

void MoveDialog::on_previousButton_clicked()
{
    if (index > 0)
        setCurrentSubtitle(index - 1);
}

void MoveDialog::on_nextButton_clicked()
{
    // If the conversion fails, index stays, so another click tries the same caption again.
    if (index < processor->frameCount() - 1)
        setCurrentSubtitle(index + 1);
}

void MoveDialog::on_cancelButton_clicked()
{
    reject();
}

void MoveDialog::on_moveAllButton_clicked()
{
    processor->cropOfsY = cropOfsY;
    processor->setMoveModeX(moveModeX);
    processor->setMoveModeY(moveModeY);
    processor->moveOffsetX = offsetX;
    // The ratio itself is not stored; the constructor works it out again from this factor.
    processor->cineBarFactor = cineBarFactor;
    processor->moveOffsetY = offsetY;
    accept();
}

void MoveDialog::on_aspectRatio1Button_clicked()
{
    setRatio(7.0 / 3.0);
}

void MoveDialog::on_aspectRatio2Button_clicked()
{
    setRatio(2.35);
}

void MoveDialog::on_aspectRatio3Button_clicked()
{
    setRatio(2.4);
}

void MoveDialog::setMoveModeX(SubtitleProcessor::MoveModeX mode)
{
    // The mode comes first because xOffsetRange depends on it: an offset of -100 from the original
    // position becomes 0 when MoveXLeft is chosen.
    moveModeX = mode;
    // The offset is clamped into the new mode's range before the preview moves with it.
    on_xOffsetLineEdit_editingFinished();
    // The call above redraws only if the offset had to change, so this one is needed for the new
    // mode to show with an unchanged offset.
    setRatio(screenRatio);
}

void MoveDialog::setMoveModeY(SubtitleProcessor::MoveModeY mode)
{
    moveModeY = mode;
    // As for X, the offset is brought into the range of the mode just set, and the refresh after
    // it covers an offset that already fits.
    on_yOffsetLineEdit_editingFinished();
    setRatio(screenRatio);
}

// The radio button slots listen to clicked, which comes from a user's click and not from the
// setChecked calls in the constructor.
void MoveDialog::on_keepXPositionRadioButton_clicked()
{
    setMoveModeX(SubtitleProcessor::MoveXKeep);
}

void MoveDialog::on_moveFromXPositionRadioButton_clicked()
{
    setMoveModeX(SubtitleProcessor::MoveXOrigin);
}

void MoveDialog::on_moveLeftRadioButton_clicked()
{
    setMoveModeX(SubtitleProcessor::MoveXLeft);
}

void MoveDialog::on_moveRightRadioButton_clicked()
{
    setMoveModeX(SubtitleProcessor::MoveXRight);
}

void MoveDialog::on_moveToCenterRadioButton_clicked()
{
    setMoveModeX(SubtitleProcessor::MoveXCenter);
}

void MoveDialog::on_keepYPositionRadioButton_clicked()
{
    setMoveModeY(SubtitleProcessor::MoveYKeep);
}

void MoveDialog::on_moveFromYPositionRadioButton_clicked()
{
    setMoveModeY(SubtitleProcessor::MoveYOrigin);
}

void MoveDialog::on_moveInsideBoundsRadioButton_clicked()
{
    setMoveModeY(SubtitleProcessor::MoveYInside);
}

void MoveDialog::on_moveOutsideBoundsRadioButton_clicked()
{
    setMoveModeY(SubtitleProcessor::MoveYOutside);
}

void MoveDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return in a field applies that field and keeps the dialog open; a line edit passes the key on
        // after its own editing-finished signal, so the rule may run twice and then finds nothing to do.
        if (ui->xOffsetLineEdit->hasFocus()) {
            on_xOffsetLineEdit_editingFinished();
            return;
        }
        if (ui->yOffsetLineEdit->hasFocus()) {
            on_yOffsetLineEdit_editingFinished();
            return;
        }
        if (ui->aspectRatioLineEdit->hasFocus()) {
            on_aspectRatioLineEdit_editingFinished();
            return;
        }
        if (ui->cropOffsetYLineEdit->hasFocus()) {
            on_cropOffsetYLineEdit_editingFinished();
            return;
        }
    }
    // Other keys, and Return outside the four fields, keep the QDialog behaviour: Escape rejects,
    // and Return presses the default button if there is one.
    QDialog::keyPressEvent(event);
}
