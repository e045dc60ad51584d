/*
 * Edits the four colour indices and four alpha values of a DVD caption. The constructor fills
 * eight combo boxes from the stream palette; setIndex then loads a caption's values into
 * alphaValues and paletteIndices, and showValues puts them on screen. A combo box change goes
 * through store into these two members only. writeCaption copies them into the processor's lists,
 * and resetCaption copies the original values there instead. setIndex has to run before the dialog
 * is shown, because both members start out empty.
 */
#include "dialogs/framepalettedialog.h"

#include "core/palette.h"
#include "processor/subtitleprocessor.h"
#include "ui_framepalettedialog.h"

#include <QPixmap>

namespace {

constexpr int frameColors = 4;
constexpr int streamPaletteSize = 16;

// Four values of 0..15: what the combo boxes of a 16-colour stream palette can show.
bool showable(const QVector<int>& values)
{
    if (values.size() != frameColors)
        return false;
    for (int value : values) {
        if (value < 0 || value >= streamPaletteSize)
            return false;
    }
    return true;
}

// Copies source over target element by element, as far as both reach.
void copyInto(QVector<int>& target, const QVector<int>& source)
{
    // Stopping at the shorter list keeps the target's length: an empty target stays empty, and an
    // empty source changes nothing.
    for (int k = 0; k < target.size() && k < source.size(); ++k)
        target[k] = source[k];
}

}  // namespace

FramePaletteDialog::FramePaletteDialog(QWidget* parent, SubtitleProcessor* processor)
    : QDialog(parent), ui(new Ui_FramePaletteDialog), processor(processor)
{
    for (int i = 0; i < streamPaletteSize; ++i)
        colorNames << QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);

    QComboBox* const colors[frameColors] = {ui->color1ComboBox, ui->color2ComboBox, ui->color3ComboBox,
                                            ui->color4ComboBox};
    QComboBox* const alphas[frameColors] = {ui->alpha1ComboBox, ui->alpha2ComboBox, ui->alpha3ComboBox,
                                            ui->alpha4ComboBox};
    for (int k = 0; k < frameColors; ++k) {
        colorBoxes[k] = colors[k];
        alphaBoxes[k] = alphas[k];
        colorBoxes[k]->blockSignals(true);
        alphaBoxes[k]->blockSignals(true);
    }
    const Palette palette = processor->currentDvdStreamPalette;
    for (int i = 0; i < palette.size(); ++i) {
        QPixmap pixmap(12, 12);
        // Built from red, green and blue alone, so the swatch is opaque whatever alpha the palette
        // entry has.
        pixmap.fill(QColor(qRed(palette.argb(i)), qGreen(palette.argb(i)), qBlue(palette.argb(i))));
        colorIcons.append(QIcon(pixmap));
        const QString name = i < colorNames.size() ? colorNames[i] : QString::number(i);
        for (int k = 0; k < frameColors; ++k) {
            colorBoxes[k]->addItem(colorIcons[i], name);
            // The alpha boxes get one entry per palette colour as well, so they cover 0 to 15 only
            // when the stream palette has 16 entries; showValues checks that.
            alphaBoxes[k]->addItem(name);
        }
    }
    for (int k = 0; k < frameColors; ++k) {
        colorBoxes[k]->blockSignals(false);
        alphaBoxes[k]->blockSignals(false);
    }
}

FramePaletteDialog::~FramePaletteDialog()
{
    delete ui;
}

void FramePaletteDialog::setIndex(int index)
{
    captionIndex = index;
    const QVector<int>& alpha = processor->frameAlpha(index);
    const QVector<int>& palette = processor->framePalette(index);
    // The member is a copy, so edits reach the caption only through writeCaption. An empty list
    // leaves the member as it was, and writeCaption cannot put those values into a caption whose
    // own list is empty.
    if (!alpha.isEmpty())
        alphaValues = alpha;
    if (!palette.isEmpty())
        paletteIndices = palette;
    showValues();
}

