// The window's side of loading a stream: the worker-thread task pattern, the open command, drag and
// drop, the probe and the IFO question, the end of a read, closing a file and re-reading a VobSub in
// another of its languages.

#include "app/conversiondialog.h"
#include "app/progressdialog.h"
#include "app/tindrel.h"
#include "core/constants.h"
#include "core/subpicture.h"
#include "core/timeutil.h"
#include "processor/subtitleprocessor.h"
#include "widgets/modalcalls.h"
#include "ui_tindrel.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QIntValidator>
#include <QMimeData>
#include <QSignalBlocker>
#include <QThread>
#include <QUrl>

namespace {

QString lowerSuffix(const QString& path)
{
    return QFileInfo(path).suffix().toLower();
}

// The name of a dropped local file byte for byte. A file manager puts the bytes of the name into the
// URL, percent-encoded; QUrl would read them as UTF-8 and put U+FFFD in place of bytes that are no
// UTF-8, which names another file. Windows names are UTF-16, which QUrl keeps.
QString localFileOf(const QUrl& url)
{
#ifdef Q_OS_UNIX
    if (url.isLocalFile() && url.host().isEmpty())
        return QFile::decodeName(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
#endif
    return url.toLocalFile();
}

}  // namespace

void Tindrel::runWorkerTask(WorkerSlot workerSlot, FinishedSignal finishedSignal,
                            const std::function<void()>& prepare)
{
    connectSubtitleProcessor();
    if (prepare)
        prepare();
    auto* thread = new QThread;
    subtitleProcessor->moveToThread(thread);
    connect(thread, &QThread::started, subtitleProcessor, workerSlot);
    // Called on the worker right after the finished signal; the thread object is deleted on this
    // thread once it has really ended.
    connect(subtitleProcessor, finishedSignal, thread, &QThread::quit, Qt::DirectConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    workerThread = thread;
    subtitleProcessor->runFlag = true;
    thread->start(QThread::InheritPriority);
}

void Tindrel::connectSubtitleProcessor()
{
    if (!subtitleProcessor)
        return;
    // The processor is on this thread again: every worker slot hands it back just before its finished
    // signal, and only an object's own thread can move it.
    subtitleProcessor->disconnect();
    connect(subtitleProcessor, &SubtitleProcessor::windowTitleChanged, this, &Tindrel::changeWindowTitle);
    connect(subtitleProcessor, &SubtitleProcessor::progressDialogTextChanged, progressDialog,
            &ProgressDialog::setText);
    connect(subtitleProcessor, &SubtitleProcessor::progressDialogTitleChanged, progressDialog,
            &ProgressDialog::setWindowTitle);
    connect(subtitleProcessor, &SubtitleProcessor::progressDialogValueChanged, progressDialog,
            &ProgressDialog::setCurrentValue);
    connect(subtitleProcessor, &SubtitleProcessor::progressDialogVisibilityChanged, progressDialog,
            &ProgressDialog::setVisible);
    connect(subtitleProcessor, &SubtitleProcessor::loadingSubtitleFinished, this,
            &Tindrel::onLoadingSubtitleFileFinished);
    connect(subtitleProcessor, &SubtitleProcessor::writingSubtitleFinished, this,
            &Tindrel::onWritingSubtitleFileFinished);
    connect(subtitleProcessor, &SubtitleProcessor::moveAllFinished, this, &Tindrel::onMoveAllFinished);
    connect(subtitleProcessor, &SubtitleProcessor::printText, this, &Tindrel::print);
    // The progress dialog's Cancel is connected once, by the set-up: it is no signal of the processor.
}

void Tindrel::openFile()
{
    const QString folder = loadPath.isEmpty() ? QCoreApplication::applicationDirPath()
                                              : QFileInfo(loadPath).absolutePath();
    const QString name = openFileName(this, tr("Open"), folder, fileDialogFilter, &subtitleFileFilter);
    // The loaded file, with every edit of its captions, stays until another file is really chosen.
    if (name.isEmpty() || !QFileInfo::exists(name))
        return;
    if (!loadPath.isEmpty())
        closeFile();
    loadPath = name;
    loadSubtitleFile();
}

void Tindrel::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
        event->acceptProposedAction();
}

void Tindrel::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty())
        return;
    const QString path = localFileOf(urls.first());
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    closeFile();
    loadPath = path;
    loadSubtitleFile();
}

