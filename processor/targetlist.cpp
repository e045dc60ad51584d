#include "processor/subtitleprocessor.h"

#include "core/constants.h"
#include "core/subpicture.h"
#include "core/substream.h"
#include "core/timeutil.h"

#include <QtGlobal>

#include <cmath>

namespace {

// Longest display time given to a caption without a usable end time: 5 s.
const qint64 defaultDisplayTime = 450000;

} // namespace

// The rates are compared exactly, so only a value computed like the constants here gets rounding
// to the nearest frame; a plain 29.97 takes the last branch and rounds down. fps must be positive.
qint64 SubtitleProcessor::snapToFrameGrid(qint64 pts, double fps)
{
    // The grid is symmetric about 0: a negative time (a negative delay) snaps as its magnitude does,
    // so a whole number of frames stays one instead of losing a frame to the division toward zero.
    if (pts < 0)
        return -snapToFrameGrid(-pts, fps);
    if (fps == 25.0 || fps == 30000.0 / 1001.0 || fps == 24.0) {
        // Nearest frame start; half a frame rounds up.
        const qint64 ticks = qint64(90000.0 / fps + 0.5);
        // At 25 fps a frame is 3600 ticks: 5399 becomes 3600, and 5400 becomes 7200.
        return ((pts + ticks / 2) / ticks) * ticks;
    }
    // 1877 is half a frame of 3753.75 ticks, rounded up. 1876 gives frame 0 and 1877 gives frame
    // 1, whose start is cut to 3753; snapping 3753 again returns 3753.
    if (fps == 24000.0 / 1001.0) {
        // A frame is 15015/4 ticks; computed on the quarter-tick grid to stay exact.
        return (((pts + 1877) * 4 / 15015) * 15015) / 4;
    }
    // Any other rate: the frame start at or before pts.
    const double frameLength = 90000.0 / fps;
    // At 50 fps a frame is 1800 ticks, so 3599 becomes 1800 although frame 2 is one tick away.
    return qint64(double(qint64(double(pts) / frameLength)) * frameLength + 0.5);
}

double SubtitleProcessor::parseFps(QString text)
{
    return parseFrameRate(text);
}

SubtitleProcessor::Resolution SubtitleProcessor::resolutionFromName(const QString& name)
{
    // The position in resolutionNames becomes the enum value, so both must keep the same order. An
    // unknown name gives 1080p.
    const int index = resolutionNames.indexOf(name);
    return index < 0 ? Resolution1080p : Resolution(index);
}

QVector<int> SubtitleProcessor::resolutionSize(Resolution resolution)
{
    if (resolution < ResolutionNTSC || resolution > Resolution1080p)
        resolution = Resolution1080p;
    return resolutionSizes[resolution];
}

// Indexes the table without the range check of resolutionSize, so the caller must pass a valid
// resolution.
QVector<int> SubtitleProcessor::resolutionDimensions(Resolution resolution)
{
    return resolutionSizes[resolution];
}

// Takes the first resolution in enum order that holds both the width and the height, not just one
// of them. Whatever fits none of the earlier ones gets 1080p, even if it is larger than that.
SubtitleProcessor::Resolution SubtitleProcessor::resolutionForSize(int width, int height)
{
    for (int r = ResolutionNTSC; r < Resolution1080p; ++r) {
        if (resolutionSizes[r][0] >= width && resolutionSizes[r][1] >= height)
            return Resolution(r);
    }
    return Resolution1080p;
}

double SubtitleProcessor::defaultFpsForResolution(Resolution resolution)
{
    switch (resolution) {
    case ResolutionNTSC:
        return 30000.0 / 1001.0;
    case ResolutionPAL:
        return 25.0;
    default:
        return 24000.0 / 1001.0;
    }
}

int SubtitleProcessor::targetImageSize(int sourceSize, double resolutionFactor, double freeScale,
                                       int targetScreenSize, int minDim)
{
    // In floating point, so that no size of a file overflows here.
    const double size = std::trunc(sourceSize * resolutionFactor * freeScale + 0.5);
    if (size < minDim)
        return sourceSize;
    return size < targetScreenSize ? int(size) : targetScreenSize;
}