void FramePaletteDialog::showValues()
{
    // A caption without a whole frame palette, or a stream palette the boxes cannot name every index
    // of, is shown as nothing and cannot be edited.
    const bool editable = processor->currentDvdStreamPalette.size() == streamPaletteSize && showable(alphaValues)
                          && showable(paletteIndices);
    for (int k = 0; k < frameColors; ++k) {
        colorBoxes[k]->setEnabled(editable);
        alphaBoxes[k]->setEnabled(editable);
    }
    ui->setAllButton->setEnabled(editable);
    if (!editable) {
        for (int k = 0; k < frameColors; ++k) {
            const QSignalBlocker colorBlocker(colorBoxes[k]);
            const QSignalBlocker alphaBlocker(alphaBoxes[k]);
            colorBoxes[k]->setCurrentIndex(-1);
            alphaBoxes[k]->setCurrentIndex(-1);
        }
        return;
    }
    // The change signals run the slots, which store the same values again, so the members do not
    // change.
    for (int k = 0; k < frameColors; ++k)
        colorBoxes[k]->setCurrentIndex(paletteIndices[k]);
    for (int k = 0; k < frameColors; ++k)
        alphaBoxes[k]->setCurrentIndex(alphaValues[k]);
}

void FramePaletteDialog::store(QVector<int>& values, int k, int index)
{
    // The check on k covers a list shorter than four entries, such as the empty ones before the
    // first setIndex.
    if (index >= 0 && k < values.size())
        values[k] = index;
}

// The number in a slot's name is one above the position it stores to: color3 changes
// paletteIndices[2].
void FramePaletteDialog::on_color1ComboBox_currentIndexChanged(int index)
{
    store(paletteIndices, 0, index);
}

void FramePaletteDialog::on_color2ComboBox_currentIndexChanged(int index)
{
    store(paletteIndices, 1, index);
}

void FramePaletteDialog::on_color3ComboBox_currentIndexChanged(int index)
{
    store(paletteIndices, 2, index);
}

void FramePaletteDialog::on_color4ComboBox_currentIndexChanged(int index)
{
    store(paletteIndices, 3, index);
}

void FramePaletteDialog::on_alpha1ComboBox_currentIndexChanged(int index)
{
    store(alphaValues, 0, index);
}

void FramePaletteDialog::on_alpha2ComboBox_currentIndexChanged(int index)
{
    store(alphaValues, 1, index);
}

void FramePaletteDialog::on_alpha3ComboBox_currentIndexChanged(int index)
{
    store(alphaValues, 2, index);
}

void FramePaletteDialog::on_alpha4ComboBox_currentIndexChanged(int index)
{
    store(alphaValues, 3, index);
}

void FramePaletteDialog::writeCaption(int index)
{
    copyInto(processor->frameAlpha(index), alphaValues);
    copyInto(processor->framePalette(index), paletteIndices);
}

// Alpha and palette are restored separately, so a caption that has only one of them still gets
// that one back.
void FramePaletteDialog::resetCaption(int index)
{
    QVector<int>& alpha = processor->frameAlpha(index);
    const QVector<int> originalAlpha = processor->originalFrameAlpha(index);
    if (!alpha.isEmpty() && !originalAlpha.isEmpty())
        copyInto(alpha, originalAlpha);
    QVector<int>& palette = processor->framePalette(index);
    const QVector<int> originalPalette = processor->originalFramePalette(index);
    if (!palette.isEmpty() && !originalPalette.isEmpty())
        copyInto(palette, originalPalette);
}

void FramePaletteDialog::on_resetAllButton_clicked()
{
    for (int i = 0; i < processor->frameCount(); ++i)
        resetCaption(i);
}

void FramePaletteDialog::on_setAllButton_clicked()
{
    for (int i = 0; i < processor->frameCount(); ++i)
        writeCaption(i);
}

// Drops the values in the boxes, but captions already changed by Set All, Reset or Reset All stay
// changed.
void FramePaletteDialog::on_cancelButton_clicked()
{
    reject();
}

void FramePaletteDialog::on_resetButton_clicked()
{
    resetCaption(captionIndex);
    // Reloads the members too; otherwise a following Ok would write the old edits over the values
    // just restored.
    setIndex(captionIndex);
}

void FramePaletteDialog::on_okButton_clicked()
{
    writeCaption(captionIndex);
    accept();
}
