/*
 * Builds the one-line text that describes a caption in the source and target previews. The text
 * comes from the caption record alone; the source and target versions differ only in the list that
 * record is taken from.
 */
#include "processor/subtitleprocessor.h"

#include "core/subpicture.h"
#include "core/substream.h"
#include "core/timeutil.h"

// One layout for both previews, so that source and target compare field by field.
QString SubtitleProcessor::captionInfo(const SubPicture& caption) const
{
    const QString gap = QStringLiteral("    ");
    // The second corner is offset plus size, so it lies one past the last pixel: an image 200 wide
    // at x 100 shows 300, while its last column is 299.
    return QStringLiteral("screen size: ") + QString::number(caption.screenWidth) + QLatin1Char('x')
           + QString::number(caption.screenHeight) + gap + QStringLiteral("image size: ")
           + QString::number(caption.imageWidth()) + QLatin1Char('x') + QString::number(caption.imageHeight()) + gap
           + QStringLiteral("pos: (") + QString::number(caption.xOffset()) + QLatin1Char(',')
           + QString::number(caption.yOffset()) + QStringLiteral(") - (")
           + QString::number(caption.xOffset() + caption.imageWidth()) + QLatin1Char(',')
           + QString::number(caption.yOffset() + caption.imageHeight()) + QLatin1Char(')') + gap
           + QStringLiteral("start: ") + formatTimestamp(caption.startTime) + gap + QStringLiteral("end: ")
           + formatTimestamp(caption.endTime) + gap + QStringLiteral("forced: ")
           + (caption.forced ? QStringLiteral("yes") : QStringLiteral("no"));
}

// Needs a loaded stream, and index must name one of its captions.
QString SubtitleProcessor::sourceCaptionInfo(int index)
{
    return captionInfo(*substream->subPicture(index));
}

QString SubtitleProcessor::targetCaptionInfo(int index)
{
    return captionInfo(*targetCaptions[index]);
}