void Tindrel::loadSubtitleFile()
{
    // The name is stored in the recent files and the settings: it must hold from any folder.
    loadPath = absoluteCleanPath(loadPath);
    const QString suffix = lowerSuffix(loadPath);
    const QByteArray magic = SubtitleProcessor::readFileMagic(loadPath, 4);
    const SubtitleProcessor::StreamType type =
        magic.isEmpty() ? SubtitleProcessor::StreamUnknown : SubtitleProcessor::streamTypeFromMagic(magic);

    subtitleProcessor->ifoFileName.clear();
    if (suffix == QLatin1String("sup") && type == SubtitleProcessor::StreamSup) {
        QString filter = ifoFileFilter;
        const QString ifoName =
            openFileName(this, tr("Open IFO file"), QFileInfo(loadPath).absolutePath(), ifoFileFilter, &filter);
        if (!ifoName.isEmpty() && QFileInfo::exists(ifoName)) {
            if (lowerSuffix(ifoName) == QLatin1String("ifo"))
                subtitleProcessor->ifoFileName = ifoName;
            else
                warningBox(this, tr("Error!"), tr("Invalid IFO file specified. Ignoring."));
        }
    }

    if (suffix != QLatin1String("idx") && suffix != QLatin1String("xml") && suffix != QLatin1String("ifo")
        && type == SubtitleProcessor::StreamUnknown) {
        warningBox(this, tr("Wrong format!"), tr("This is not a supported SUP stream"));
        return;
    }

    {
        const QSignalBlocker blocked(ui->subtitleLanguageComboBox);
        ui->subtitleLanguageComboBox->clear();
        ui->subtitleLanguageComboBox->setEnabled(false);
    }
    currentCaption = 0;
    languageReread = false;
    const QFileInfo info(loadPath);
    loadedFileName = info.completeBaseName();
    loadedFolder = info.absolutePath();
    enableFileControls(false);
    fillPaletteModeComboBox(isDvdOutput(subtitleProcessor->outputMode));
    subtitleProcessor->fileName = loadPath;
    // A language chosen for the file before belongs to that file: this one opens in its own.
    subtitleProcessor->requestedLanguageIdx = -1;

    runWorkerTask(&SubtitleProcessor::readSubtitleStream, &SubtitleProcessor::loadingSubtitleFinished, [this] {
        connect(subtitleProcessor, &SubtitleProcessor::addLanguage, this, &Tindrel::onAddLanguage);
    });
}

