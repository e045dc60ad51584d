#include "processor/subtitleprocessor.h"

#include "core/constants.h"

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
        return message;
    } catch (const std::exception& exception) {
        return QString::fromLocal8Bit(exception.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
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
    returnToApplicationThread();
    emit loadingSubtitleFinished(errorText);
}
