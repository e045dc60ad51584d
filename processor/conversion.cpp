/*
 * Converts one caption of the loaded stream and hands out the results. A conversion takes a
 * snapshot of the settings, decodes the caption, lets convertDecodedCaption settle the target
 * caption, and keeps the returned image and palette as the current target. The image getters show
 * what was decoded or converted last, while the per-caption getters read the target list by index.
 * The DVD frame accessors work only on a stream with the DVD interface.
 */
#include "processor/subtitleprocessor.h"

#include "processor/captionconversion.h"

#include "core/subpicture.h"
#include "core/substream.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/substreamdvd.h"

namespace {

// The loaded stream's DVD interface; callers use it only while a VobSub or DVD SUP stream is loaded,
// and that stream is then the current one.
SubstreamDVD& dvdStream(const QSharedPointer<Substream>& substream)
{
    // The cast gives null for a stream of another kind, so the input mode must be known before the
    // call.
    return *dynamic_cast<SubstreamDVD*>(substream.data());
}

} // namespace

FormatSettings SubtitleProcessor::formatSettings() const
{
    FormatSettings format;
    format.alphaCrop = alphaCrop;
    format.alphaThreshold = alphaThreshold;
    format.cropOfsY = cropOfsY;
    format.mergePTSdiff = mergePTSdiff;
    format.languageIdx = languageIdx;
    format.resolutionTrg = resolutionTrg;
    format.fpsTrg = fpsTrg;
    format.swapCrCb = swapCrCb;
    format.useBT601 = useBT601;
    format.fixZeroAlpha = fixZeroAlpha;
    return format;
}

// The settings go in by value, the log and the run flag as pointers. A stream that holds the
// context therefore notices a change of the run flag at once, but a changed setting only when it
// is given a new context.
FormatContext SubtitleProcessor::formatContext()
{
    FormatContext context;
    context.settings = formatSettings();
    context.log = &messageLog;
    context.runFlag = &runFlag;
    return context;
}

ConversionSettings SubtitleProcessor::conversionSettings() const
{
    ConversionSettings conversion;
    conversion.format = formatSettings();
    conversion.outputMode = outputMode;
    conversion.inMode = inMode;
    conversion.paletteMode = paletteMode;
    conversion.scalingFilter = scalingFilter;
    conversion.minDim = minDim;
    // The stored factors are kept while the free scale is off; passing 1 instead spares the
    // conversion a flag of its own.
    conversion.freeScaleX = applyFreeScale ? freeScaleX : 1.0;
    conversion.freeScaleY = applyFreeScale ? freeScaleY : 1.0;
    conversion.lumThresholds = lumThresholds;
    conversion.defaultFrameAlpha = defaultFrameAlpha;
    conversion.currentDvdPalette = currentDvdPalette;
    conversion.currentDvdStreamPalette = currentDvdStreamPalette;
    conversion.cliMode = cliMode;
    conversion.cineBarFactor = cineBarFactor;
    conversion.moveOffsetX = moveOffsetX;
    conversion.moveOffsetY = moveOffsetY;
    conversion.moveModeX = moveModeX;
    conversion.moveModeY = moveModeY;
    return conversion;
}

// With 10 captions in the stream and 8 targets, index 8 throws before anything is logged or
// decoded. With geometryOnly the target caption still gets its size and position, but the target
// image stays that of an earlier conversion.
void SubtitleProcessor::convertCaption(int index, int displayNumber, int displayCount, bool geometryOnly)
{
    // Only decode checks its index, and the target list is addressed by the same one.
    if (index < 0 || index >= targetCaptions.size() || index >= substream->frameCount())
        throw QStringLiteral("Index: %1 out of bounds.\n").arg(index);

    // The decoding line is logged before the decode, so that a decode that throws has its caption
    // named in the log. The stream's context is renewed as well, or it would decode with the
    // settings of its previous one.
    const ConversionSettings settings = conversionSettings();
    printX(decodingLine(*substream, index, displayNumber, displayCount, inMode));
    substream->context = formatContext();
    substream->decode(index);
    const ConvertedCaption converted =
        convertDecodedCaption(*substream, index, substream->currentCaption(), *targetCaptions[index], displayNumber,
                              geometryOnly, settings, messageLog);

    // Done for geometryOnly too, since the frame palette is chosen even when no image is made.
    if (settings.dvdOutput()) {
        dvdTargetCaption->alpha = converted.frameAlpha;
        dvdTargetCaption->palette = converted.framePalette;
        trgPalette = converted.palette;
    }
    if (!geometryOnly) {
        trgBitmap = converted.image;
        trgBitmapUnpatched = converted.unpatched;
        trgPalette = converted.palette;
    }
}

