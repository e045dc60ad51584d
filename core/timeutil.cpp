#include "core/timeutil.h"

#include "core/constants.h"

#include <cstdio>

namespace {

struct TimeGroups {
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 seconds = 0;
    qint64 last = 0;  // milliseconds or frames
};

// Matches the whole text against the time pattern. Each call works on its own copy of the pattern, so
// parses on different threads never share match state. A group too large for an int is no time.
bool matchTimeGroups(const QString& text, TimeGroups* groups)
{
    QRegExp pattern(timePattern);
    if (!pattern.exactMatch(text)) {
        return false;
    }
    qint64 values[4];
    for (int i = 0; i < 4; ++i) {
        bool converted = false;
        values[i] = pattern.cap(i + 1).toInt(&converted, 10);
        if (!converted) {
            return false;
        }
    }
    groups->hours = values[0];
    groups->minutes = values[1];
    groups->seconds = values[2];
    groups->last = values[3];
    return true;
}

qint64 wholeSecondsInMilliseconds(const TimeGroups& groups)
{
    return ((groups.hours * 60 + groups.minutes) * 60 + groups.seconds) * 1000;
}

// "[-]hh:mm:ss" followed by the separator and the milliseconds (three digits); the logs hold one per
// caption, so it is written directly.
QString formatSigned(qint64 ticks, char separator)
{
    const bool negative = ticks < 0;
    const qint64 magnitude = negative ? -ticks : ticks;
    const QVector<int> parts = splitMilliseconds((magnitude + 45) / 90);
    char text[48];
    const int length = std::snprintf(text, sizeof text, "%s%02d:%02d:%02d%c%03d", negative ? "-" : "", parts[0],
                                     parts[1], parts[2], separator, parts[3]);
    return QString::fromLatin1(text, length);
}

}  // namespace

qint64 parseTimestamp(const QString& text, bool* ok)
{
    *ok = false;
    const bool negative = text.startsWith(QLatin1Char('-'));
    TimeGroups groups;
    if (!matchTimeGroups(negative ? text.mid(1) : text, &groups)) {
        return -1;
    }
    const qint64 ticks = (wholeSecondsInMilliseconds(groups) + groups.last) * 90;
    *ok = true;
    return negative ? -ticks : ticks;
}

qint64 parseFrameTimecode(const QString& text, double fps)
{
    if (!(fps > 0)) {
        return -1;
    }
    TimeGroups groups;
    if (!matchTimeGroups(text, &groups)) {
        return -1;
    }
    const qint64 milliseconds = static_cast<qint64>(groups.last / fps * 1000 + 0.5);
    return (wholeSecondsInMilliseconds(groups) + milliseconds) * 90;
}

QVector<int> splitMilliseconds(qint64 milliseconds)
{
    const int hours = static_cast<int>(milliseconds / 3600000);
    milliseconds -= hours * qint64(3600000);
    const int minutes = static_cast<int>(milliseconds / 60000);
    milliseconds -= minutes * qint64(60000);
    const int seconds = static_cast<int>(milliseconds / 1000);
    milliseconds -= seconds * qint64(1000);
    return {hours, minutes, seconds, static_cast<int>(milliseconds)};
}

QString formatIdxTimestamp(qint64 ticks)
{
    return formatSigned(ticks, ':');
}

QString formatTimestamp(qint64 ticks)
{
    return formatSigned(ticks, '.');
}

QString formatXmlTimecode(qint64 ticks, double fps)
{
    if (!(fps > 0)) {
        return QString();
    }
    qint64 milliseconds = (ticks + 45) / 90;
    QVector<int> parts = splitMilliseconds(milliseconds);
    int frames = static_cast<int>(parts[3] * fps / 1000 + 0.5);
    // In the last half frame of a second the rounding reaches the frame rate itself, which is no frame
    // number: that time belongs to frame 0 of the next second.
    if (frames >= static_cast<int>(fps + 0.5)) {
        milliseconds += 1000 - parts[3];
        parts = splitMilliseconds(milliseconds);
        frames = 0;
    }
    const QChar zero('0');
    return QStringLiteral("%1:%2:%3:%4")
        .arg(parts[0], 2, 10, zero)
        .arg(parts[1], 2, 10, zero)
        .arg(parts[2], 2, 10, zero)
        .arg(frames, 2, 10, zero);
}

double parseFrameRate(QString text)
{
    text = text.trimmed().toLower();
    if (text == QLatin1String("pal") || text == QLatin1String("25p") || text == QLatin1String("25")) {
        return 25.0;
    }
    if (text == QLatin1String("ntsc") || text == QLatin1String("30p") || text == QLatin1String("29.97") ||
        text == QLatin1String("29.970")) {
        return 30000.0 / 1001.0;
    }
    if (text == QLatin1String("24p") || text == QLatin1String("23.976")) {
        return 24000.0 / 1001.0;
    }
    if (text == QLatin1String("23.975")) {
        return 23.975;
    }
    if (text == QLatin1String("24")) {
        return 24.0;
    }
    if (text == QLatin1String("50i") || text == QLatin1String("50")) {
        return 50.0;
    }
    if (text == QLatin1String("60i") || text == QLatin1String("59.94")) {
        return 60000.0 / 1001.0;
    }

    bool ok = false;
    double fps = text.toDouble(&ok);
    if (!ok) {
        fps = -1.0;
    }
    const double knownRates[] = {23.975, 24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 60000.0 / 1001.0, 50.0};
    for (double rate : knownRates) {
        if (qAbs(fps - rate) < 0.001) {
            return rate;
        }
    }
    return fps;
}