void Tindrel::onLoadingSubtitleFileFinished(QString error)
{
    if (!error.isEmpty()) {
        showErrorBox(error);
        if (languageReread) {
            // A failed read changes nothing in the core: the stream in force is still shown, so the
            // list shows its language again.
            const QSignalBlocker blocked(ui->subtitleLanguageComboBox);
            ui->subtitleLanguageComboBox->setCurrentIndex(subtitleProcessor->loadedLanguageIdx);
        } else {
            resetViews();
        }
        return;
    }
    showWarningsBox();
    const int count = subtitleProcessor->frameCount();
    // A re-read in another language may bring fewer captions: the last one is shown then.
    currentCaption = qBound(0, currentCaption, qMax(0, count - 1));

    applyCommandLineValues();

    {
        const QSignalBlocker number(ui->subtitleNumberComboBox);
        const QSignalBlocker alpha(ui->alphaThresholdComboBox);
        const QSignalBlocker medLow(ui->medLowThresholdComboBox);
        const QSignalBlocker hiMed(ui->hiMedThresholdComboBox);
        ui->subtitleNumberComboBox->clear();
        QIntValidator* oldValidator = subtitleNumberValidator;
        subtitleNumberValidator = new QIntValidator(1, count, this);
        for (int number = 1; number <= count; ++number)
            ui->subtitleNumberComboBox->addItem(QString::number(number));
        ui->subtitleNumberComboBox->setValidator(subtitleNumberValidator);
        delete oldValidator;
        ui->subtitleNumberComboBox->setCurrentIndex(currentCaption);
        ui->alphaThresholdComboBox->setCurrentIndex(subtitleProcessor->alphaThreshold);
        ui->hiMedThresholdComboBox->setCurrentIndex(subtitleProcessor->lumThresholds[0]);
        ui->medLowThresholdComboBox->setCurrentIndex(subtitleProcessor->lumThresholds[1]);
    }
    {
        const QSignalBlocker blocked(ui->subtitleLanguageComboBox);
        const bool hasLanguages = ui->subtitleLanguageComboBox->count() > 0;
        ui->subtitleLanguageComboBox->setEnabled(hasLanguages);
        if (hasLanguages)
            ui->subtitleLanguageComboBox->setCurrentIndex(subtitleProcessor->loadedLanguageIdx);
    }
    // Behind the questions and the conversion dialog the top row already shows the new stream's options.
    fillPaletteModeComboBox(isDvdOutput(subtitleProcessor->outputMode));

    if (subtitleProcessor->cropOfsY > 0
        && questionBox(this, QString(), tr("Reset Crop Offset?"), QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes)
        subtitleProcessor->cropOfsY = 0;

    if (count > 0 && subtitleProcessor->sourceSubPicture(0)->startTime < 0) {
        warningBox(this, tr("Warning!"),
                   tr("First subpicture has timestamp of %1.\nPlease specify proper delay value to correct this.")
                       .arg(formatTimestamp(subtitleProcessor->sourceSubPicture(0)->startTime)));
    }

    ConversionDialog dialog(this, subtitleProcessor, settings);
    dialog.enableOptionMove(subtitleProcessor->moveCaptions);
    if (runDialog(&dialog) != QDialog::Accepted || subtitleProcessor->frameCount() == 0) {
        resetViews();
        subtitleProcessor->releaseStreams();
        print(QStringLiteral("Loading cancelled by user.\n"));
        return;
    }

    try {
        subtitleProcessor->buildTargetCaptions();
    } catch (const QString& message) {
        showErrorBox(message);
        resetViews();
        subtitleProcessor->releaseStreams();
        return;
    }
    convertSup();

    if (subtitleProcessor->moveCaptions)
        runWorkerTask(&SubtitleProcessor::moveAll, &SubtitleProcessor::moveAllFinished);
}

void Tindrel::applyCommandLineValues()
{
    if (commandLinePaletteGiven)
        subtitleProcessor->currentDvdStreamPalette = commandLinePalette;
    if (commandLineThresholdsGiven) {
        // Of two values given together the pair counts, not the values in force, and med/hi wins a
        // conflict; with med/hi 0 no med/low lies below it, so med/low becomes 0 and med/hi 1.
        QVector<int>& thresholds = subtitleProcessor->lumThresholds;
        const bool hiMedGiven = commandLineHiMedThreshold >= 0;
        if (commandLineMedLowThreshold >= 0) {
            thresholds[1] = hiMedGiven ? orderedMedLow(commandLineMedLowThreshold, commandLineHiMedThreshold, 0)
                                       : orderedMedLow(commandLineMedLowThreshold, thresholds[0], thresholds[1]);
        }
        if (hiMedGiven)
            thresholds[0] = orderedHiMed(commandLineHiMedThreshold, thresholds[1], thresholds[0]);
    }
    if (commandLineAlphaGiven)
        subtitleProcessor->alphaThreshold = commandLineAlphaThreshold;
}

void Tindrel::convertSup()
{
    const bool converted = convertCurrentCaption();
    if (converted) {
        refreshSourceFrame(currentCaption);
        refreshTargetFrame(currentCaption);
    }
    // Also after a failed conversion: the user can step to another caption, close the file or load
    // another one.
    enableFileControls(true);
    fillPaletteModeComboBox(isDvdOutput(subtitleProcessor->outputMode));
    subtitleProcessor->fpsSrcSetByUser = false;
    if (converted) {
        subtitleProcessor->addRecentFile(loadPath);
        updateRecentFilesMenu();
    }
}

void Tindrel::closeFile()
{
    // The views are emptied by resetViews; loadPath stays, so the next open dialog starts in its folder.
    resetViews();
    subtitleProcessor->releaseStreams();
}

void Tindrel::resetViews()
{
    {
        const QSignalBlocker blocked(ui->subtitleNumberComboBox);
        ui->subtitleNumberComboBox->clear();
    }
    enableFileControls(false);
    ui->action_Load->setEnabled(true);
    updateRecentFilesMenu();
    ui->paletteComboBox->setEnabled(false);
    ui->alphaThresholdComboBox->setEnabled(false);
    ui->hiMedThresholdComboBox->setEnabled(false);
    ui->medLowThresholdComboBox->setEnabled(false);
    ui->actionEdit_imported_DVD_Palette->setEnabled(false);
    ui->actionEdit_DVD_Frame_Palette->setEnabled(false);
    clearCaptionViews(QString());
    // Nothing is loaded: no language to choose, and no file named in the title.
    {
        const QSignalBlocker blocked(ui->subtitleLanguageComboBox);
        ui->subtitleLanguageComboBox->clear();
        ui->subtitleLanguageComboBox->setEnabled(false);
    }
    setWindowTitle(programNameVersion);
}

void Tindrel::onAddLanguage(QString name)
{
    const QSignalBlocker blocked(ui->subtitleLanguageComboBox);
    ui->subtitleLanguageComboBox->addItem(name);
}

void Tindrel::on_subtitleLanguageComboBox_currentIndexChanged(int index)
{
    if (index < 0)
        return;
    subtitleProcessor->requestedLanguageIdx = index;
    languageReread = true;
    runWorkerTask(&SubtitleProcessor::readSubtitleStream, &SubtitleProcessor::loadingSubtitleFinished);
}

void Tindrel::onOperationCancelled()
{
    subtitleProcessor->runFlag = false;
}

void Tindrel::onMoveAllFinished(QString error)
{
    if (!error.isEmpty()) {
        showErrorBox(error);
        return;
    }
    showCurrentCaption();
}
