// The window's Save/Export command: the proposed target, the export dialog, the checks of the files
// the export would write, and the export on a worker thread.

#include "app/tindrel.h"

#include "dialogs/exportdialog.h"
#include "processor/subtitleprocessor.h"
#include "widgets/modalcalls.h"
#include "ui_tindrel.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The extension of the proposed target for an output mode name.
QString proposedExtension(const QString& outputModeName)
{
    if (outputModeName.contains(QLatin1String("IDX")))
        return QStringLiteral("idx");
    if (outputModeName.contains(QLatin1String("IFO")))
        return QStringLiteral("ifo");
    if (outputModeName.contains(QLatin1String("BD")))
        return QStringLiteral("sup");
    return QStringLiteral("xml");
}

}  // namespace

void Tindrel::saveFile()
{
    const QString proposal = loadedFolder + QDir::separator() + loadedFileName + QStringLiteral("_exp.")
                             + proposedExtension(ui->outputFormatComboBox->currentText());
    // The command line's language is where the first export dialog starts; once the user has chosen
    // in a dialog, that choice stands.
    if (commandLineLanguageGiven)
        subtitleProcessor->languageIdx = commandLineLanguageIndex;

    ExportDialog dialog(this, proposal, subtitleProcessor);
    if (runDialog(&dialog) != QDialog::Accepted)
        return;
    commandLineLanguageGiven = false;

    const QString target = dialog.fileName;
    const QFileInfo targetInfo(target);
    // Without a name the export would write hidden files named only by their extensions.
    if (targetInfo.fileName().isEmpty()) {
        warningBox(this, QString(), tr("No target file name given."));
        return;
    }
    loadedFolder = targetInfo.absolutePath();
    loadedFileName = targetInfo.completeBaseName();
    const QString marker = QStringLiteral("_exp");
    if (loadedFileName.endsWith(marker))
        loadedFileName.chop(marker.size());

    // Every file the export writes: data file, companion, PGCEdit palette file and BDN XML images.
    QStringList targets;
    try {
        targets = subtitleProcessor->exportFiles(target).all();
        subtitleProcessor->refuseConflictingFiles(targets);
    } catch (const QString& message) {
        showErrorBox(message);
        return;
    }

    bool targetExists = false;
    for (const QString& file : targets) {
        const QFileInfo info(file);
        if (!info.exists())
            continue;
        if (!info.isWritable()) {
            warningBox(this, QString(), tr("Target file '%1' is write protected.").arg(file));
            return;
        }
        targetExists = true;
    }
    if (targetExists && questionBox(this, QString(), tr("Target exists! Overwrite?")) != QMessageBox::Yes) {
        warningBox(this, QString(), tr("Target exists. Aborted by user."));
        return;
    }

    runWorkerTask(&SubtitleProcessor::createSubtitleStream, &SubtitleProcessor::writingSubtitleFinished,
                  [this, target] { subtitleProcessor->fileName = target; });
}

void Tindrel::onWritingSubtitleFileFinished(QString error)
{
    // The export borrowed the core's file name; a re-read in another language reads the loaded file.
    subtitleProcessor->fileName = loadPath;
    if (!error.isEmpty())
        showErrorBox(error);
    else
        showWarningsBox();
}