// Scales the offset, then shares the space gained or lost by the free scale equally between both
// sides, so the image keeps its centre. For a 100 wide image at 310 on a 720 screen, doubled to
// 1440 with a target size of 300, the spread is 1440 - 300 - 1240 = -100 and the offset 620 - 50 =
// 570; the centre is 720, as for a 200 wide image at 620.
int SubtitleProcessor::targetImageOffset(int sourceOffset, int sourceScreenSize, int sourceSize,
                                         double resolutionFactor, int targetScreenSize, int targetSize)
{
    // Whole numbers in floating point, which hold every sum of ints exactly: the division by 2 truncates
    // as the int one would.
    const double spread = double(targetScreenSize) - targetSize
                          - std::trunc((double(sourceScreenSize) - sourceSize) * resolutionFactor + 0.5);
    return offsetOnScreen(std::trunc(sourceOffset * resolutionFactor + 0.5) + std::trunc(spread / 2), targetSize,
                        targetScreenSize);
}

// Takes ownership of the new captions and deletes the old ones, so the new list must not contain a
// pointer from the old list, and pointers to old captions kept elsewhere become invalid.
void SubtitleProcessor::replaceTargetCaptions(const QVector<SubPicture*>& captions)
{
    const QVector<SubPicture*> old = targetCaptions;
    targetCaptions = captions;
    qDeleteAll(old);
}

void SubtitleProcessor::buildTargetCaptions()
{
    const int count = substream ? substream->frameCount() : 0;
    const double factor = convertFPS ? fpsSrc / fpsTrg : 1.0;
    if (!convertResolution && count > 0) {
        const SubPicture* first = substream->subPicture(0);
        resolutionTrg = resolutionForSize(first->screenWidth, first->screenHeight);
    }
    const double freeX = applyFreeScale ? freeScaleX : 1.0;
    const double freeY = applyFreeScale ? freeScaleY : 1.0;

    QVector<SubPicture*> captions(count);
    for (int i = 0; i < count; ++i) {
        const SubPicture* source = substream->subPicture(i);
        SubPicture* target = source->copy();
        captions[i] = target;

        qint64 start = source->startTime + delayPTS;
        qint64 end = source->endTime + delayPTS;
        if (convertFPS) {
            start = qint64(double(source->startTime) * factor + 0.5) + delayPTS;
            end = qint64(double(source->endTime) * factor + 0.5) + delayPTS;
        }
        target->startTime = snapToFrameGrid(start, fpsTrg);
        target->endTime = snapToFrameGrid(end, fpsTrg);

        if (forceAll == ForceSet)
            target->forced = true;
        else if (forceAll == ForceClear)
            target->forced = false;

        double rx = 1.0;
        double ry = 1.0;
        if (convertResolution) {
            const QVector<int> size = resolutionDimensions(resolutionTrg);
            target->screenWidth = size[0];
            target->screenHeight = size[1];
            rx = double(target->screenWidth) / source->screenWidth;
            ry = double(target->screenHeight) / source->screenHeight;
        }

        const int width = targetImageSize(source->imageWidth(), rx, freeX, target->screenWidth, minDim);
        const int height = targetImageSize(source->imageHeight(), ry, freeY, target->screenHeight, minDim);
        target->setImageWidth(width);
        target->setImageHeight(height);
        target->setXOffset(targetImageOffset(source->xOffset(), source->screenWidth, source->imageWidth(), rx,
                                             target->screenWidth, width));
        target->setYOffset(targetImageOffset(source->yOffset(), source->screenHeight, source->imageHeight(), ry,
                                             target->screenHeight, height));
    }
    replaceTargetCaptions(captions);
    validateTargetTimes();
}

