/*
 * Sets up the conversion engine, changes and stores its settings, and carries its log and progress
 * to the window or the console. The constructor takes the thread limit from the environment and
 * then reads the stored settings straight into the fields, and a name or factor that makes no
 * sense there is replaced by a usable value with a warning. Setters that store a value do so only
 * when there is a settings object. All log text ends in one function, which picks the signal or
 * the console stream by whether a parent widget was given.
 */
#include "processor/subtitleprocessor.h"

#include "core/consoleoutput.h"
#include "core/constants.h"
#include "core/filters.h"
#include "core/subpicture.h"
#include "core/substream.h"
#include "formats/dvd/subpicturedvd.h"
#include "processor/settingsfile.h"

#include <QSettings>
#include <QTextStream>
#include <QThread>

#include <cmath>

SubtitleProcessor::SubtitleProcessor(QWidget* parentWidget, QSettings* settings, bool loadSettings)
    : QObject(nullptr),
      parentWidget(parentWidget),
      settings(settings),
      // A console that takes no more text must not stop the processor's work.
      consoleStream(new QTextStream(&ConsoleOutput::standardOutput())),
      defaultDvdPalette(defaultPaletteRed, defaultPaletteGreen, defaultPaletteBlue, defaultPaletteAlpha, true),
      currentDvdPalette(defaultDvdPalette)
{
    bool ok = false;
    // Unset, unreadable, zero or negative text leaves exportThreads at 0. On 8 cores a value of
    // 100 becomes 16, and the cap never falls below 2.
    const int threads = qEnvironmentVariableIntValue("TINDREL_THREADS", &ok);
    // Every thread keeps a few captions in flight: more threads than twice the cores gain nothing
    // and only hold more captions in memory.
    if (ok && threads > 0)
        exportThreads = qMin(threads, 2 * qMax(QThread::idealThreadCount(), 1));
    // Comes after the console stream is created, because an invalid stored value is logged while
    // loading.
    if (loadSettings && settings)
        loadStoredSettings();
}

SubtitleProcessor::~SubtitleProcessor()
{
    delete consoleStream;
    qDeleteAll(targetCaptions);
    delete dvdTargetCaption;
}

// The mode is stored by its name, from the same list that storedNameIndex searches on loading, so
// the order of that list must match the enum.
void SubtitleProcessor::setOutputMode(OutputMode mode)
{
    outputMode = mode;
    if (settings)
        storeSetting(*settings, QStringLiteral("outputMode"), outputModeNames[mode]);
}

void SubtitleProcessor::setPaletteMode(PaletteMode mode)
{
    paletteMode = mode;
    if (settings)
        storeSetting(*settings, QStringLiteral("paletteMode"), paletteModeNames[mode]);
}

// Index and kernel change together. The index must lie within scalingFilterNames, as it also picks
// the name that is stored.
void SubtitleProcessor::setScalingFilter(int index)
{
    filterIndex = index;
    scalingFilter = filterForIndex(index);
    if (settings)
        storeSetting(*settings, QStringLiteral("filter"), scalingFilterNames[index]);
}

void SubtitleProcessor::setMoveModeX(MoveModeX mode)
{
    moveModeX = mode;
    // Derived from both axes: setting X back to keep must not switch off a move that is still set
    // for Y.
    moveCaptions = moveModeX != MoveXKeep || moveModeY != MoveYKeep;
}

void SubtitleProcessor::setMoveModeY(MoveModeY mode)
{
    moveModeY = mode;
    moveCaptions = moveModeX != MoveXKeep || moveModeY != MoveYKeep;
}

// The snapped times overwrite the earlier ones, so returning to the previous rate need not bring
// those back.
void SubtitleProcessor::setFpsTrg(double fps)
{
    fpsTrg = fps;
    delayPTS = int(snapToFrameGrid(delayPTS, fps));
    minTimePTS = int(snapToFrameGrid(minTimePTS, fps));
}

void SubtitleProcessor::storeFreeScale(double x, double y)
{
    if (!settings)
        return;
    // With the default limits, 3.0 is stored as 2.0 and 0.1 as 0.5.
    storeSetting(*settings, QStringLiteral("freeScaleX"), qBound(minScale, x, maxScale));
    storeSetting(*settings, QStringLiteral("freeScaleY"), qBound(minScale, y, maxScale));
}

void SubtitleProcessor::syncSettings()
{
    if (settings)
        writeSettings(*settings);
}

void SubtitleProcessor::storeSettings()
{
    syncSettings();
}

