/*
 * Decodes the captions that a DVD stream has loaded and takes in new ones: a container's reader
 * hands each unit's control bytes to completeCaption and reports a caption it has to drop through
 * warnCaptionSkipped.
 */
#include "formats/dvd/dvdcaptionstream.h"

#include "core/timeutil.h"

DvdCaptionStream::DvdCaptionStream(const FormatContext& context) : Substream(context)
{
    // Before any decode the current caption has the four colours of a DVD caption.
    current.palette = Palette(4, true);
}

DvdCaptionStream::~DvdCaptionStream() = default;

DecodedCaption DvdCaptionStream::decodeValidCaption(int index, const FormatContext& context)
{
    try {
        return decodeDvdCaption(&captions[index], context);
    } catch (const QString& message) {
        // Index counts from 0 but the message from 1: index 4 is reported as caption 5.
        throw QString("Caption %1 at %2: %3").arg(index + 1).arg(formatTimestamp(captions[index].startTime), message);
    }
}

bool DvdCaptionStream::completeCaption(SubPictureDVD& caption, const QVector<uchar>& control, int controlOffset,
                                       ControlReader controlReader)
{
    // Copied before the interpretation, which may change lastAlpha: a refused caption must not
    // hand its alpha values on to the captions after it.
    const QVector<int> alphaBefore = lastAlpha;
    const bool forced = interpretControlBytes(caption, control, controlOffset, controlReader, context);
    if (!fieldsFit(caption)) {
        lastAlpha = alphaBefore;
        return false;
    }
    if (forced) {
        ++forcedCount;
    }
    return true;
}

void DvdCaptionStream::warnCaptionSkipped(const QString& damage, int number, const std::optional<qint64>& startTime)
{
    const QString caption = startTime ? QString("caption %1 at %2").arg(number).arg(formatTimestamp(*startTime))
                                      : QString("caption %1").arg(number);
    context.log->printWarning(QString("%1: %2 is skipped\n").arg(damage, caption));
}
