/*
 * Checks frame rates and turns times into 90 kHz ticks on the frame grid, in a chain from text to
 * number to ticks where each stage refuses what the next could not take.
 */
#include "processor/conversionlimits.h"

#include "processor/subtitleprocessor.h"

#include <cmath>
#include <limits>

bool isUsableFrameRate(double fps)
{
    return fps > 0.0 && fps <= 90000.0;
}

std::optional<int> frameGridTicks(qint64 ticks, double fps, bool negativeAllowed)
{
    const qint64 snapped = SubtitleProcessor::snapToFrameGrid(ticks, fps);
    // Tested after snapping, which can itself carry a value out of the int range.
    if (snapped > std::numeric_limits<int>::max() || snapped < std::numeric_limits<int>::min())
        return std::nullopt;
    if (!negativeAllowed && snapped < 0)
        return std::nullopt;
    return int(snapped);
}

std::optional<int> frameGridTicksFromMilliseconds(double ms, double fps, bool negativeAllowed)
{
    // The product is bounded before the cast to qint64, which is undefined for a double too large
    // for it.
    if (!std::isfinite(ms) || (!negativeAllowed && ms < 0) || std::fabs(ms * 90.0) > std::numeric_limits<int>::max())
        return std::nullopt;
    return frameGridTicks(qint64(ms * 90.0), fps, negativeAllowed);
}

std::optional<int> frameGridTicksFromText(const QString& ms, double fps, bool negativeAllowed)
{
    bool isNumber = false;
    const double value = ms.toDouble(&isNumber);
    return isNumber ? frameGridTicksFromMilliseconds(value, fps, negativeAllowed) : std::nullopt;
}
