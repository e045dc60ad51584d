// The Edit menu's DVD palette commands: the default and the imported 16-colour palette in the palette
// editor, and the frame palette of the current caption.

#include "app/tindrel.h"
#include "dialogs/colordialog.h"
#include "dialogs/framepalettedialog.h"
#include "processor/subtitleprocessor.h"
#include "widgets/modalcalls.h"

namespace {

constexpr int dvdPaletteSize = 16;

const QStringList defaultPaletteNames = {
    "black",         "white",        "light gray",    "dark gray",    "Color 1 light", "Color 1 dark",
    "Color 2 light", "Color 2 dark", "Color 3 light", "Color 3 dark", "Color 4 light", "Color 4 dark",
    "Color 5 light", "Color 5 dark", "Color 6 light", "Color 6 dark"};

QStringList importedPaletteNames()
{
    QStringList names;
    for (int i = 0; i < dvdPaletteSize; ++i)
        names << QStringLiteral("Color %1").arg(i);
    return names;
}

// Sixteen colours with their alpha; entries a palette lacks are black.
QVector<QColor> colorsOf(const Palette& palette)
{
    QVector<QColor> colors;
    for (int i = 0; i < dvdPaletteSize; ++i)
        colors.append(i < palette.size() ? QColor::fromRgba(palette.argb(i)) : QColor(Qt::black));
    return colors;
}

}  // namespace

QVector<QColor> Tindrel::runPaletteEditor(const QStringList& names, const Palette& palette, const Palette& defaults)
{
    ColorDialog dialog(this, subtitleProcessor);
    dialog.setParameters(names, colorsOf(palette), colorsOf(defaults));
    dialog.setPath(colorPath);
    if (runDialog(&dialog) != QDialog::Accepted)
        return {};
    colorPath = dialog.getPath();
    return dialog.getColors();
}

void Tindrel::editDefaultDVDPalette_triggered()
{
    Palette& palette = subtitleProcessor->currentDvdPalette;
    const QVector<QColor> colors =
        runPaletteEditor(defaultPaletteNames, palette, subtitleProcessor->defaultDvdPalette);
    if (colors.isEmpty())
        return;
    for (int i = 0; i < colors.size() && i < palette.size(); ++i) {
        palette.setRGB(i, colors[i].rgb());
        palette.setAlpha(i, 255);
    }
    if (subtitleProcessor->frameCount() > 0 && convertCurrentCaption())
        refreshTargetFrame(currentCaption);
}

void Tindrel::editImportedDVDPalette_triggered()
{
    const QVector<QColor> colors = runPaletteEditor(importedPaletteNames(), subtitleProcessor->currentDvdStreamPalette,
                                                    subtitleProcessor->dvdStreamPalette);
    if (colors.isEmpty())
        return;
    Palette palette(colors.size(), true);
    for (int i = 0; i < colors.size(); ++i) {
        palette.setRGB(i, colors[i].rgb());
        palette.setAlpha(i, 255);
    }
    subtitleProcessor->currentDvdStreamPalette = palette;
    if (subtitleProcessor->frameCount() > 0 && convertCurrentCaption()) {
        refreshSourceFrame(currentCaption);
        refreshTargetFrame(currentCaption);
    }
}

void Tindrel::editDVDFramePalette_triggered()
{
    // The frame palettes belong to a DVD stream's captions.
    if (subtitleProcessor->frameCount() == 0 || !isDvdInput(subtitleProcessor->inMode))
        return;
    FramePaletteDialog dialog(this, subtitleProcessor);
    dialog.setIndex(currentCaption);
    runDialog(&dialog);
    // Set All, Reset and Reset All change captions at once, so a Cancel too can leave them changed.
    if (convertCurrentCaption()) {
        refreshSourceFrame(currentCaption);
        refreshTargetFrame(currentCaption);
    }
}
