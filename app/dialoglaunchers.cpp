// The window's commands that open a dialog which changes the captions or the conversion settings, and
// what the window does with the dialog's result.

#include "app/conversiondialog.h"
#include "app/tindrel.h"
#include "processor/subtitleprocessor.h"
#include "widgets/modalcalls.h"

// Without a stream the dialog still edits the settings; there is just no target list to rebuild.
void Tindrel::openConversionSettings()
{
    const SubtitleProcessor::Resolution oldResolution = subtitleProcessor->resolutionTrg;
    const double oldFpsTrg = subtitleProcessor->fpsTrg;
    const int oldDelay = subtitleProcessor->delayPTS;
    const bool oldConvertFps = subtitleProcessor->convertFPS;
    const double oldScaleX = subtitleProcessor->applyFreeScale ? subtitleProcessor->freeScaleX : 1.0;
    const double oldScaleY = subtitleProcessor->applyFreeScale ? subtitleProcessor->freeScaleY : 1.0;

    ConversionDialog dialog(this, subtitleProcessor, settings);
    dialog.enableOptionMove(subtitleProcessor->moveCaptions);
    if (runDialog(&dialog) != QDialog::Accepted || subtitleProcessor->frameCount() <= 0)
        return;

    subtitleProcessor->rebuildTargetCaptions(oldResolution, oldFpsTrg, oldDelay, oldConvertFps, oldScaleX, oldScaleY);
    if (convertCurrentCaption())
        refreshTargetFrame(currentCaption);
}
