#ifndef TINDREL_PROCESSOR_CONVERSIONLIMITS_H
#define TINDREL_PROCESSOR_CONVERSIONLIMITS_H

#include <QString>
#include <QtGlobal>

#include <optional>

// The values the user may give the conversion options, on the command line and in the conversion
// options dialog alike. The free scale factors are limited by the processor's minScale and maxScale.

// A positive rate whose frame lasts at least one 90 kHz tick; shorter frames break the frame-grid
// arithmetic.
bool isUsableFrameRate(double fps);

// ticks on the frame grid of fps, when that fits the processor's int time fields (and is not negative
// unless negativeAllowed).
std::optional<int> frameGridTicks(qint64 ticks, double fps, bool negativeAllowed);

// Milliseconds as 90 kHz ticks (truncated toward zero) on the frame grid of fps; nothing for a number
// that is not finite, does not fit the int time fields, or is negative when negatives are not allowed.
std::optional<int> frameGridTicksFromMilliseconds(double ms, double fps, bool negativeAllowed);
// The same for a text of milliseconds in the C locale; nothing for a text that is no number.
std::optional<int> frameGridTicksFromText(const QString& ms, double fps, bool negativeAllowed);

#endif
