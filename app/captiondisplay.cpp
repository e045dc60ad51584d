// The current caption in the window: its conversion for display, the two views and the caption pane,
// stepping through captions, the quick options of the top row, the error and warnings boxes, and the
// caption edit dialog opened on the current caption.

#include "app/tindrel.h"
#include "dialogs/editdialog.h"
#include "processor/subtitleprocessor.h"
#include "widgets/modalcalls.h"
#include "ui_tindrel.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>

bool Tindrel::isDvdOutput(int outputMode)
{
    return outputMode == SubtitleProcessor::OutputVobSub || outputMode == SubtitleProcessor::OutputSupIfo;
}

bool Tindrel::isDvdInput(int inputMode)
{
    return inputMode == SubtitleProcessor::InputVobSub || inputMode == SubtitleProcessor::InputSupDVD;
}

bool Tindrel::convertCurrentCaption()
{
    try {
        subtitleProcessor->convertCaption(currentCaption, currentCaption + 1, subtitleProcessor->frameCount(), false);
    } catch (const QString& message) {
        // The caption has no picture of its own: the views would go on showing the one converted before.
        clearCaptionViews(message);
        showErrorBox(message);
        return false;
    }
    return true;
}

void Tindrel::clearCaptionViews(const QString& info)
{
    ui->subtitleImage->setImage(QImage(), 1, 1);
    ui->sourceImage->setImage(QImage());
    ui->targetImage->setImage(QImage());
    ui->sourceInfoLabel->setText(info);
    ui->targetInfoLabel->setText(info);
}

void Tindrel::showCurrentCaption()
{
    if (!convertCurrentCaption())
        return;
    refreshSourceFrame(currentCaption);
    refreshTargetFrame(currentCaption);
    // With its signals live: when the index changes, the list's slot shows the caption once more.
    ui->subtitleNumberComboBox->setCurrentIndex(currentCaption);
}

void Tindrel::refreshSourceFrame(int index)
{
    ui->sourceImage->setImage(subtitleProcessor->sourceImage());
    ui->sourceInfoLabel->setText(subtitleProcessor->sourceCaptionInfo(index));
}

void Tindrel::refreshTargetFrame(int index)
{
    EditPane* pane = ui->subtitleImage;
    pane->screenWidth = subtitleProcessor->targetScreenWidth(index);
    pane->screenHeight = subtitleProcessor->targetScreenHeight(index);
    pane->cropOfsY = subtitleProcessor->cropOfsY;
    pane->setOffsets(subtitleProcessor->targetXOffset(index), subtitleProcessor->targetYOffset(index));
    // The processor's image lives on its own pixels only until the next conversion.
    const QImage image = subtitleProcessor->targetImage().copy();
    pane->setImage(image, subtitleProcessor->targetImageWidth(index), subtitleProcessor->targetImageHeight(index));
    pane->excluded = subtitleProcessor->isTargetExcluded(index);
    ui->targetImage->setImage(image);
    ui->targetInfoLabel->setText(subtitleProcessor->targetCaptionInfo(index));
}

void Tindrel::on_subtitleNumberComboBox_currentIndexChanged(int index)
{
    if (index < 0 || index >= subtitleProcessor->frameCount())
        return;
    currentCaption = index;
    if (!convertCurrentCaption())
        return;
    refreshSourceFrame(index);
    refreshTargetFrame(index);
}

void Tindrel::stepCaption(int step)
{
    if (!subtitleProcessor || subtitleProcessor->frameCount() <= 0)
        return;
    QComboBox* captions = ui->subtitleNumberComboBox;
    const int index = captions->currentIndex() + step;
    if (index >= 0 && index < subtitleProcessor->frameCount())
        captions->setCurrentIndex(index);
}

void Tindrel::keyPressEvent(QKeyEvent* event)
{
    const bool onlyControl = QGuiApplication::keyboardModifiers() == Qt::ControlModifier;
    if (onlyControl && event->key() == Qt::Key_C)
        ui->consoleOutput->copy();
    QMainWindow::keyPressEvent(event);
}

void Tindrel::on_outputFormatComboBox_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    subtitleProcessor->setOutputMode(SubtitleProcessor::OutputMode(index));
    if (subtitleProcessor->frameCount() <= 0)
        return;
    // Before the conversion: the top row shows what the new output uses, also when the caption fails.
    fillPaletteModeComboBox(isDvdOutput(index));
    if (convertCurrentCaption())
        refreshTargetFrame(currentCaption);
}

void Tindrel::on_paletteComboBox_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    subtitleProcessor->setPaletteMode(SubtitleProcessor::PaletteMode(index));
    if (subtitleProcessor->frameCount() > 0 && convertCurrentCaption())
        refreshTargetFrame(currentCaption);
}

void Tindrel::on_filterComboBox_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    subtitleProcessor->setScalingFilter(index);
    if (subtitleProcessor->frameCount() > 0 && convertCurrentCaption())
        refreshTargetFrame(currentCaption);
}