// Assigns the fields directly instead of calling the setters, so that loading writes nothing back
// and the stored times are not snapped to the frame grid.
void SubtitleProcessor::loadStoredSettings()
{
    verbatim = settings->value(QStringLiteral("verbatim"), false).toBool();
    writePGCEditPal = settings->value(QStringLiteral("writePGCEditPal"), false).toBool();
    // The defaults given here repeat the initial values in the class; change both together.
    mergePTSdiff = settings->value(QStringLiteral("mergePTSdiff"), 18000).toInt();
    alphaCrop = settings->value(QStringLiteral("alphaCrop"), 14).toInt();
    fixZeroAlpha = settings->value(QStringLiteral("fixZeroAlpha"), false).toBool();

    filterIndex = storedNameIndex(QStringLiteral("filter"), scalingFilterNames, 0);
    scalingFilter = filterForIndex(filterIndex);
    paletteMode = PaletteMode(storedNameIndex(QStringLiteral("paletteMode"), paletteModeNames, PaletteKeep));
    outputMode = OutputMode(storedNameIndex(QStringLiteral("outputMode"), outputModeNames, OutputVobSub));

    // The INI backend lists its keys sorted, so "recent_0" .. "recent_4" come in list order.
    const QStringList keys = settings->allKeys();
    for (const QString& key : keys) {
        if (!key.contains(QLatin1String("recent")))
            continue;
        const QString file = settings->value(key, QString()).toString();
        if (!file.isEmpty())
            recentFiles.append(file);
    }

    convertResolution = settings->value(QStringLiteral("convertResolution"), convertResolution).toBool();
    if (convertResolution)
        resolutionTrg = Resolution(storedNameIndex(QStringLiteral("resolutionTrg"), resolutionLongNames, resolutionTrg));

    // The stored rates count only while the conversion is switched on; a source rate already known
    // for certain is kept even then.
    convertFPS = settings->value(QStringLiteral("convertFPS"), convertFPS).toBool();
    if (convertFPS) {
        if (!fpsSrcCertain)
            fpsSrc = storedPositive(QStringLiteral("fpsSrc"), fpsSrc);
        fpsTrg = storedPositive(QStringLiteral("fpsTrg"), fpsTrg);
    }

    delayPTS = settings->value(QStringLiteral("delayPTS"), delayPTS).toInt();
    fixShortFrames = settings->value(QStringLiteral("fixShortFrames"), fixShortFrames).toBool();

    const int storedMinTime = settings->value(QStringLiteral("minTimePTS"), minTimePTS).toInt();
    // Zero is accepted as a minimum time; a negative one keeps the current value.
    if (storedMinTime < 0)
        warnInvalidSetting(QStringLiteral("minTimePTS"), QString::number(minTimePTS));
    else
        minTimePTS = storedMinTime;

    applyFreeScale = settings->value(QStringLiteral("applyFreeScale"), applyFreeScale).toBool();
    if (applyFreeScale) {
        freeScaleX = storedPositive(QStringLiteral("freeScaleX"), freeScaleX);
        freeScaleY = storedPositive(QStringLiteral("freeScaleY"), freeScaleY);
    }
}

// The name must match exactly, including case. fallback must itself be a position in names, since
// the warning quotes the name found there.
int SubtitleProcessor::storedNameIndex(const QString& key, const QStringList& names, int fallback)
{
    if (!settings->contains(key))
        return fallback;
    const int index = names.indexOf(settings->value(key).toString());
    if (index >= 0)
        return index;
    warnInvalidSetting(key, names[fallback]);
    return fallback;
}

double SubtitleProcessor::storedPositive(const QString& key, double current)
{
    // Text that is no number converts to 0 and so fails the test below, as do infinity and NaN.
    const double value = settings->value(key, current).toDouble();
    if (std::isfinite(value) && value > 0.0)
        return value;
    warnInvalidSetting(key, QString::number(current));
    return current;
}

void SubtitleProcessor::warnInvalidSetting(const QString& key, const QString& used)
{
    // All three texts go into one arg call, so that a stored value containing something like %3 is
    // shown as it is and not filled in.
    printWarning(QStringLiteral("setting %1 has the invalid value '%2' -> using %3\n")
                     .arg(key, settings->value(key).toString(), used));
}

void SubtitleProcessor::writeLog(const QString& text)
{
    if (parentWidget) {
        emit printText(text);
    } else {
        // Flushed at once so that the console shows the lines in order even when the process exits.
        *consoleStream << text;
        consoleStream->flush();
    }
}

void SubtitleProcessor::print(const QString& message)
{
    if (verbatim)
        writeLog(message);
}

void SubtitleProcessor::printX(const QString& message)
{
    writeLog(message);
}

// Counts the error before logging it; unlike print, this does not depend on verbatim.
void SubtitleProcessor::printError(const QString& message)
{
    ++errors;
    writeLog(QStringLiteral("ERROR: ") + message);
}

void SubtitleProcessor::printWarning(const QString& message)
{
    ++warnings;
    writeLog(QStringLiteral("WARNING: ") + message);
}

// Leaves lastPercent as it is: unless that is reset, a new run reports nothing until it passes the
// highest percentage of the run before.
void SubtitleProcessor::setMaxProgress(qint64 max)
{
    if (cliMode)
        return;
    maxProgress = int(max);
}

void SubtitleProcessor::setCurrentProgress(qint64 value)
{
    // A maximum of 0 means none is set, and dividing by it would give no usable percentage.
    if (cliMode || maxProgress == 0)
        return;
    const double percent = double(value) / double(maxProgress) * 100.0;
    // Progress only moves forward. With a maximum of 2000, position 500 reports 25, and a later
    // 400, which is 20 percent, reports nothing. The fraction is kept, so the same whole number
    // can be sent more than once.
    if (percent > lastPercent) {
        lastPercent = percent;
        // Limited before the conversion: a position beyond the maximum must not overflow the int.
        emit progressDialogValueChanged(int(qMin(percent, 100.0)));
    }
}

void SubtitleProcessor::onLanguageRead(const QString& language)
{
    emit addLanguage(language);
}
