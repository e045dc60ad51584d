#ifndef TINDREL_CORE_TIMEUTIL_H
#define TINDREL_CORE_TIMEUTIL_H

#include <QString>
#include <QVector>

// Caption times are qint64 ticks of a 90 kHz clock (90 ticks per millisecond).

// "[-]h:m:s.ms" or "[-]h:m:s:ms" to ticks; -1 with *ok false when the text is no time stamp.
qint64 parseTimestamp(const QString& text, bool* ok);

// "h:m:s:frames" at the given frame rate to ticks; -1 when the text does not match or fps is not positive.
qint64 parseFrameTimecode(const QString& text, double fps);

// {hours, minutes, seconds, milliseconds} of a millisecond count.
QVector<int> splitMilliseconds(qint64 milliseconds);

// "hh:mm:ss:mmm", as in VobSub index files; negative times get a leading "-".
QString formatIdxTimestamp(qint64 ticks);

// "hh:mm:ss.mmm", for display and logs; negative times get a leading "-".
QString formatTimestamp(qint64 ticks);

// "hh:mm:ss:ff", as in BDN XML; a null string when fps is not positive.
QString formatXmlTimecode(qint64 ticks, double fps);

// A frame rate by its name ("pal", "25p", "ntsc", "24p", "50i", ...) or its number; numbers within
// 0.001 of a known rate give that rate exactly. -1.0 when the text is neither.
double parseFrameRate(QString text);

#endif