void SubtitleProcessor::rebuildTargetCaptions(Resolution oldResolution, double oldFpsTrg, int oldDelayPTS,
                                              bool oldConvertFPS, double oldFreeScaleX, double oldFreeScaleY)
{
    double factor = 1.0;
    if (convertFPS && !oldConvertFPS)
        factor = fpsSrc / fpsTrg;
    else if (convertFPS && oldConvertFPS)
        factor = fpsTrg == oldFpsTrg ? 1.0 : oldFpsTrg / fpsTrg;
    else if (!convertFPS && oldConvertFPS)
        factor = oldFpsTrg / fpsSrc;

    const int count = targetCaptions.size();
    if (!convertResolution && count > 0) {
        const SubPicture* first = substream->subPicture(0);
        resolutionTrg = resolutionForSize(first->screenWidth, first->screenHeight);
    }

    double rx = 1.0;
    double ry = 1.0;
    if (oldResolution != resolutionTrg) {
        const QVector<int> newSize = resolutionDimensions(resolutionTrg);
        const QVector<int> oldSize = resolutionDimensions(oldResolution);
        rx = double(newSize[0]) / oldSize[0];
        ry = double(newSize[1]) / oldSize[1];
    }
    const double freeX = applyFreeScale ? freeScaleX : 1.0;
    const double freeY = applyFreeScale ? freeScaleY : 1.0;

    QVector<SubPicture*> captions(count);
    for (int i = 0; i < count; ++i) {
        const SubPicture* old = targetCaptions[i];
        const SubPicture* source = substream->subPicture(i);
        SubPicture* caption = old->copy();
        captions[i] = caption;

        if (forceAll == ForceSet)
            caption->forced = true;
        else if (forceAll == ForceClear)
            caption->forced = false;

        // The old delay comes off after scaling, not before.
        qint64 start = old->startTime - oldDelayPTS + delayPTS;
        qint64 end = old->endTime - oldDelayPTS + delayPTS;
        if (factor != 1.0) {
            start = qint64(double(old->startTime) * factor + 0.5 - oldDelayPTS) + delayPTS;
            end = qint64(double(old->endTime) * factor + 0.5 - oldDelayPTS) + delayPTS;
        }
        caption->startTime = snapToFrameGrid(start, fpsTrg);
        caption->endTime = snapToFrameGrid(end, fpsTrg);

        double sx = 1.0;
        double sy = 1.0;
        if (convertResolution) {
            const QVector<int> size = resolutionDimensions(resolutionTrg);
            caption->screenWidth = size[0];
            caption->screenHeight = size[1];
            sx = double(caption->screenWidth) / source->screenWidth;
            sy = double(caption->screenHeight) / source->screenHeight;
        } else {
            caption->screenWidth = source->screenWidth;
            caption->screenHeight = source->screenHeight;
        }

        // A caption clamped to the screen gets the free scale that fits it exactly.
        double fx = freeX;
        double width = std::trunc(source->imageWidth() * sx * fx + 0.5);
        if (width < minDim)
            width = source->imageWidth();
        if (width > caption->screenWidth) {
            width = caption->screenWidth;
            fx = double(caption->screenWidth) / source->imageWidth() / sx;
        }
        double fy = freeY;
        double height = std::trunc(source->imageHeight() * sy * fy + 0.5);
        if (height < minDim)
            height = source->imageHeight();
        if (height > caption->screenHeight) {
            height = caption->screenHeight;
            fy = double(caption->screenHeight) / source->imageHeight() / sy;
        }
        caption->setImageWidth(int(width));
        caption->setImageHeight(int(height));

        // Only a changed free scale spreads its extra size around the old position.
        caption->setXOffset(fx != oldFreeScaleX
                                ? targetImageOffset(old->xOffset(), old->screenWidth, old->imageWidth(), rx,
                                                    caption->screenWidth, caption->imageWidth())
                                : offsetOnScreen(std::trunc(old->xOffset() * rx + 0.5), caption->imageWidth(),
                                               caption->screenWidth));
        caption->setYOffset(fy != oldFreeScaleY
                                ? targetImageOffset(old->yOffset(), old->screenHeight, old->imageHeight(), ry,
                                                    caption->screenHeight, caption->imageHeight())
                                : offsetOnScreen(std::trunc(old->yOffset() * ry + 0.5), caption->imageHeight(),
                                               caption->screenHeight));

        const double patchX = rx * fx / oldFreeScaleX;
        const double patchY = ry * fy / oldFreeScaleY;
        for (ErasePatch& patch : caption->erasePatches) {
            patch.x = int(patch.x * patchX + 0.5);
            patch.width = int(patch.width * patchX + 0.5);
            patch.y = int(patch.y * patchY + 0.5);
            patch.height = int(patch.height * patchY + 0.5);
        }
    }
    replaceTargetCaptions(captions);
    validateTargetTimes();
}