void Tindrel::on_alphaThresholdComboBox_currentIndexChanged(int index)
{
    if (index < 0 || index > 255)
        return;
    subtitleProcessor->alphaThreshold = index;
    if (subtitleProcessor->frameCount() > 0 && convertCurrentCaption())
        refreshTargetFrame(currentCaption);
}

void Tindrel::on_medLowThresholdComboBox_currentIndexChanged(int index)
{
    if (index < 0 || index > 255)
        return;
    QVector<int>& thresholds = subtitleProcessor->lumThresholds;
    const int value = orderedMedLow(index, thresholds[0], thresholds[1]);
    thresholds = {thresholds[0], value};
    const QSignalBlocker blocked(ui->medLowThresholdComboBox);
    if (subtitleProcessor->frameCount() > 0 && convertCurrentCaption())
        refreshTargetFrame(currentCaption);
    // A corrected choice is shown as the value in use.
    ui->medLowThresholdComboBox->setCurrentIndex(value);
}

void Tindrel::on_hiMedThresholdComboBox_currentIndexChanged(int index)
{
    if (index < 0 || index > 255)
        return;
    QVector<int>& thresholds = subtitleProcessor->lumThresholds;
    const int value = orderedHiMed(index, thresholds[1], thresholds[0]);
    thresholds = {value, thresholds[1]};
    const QSignalBlocker blocked(ui->hiMedThresholdComboBox);
    if (subtitleProcessor->frameCount() > 0 && convertCurrentCaption())
        refreshTargetFrame(currentCaption);
    ui->hiMedThresholdComboBox->setCurrentIndex(value);
}

int Tindrel::orderedMedLow(int wanted, int hiMed, int previous)
{
    const int value = qMin(qMin(wanted, hiMed - 1), 255);
    return value < 0 ? previous : value;
}

int Tindrel::orderedHiMed(int wanted, int medLow, int previous)
{
    const int value = qMax(qMax(wanted, medLow + 1), 0);
    return value > 255 ? previous : value;
}

void Tindrel::fillPaletteModeComboBox(bool dvdOutput)
{
    QComboBox* box = ui->paletteComboBox;
    const QSignalBlocker blocked(box);
    box->clear();
    box->addItem(QStringLiteral("keep existing"));
    box->addItem(QStringLiteral("create new"));
    if (!dvdOutput)
        box->addItem(QStringLiteral("dithered"));
    // The list shows the mode the conversion uses and leaves the user's choice alone: DVD output makes
    // new colours from any other source, and does not dither.
    const bool loaded = subtitleProcessor->frameCount() > 0;
    const bool dvdInput = loaded && isDvdInput(subtitleProcessor->inMode);
    int shown = subtitleProcessor->paletteMode;
    if (dvdOutput && (!dvdInput || shown == SubtitleProcessor::PaletteDither))
        shown = SubtitleProcessor::PaletteCreate;
    box->setCurrentIndex(shown);
    box->setEnabled(loaded && (!dvdOutput || dvdInput));
    enableDvdControls();
}

void Tindrel::enableDvdControls()
{
    // Without a stream (while a new one is read) nothing is converted, and the input mode is the last
    // stream's. The thresholds matter only for the reduction to the four DVD colours.
    const bool loaded = subtitleProcessor->frameCount() > 0;
    const bool dvdOutput = isDvdOutput(subtitleProcessor->outputMode);
    ui->alphaThresholdComboBox->setEnabled(loaded && dvdOutput);
    ui->hiMedThresholdComboBox->setEnabled(loaded && dvdOutput);
    ui->medLowThresholdComboBox->setEnabled(loaded && dvdOutput);
    const bool dvdInput = loaded && isDvdInput(subtitleProcessor->inMode);
    ui->actionEdit_imported_DVD_Palette->setEnabled(dvdInput);
    ui->actionEdit_DVD_Frame_Palette->setEnabled(dvdInput);
}

void Tindrel::resetCropOffset_triggered()
{
    subtitleProcessor->cropOfsY = 0;
    ui->subtitleImage->cropOfsY = 0;
    ui->subtitleImage->update();
}

void Tindrel::showWarningsBox()
{
    const QString text = warningSummaryText();
    if (!text.isNull())
        warningBox(this, tr("Warnings!"), text + QStringLiteral("\nCheck the log for details"));
}

void Tindrel::showErrorBox(const QString& message)
{
    print(QStringLiteral("ERROR: %1\n").arg(message));
    warningBox(this, tr("Error!"), message);
}

void Tindrel::loadEditPane()
{
    EditDialog dialog(this, subtitleProcessor);
    dialog.setIndex(currentCaption);
    runDialog(&dialog);
    // The dialog has stored its changes itself; Cancel too leaves the window on the caption shown last.
    currentCaption = dialog.getIndex();
    showCurrentCaption();
}

void Tindrel::onEditPaneClicked(QMouseEvent* event)
{
    if (subtitleProcessor->frameCount() > 0 && event->button() == Qt::LeftButton)
        loadEditPane();
}
