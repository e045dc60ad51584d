/*
 * Runs loading, exporting and moving as jobs that may sit in a worker thread and report to the
 * interface through signals only. Each job sets the progress range, shows the dialog, and passes
 * its real work to errorTextOf, which turns an exception into text. It then hides the dialog,
 * hands the processor back to the application thread and emits its finished signal, where an empty
 * text stands for success. The steps after the work rely on no exception getting past errorTextOf.
 */
#include "processor/subtitleprocessor.h"

#include "processor/captionconversion.h"

#include "core/constants.h"
#include "core/subpicture.h"
#include "core/substream.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <exception>

namespace {

// Runs one task and turns whatever it throws into the text of its finished signal, so that the
// signal always arrives and the progress dialog always closes.
template <typename Task>
QString errorTextOf(Task task)
{
    try {
        task();
    } catch (const QString& message) {
        // QString is not a std::exception, so messages thrown as plain strings need this handler
        // of their own. A cancelled export comes through here too, as writeStream throws its
        // cancel message.
        return message;
    } catch (const std::exception& exception) {
        return QString::fromLocal8Bit(exception.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
    // A task that returns normally yields a null string, which receivers can tell from a failure
    // with isEmpty().
    return QString();
}

}  // namespace

void SubtitleProcessor::returnToApplicationThread()
{
    // moveToThread only pushes an object away from its own thread, so the worker hands it back.
    QCoreApplication* application = QCoreApplication::instance();
    if (application && thread() != application->thread()) {
        moveToThread(application->thread());
    }
}

void SubtitleProcessor::readSubtitleStream()
{
    emit windowTitleChanged(programNameVersion + QStringLiteral(" - ") + QDir::toNativeSeparators(fileName));
    maxProgress = int(QFileInfo(fileName).size());
    lastPercent = 0;
    emit progressDialogTitleChanged(QStringLiteral("Loading"));
    emit progressDialogTextChanged(QStringLiteral("Loading subtitle stream"));
    emit progressDialogVisibilityChanged(true);
    const QString errorText = errorTextOf([this] { loadStream(); });
    emit progressDialogVisibilityChanged(false);
    // The processor changes thread before the signal goes out, so a receiver acting on it finds
    // the object already back in the application thread.
    returnToApplicationThread();
    emit loadingSubtitleFinished(errorText);
}

void SubtitleProcessor::createSubtitleStream()
{
    // Counts all captions, not just the exported ones, because writeStream reports the position in
    // the whole target list, skipped captions included. Without a stream the range is 0 and
    // writeStream throws, so the job still ends with an error text.
    maxProgress = substream ? substream->frameCount() : 0;
    lastPercent = 0;
    setCurrentProgress(0);
    emit progressDialogTitleChanged(QStringLiteral("Exporting"));
    switch (outputMode) {
    case OutputVobSub:
        emit progressDialogTextChanged(QStringLiteral("Exporting SUB/IDX"));
        break;
    case OutputSupBD:
        emit progressDialogTextChanged(QStringLiteral("Exporting SUP(BD)"));
        break;
    case OutputXml:
        emit progressDialogTextChanged(QStringLiteral("Exporting XML/PNG"));
        break;
    default:
        emit progressDialogTextChanged(QStringLiteral("Exporting SUP/IFO"));
        break;
    }
    emit progressDialogVisibilityChanged(true);
    const QString errorText = errorTextOf([this] { writeStream(fileName); });
    emit progressDialogVisibilityChanged(false);
    returnToApplicationThread();
    emit writingSubtitleFinished(errorText);
}

void SubtitleProcessor::moveAll()
{
    maxProgress = substream ? substream->frameCount() : 0;
    lastPercent = 0;
    emit progressDialogTitleChanged(QStringLiteral("Moving"));
    emit progressDialogTextChanged(QStringLiteral("Moving all captions"));
    emit progressDialogVisibilityChanged(true);
    const QString errorText = errorTextOf([this] { moveAllCaptions(); });
    emit progressDialogVisibilityChanged(false);
    returnToApplicationThread();
    emit moveAllFinished(errorText);
}

void SubtitleProcessor::moveAllCaptions()
{
    QString vertical;
    switch (moveModeY) {
    case MoveYOrigin:
        vertical = QStringLiteral("from the original Y position");
        break;
    case MoveYInside:
        vertical = QStringLiteral("inside cinemascope bars");
        break;
    case MoveYOutside:
        vertical = QStringLiteral("outside cinemascope bars");
        break;
    default:
        break;
    }
    QString horizontal;
    switch (moveModeX) {
    case MoveXOrigin:
        horizontal = QStringLiteral("from the original X position");
        break;
    case MoveXCenter:
        horizontal = QStringLiteral("to the center vertically");
        break;
    case MoveXLeft:
        horizontal = QStringLiteral("to the left");
        break;
    case MoveXRight:
        horizontal = QStringLiteral("to the right");
        break;
    default:
        break;
    }
    if (!vertical.isEmpty() && !horizontal.isEmpty()) {
        print(QStringLiteral("Moving captions ") + vertical + QStringLiteral(" and ") + horizontal + QStringLiteral(".\n"));
    } else if (!vertical.isEmpty() || !horizontal.isEmpty()) {
        // One of the two parts is empty here, so joining them needs no "and": with only MoveXLeft
        // set the line reads "Moving captions to the left."
        print(QStringLiteral("Moving captions ") + vertical + horizontal + QStringLiteral(".\n"));
    }

    // In console mode each caption is moved right after its conversion, so moving here too would
    // move it twice.
    if (cliMode) {
        return;
    }
    for (int i = 0; i < targetCaptions.size(); ++i) {
        setCurrentProgress(i);
        // A target not yet decoded goes through convertCaption before it is moved. Indices count
        // from 0 but the caption numbers passed on count from 1, so index 0 is caption 1.
        if (!targetCaptions[i]->decoded) {
            // A caption that cannot be decoded stays where it is and keeps no other from moving.
            try {
                convertCaption(i, i + 1, targetCaptions.size(), true);
            } catch (const QString& failure) {
                // Only thrown strings are handled per caption. Any other exception ends the loop
                // and becomes the error text of moveAll, while captions already moved keep their
                // new positions.
                printWarning(QStringLiteral("%1: %2 is not moved\n").arg(failure, captionName(*substream, i)));
                continue;
            }
        }
        moveCaptionToBounds(targetCaptions[i], i + 1, cineBarFactor, moveOffsetX, moveOffsetY, moveModeX, moveModeY,
                            cropOfsY);
    }
}