void SubtitleProcessor::validateTargetTimes()
{
    const QVector<SubPicture*>& captions = targetCaptions;
    const int count = captions.size();
    // A caption that starts after the next one, where the next follows the one before (or, for the
    // first caption, is followed in order), has a damaged start, as a damaged byte of a time stamp
    // makes it. It is put between its neighbours before any repair, so that none of theirs follows
    // its time: after the previous caption's end, or halfway between the two starts when that end is
    // no time there.
    for (int i = 0; i + 1 < count; ++i) {
        SubPicture* caption = captions[i];
        const qint64 lower = i > 0 ? captions[i - 1]->startTime : 0;
        const qint64 upper = captions[i + 1]->startTime;
        const bool nextInOrder = i > 0 ? upper >= lower : i + 2 < count && captions[i + 2]->startTime >= upper;
        if (upper == 0 || caption->startTime <= upper || !nextInOrder)
            continue;
        printWarning(QStringLiteral("start time of frame %1 is later than the start of the next frame -> fixed\n")
                         .arg(i + 1));
        const qint64 previousEnd = i > 0 ? captions[i - 1]->endTime : 0;
        caption->startTime =
            snapToFrameGrid(previousEnd > lower && previousEnd <= upper ? previousEnd : lower + (upper - lower) / 2,
                            fpsTrg);
        // An end outside the place is repaired as a missing one.
        if (caption->endTime <= caption->startTime || caption->endTime > upper)
            caption->endTime = 0;
    }
    for (int i = 0; i < count; ++i)
        validateCaptionTimes(i, captions[i], i + 1 < count ? captions[i + 1] : nullptr,
                             i > 0 ? captions[i - 1] : nullptr);
}

// Works on copies of the times in a fixed order: start against the previous end, end against the
// next start, then the minimum duration. The neighbours are only read, and either may be null.
void SubtitleProcessor::validateCaptionTimes(int index, SubPicture* caption, SubPicture* next, SubPicture* previous)
{
    const QString frame = QString::number(index + 1);
    qint64 start = caption->startTime;
    qint64 end = caption->endTime;

    // Without a previous caption the bound is -1, so a first caption starting below that is raised
    // to -1, which then snaps to 0.
    const qint64 previousEnd = previous ? previous->endTime : -1;
    if (previousEnd > start) {
        printWarning(QStringLiteral("start time of frame %1 < end of last frame -> fixed\n").arg(frame));
        start = previousEnd;
    }

    // A next caption that starts before this one is out of order: its start is no limit here (it
    // would put the end before the start); its own repair moves it behind this caption instead.
    const bool limited = next && next->startTime != 0 && next->startTime >= start;
    const qint64 limit = limited ? next->startTime : 0;

    if (start < end && limited && end > limit) {
        printWarning(QStringLiteral("end time of frame %1 > start time of next frame -> fixed\n").arg(frame));
        end = limit;
    } else if (end <= start) {
        if (end == 0)
            printWarning(QStringLiteral("missing end time of frame %1 -> fixed\n").arg(frame));
        else
            printWarning(QStringLiteral("end time of frame %1 <= start time -> fixed\n").arg(frame));
        // A start of 900000 without an end gets 1350000, or 1080000 if the next caption starts
        // there.
        end = limited ? qMin(start + defaultDisplayTime, limit) : start + defaultDisplayTime;
    }

    // The next start outranks the minimum: with a start of 90000, a minimum of 45000 and the next
    // caption at 117000, the end becomes 117000 and the caption stays short.
    if (end - start < minTimePTS) {
        const QString minimum = QString::number(minTimePTS / 90.0, 'g', 6);
        if (fixShortFrames) {
            end = limited ? qMin(limit, start + minTimePTS) : start + minTimePTS;
            printWarning(QStringLiteral("duration of frame %1 was shorter than %2ms -> fixed\n").arg(frame, minimum));
        } else {
            printWarning(QStringLiteral("duration of frame %1 is shorter than %2ms\n").arg(frame, minimum));
        }
    }

    // Only repaired times are snapped again; the others keep the value they came with.
    if (start != caption->startTime)
        caption->startTime = snapToFrameGrid(start, fpsTrg);
    if (end != caption->endTime)
        caption->endTime = snapToFrameGrid(end, fpsTrg);
    // The grid of other frame rates rounds down and does not hold its own frame starts exactly, so a
    // repaired end equal to the start can snap to the frame before it.
    if (caption->endTime < caption->startTime)
        caption->endTime = caption->startTime;
}
