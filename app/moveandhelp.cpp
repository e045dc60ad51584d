// The window's commands for moving all captions and for the manual.

#include "app/tindrel.h"

#include "dialogs/helpdialog.h"
#include "dialogs/movedialog.h"
#include "processor/subtitleprocessor.h"
#include "widgets/modalcalls.h"
#include "ui_tindrel.h"

void Tindrel::moveAllCaptions_triggered()
{
    MoveDialog dialog(this, subtitleProcessor);
    dialog.setCurrentSubtitle(currentCaption);
    if (runDialog(&dialog) != QDialog::Accepted)
        return;
    // On this thread: the end of the move shows the caption in force through onMoveAllFinished before
    // moveAll returns.
    if (subtitleProcessor->moveCaptions)
        subtitleProcessor->moveAll();
    currentCaption = dialog.getCurrentIndex();
    const double ratio = dialog.getScreenRatio();
    ui->subtitleImage->screenRatio = ratio;
    ui->subtitleImage->cineBarFactor = (1.0 - (16.0 / 9.0) / ratio) * 0.5;
    showCurrentCaption();
}

void Tindrel::loadHelpDialog()
{
    HelpDialog dialog(this);
    runDialog(&dialog);
}