// Paints the caption's present erase patches over the unpatched image of the last conversion, so
// that edited patches show without converting again. The caption must therefore be the one
// converted last.
QImage SubtitleProcessor::patchedTargetImage(SubPicture* caption)
{
    if (caption->erasePatches.isEmpty())
        return trgBitmapUnpatched.toImage(trgPalette);
    Bitmap patched(trgBitmapUnpatched);
    // Pixels are palette indices, so erasing means filling with the most transparent entry.
    const int fill = trgPalette.mostTransparentIndex();
    for (const ErasePatch& patch : caption->erasePatches)
        patched.fillRectangle(patch.x, patch.y, patch.width, patch.height, fill);
    // The bitmap ends here, so the image must own its pixels.
    return patched.toImage(trgPalette).copy();
}

int SubtitleProcessor::frameCount()
{
    return substream ? substream->frameCount() : 0;
}

int SubtitleProcessor::forcedFrameCount()
{
    return substream ? substream->forcedFrameCount() : 0;
}

// Returns a reference, so that callers can change the frame alpha in place; the original values
// further down come as copies.
QVector<int>& SubtitleProcessor::frameAlpha(int index)
{
    return dvdStream(substream).frameAlpha(index);
}

QVector<int>& SubtitleProcessor::framePalette(int index)
{
    return dvdStream(substream).framePalette(index);
}

QVector<int> SubtitleProcessor::originalFrameAlpha(int index)
{
    return dvdStream(substream).originalFrameAlpha(index);
}

QVector<int> SubtitleProcessor::originalFramePalette(int index)
{
    return dvdStream(substream).originalFramePalette(index);
}

QImage SubtitleProcessor::sourceImage()
{
    return substream->image();
}

// Makes index the stream's current caption, so sourceImage shows it from then on.
QImage SubtitleProcessor::decodeSourceImage(int index)
{
    substream->context = formatContext();
    substream->decode(index);
    return substream->image();
}

SubPicture* SubtitleProcessor::sourceSubPicture(int index)
{
    return substream->subPicture(index);
}

// The pointer leads to the record in the target list, not to a copy: changes made through it
// change the target caption.
SubPicture* SubtitleProcessor::targetSubPicture(int index)
{
    return targetCaptions[index];
}

int SubtitleProcessor::targetScreenWidth(int index)
{
    return targetCaptions[index]->screenWidth;
}

int SubtitleProcessor::targetScreenHeight(int index)
{
    return targetCaptions[index]->screenHeight;
}

int SubtitleProcessor::targetXOffset(int index)
{
    return targetCaptions[index]->xOffset();
}

int SubtitleProcessor::targetYOffset(int index)
{
    return targetCaptions[index]->yOffset();
}

int SubtitleProcessor::targetImageWidth(int index)
{
    return targetCaptions[index]->imageWidth();
}

int SubtitleProcessor::targetImageHeight(int index)
{
    return targetCaptions[index]->imageHeight();
}

bool SubtitleProcessor::isTargetExcluded(int index)
{
    return targetCaptions[index]->excluded;
}

// Shows the erase patches as they were at the conversion, unlike patchedTargetImage, which applies
// the present ones.
QImage SubtitleProcessor::targetImage()
{
    return trgBitmap.toImage(trgPalette);
}
