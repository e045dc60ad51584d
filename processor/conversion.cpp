#include "processor/subtitleprocessor.h"

#include "core/bitmappalettepair.h"
#include "core/subpicture.h"
#include "core/substream.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/substreamdvd.h"

namespace {

// The loaded stream's DVD interface; callers use it only while a VobSub or DVD SUP stream is loaded,
// and that stream is then the current one.
SubstreamDVD& dvdStream(const QSharedPointer<Substream>& substream)
{
    return *dynamic_cast<SubstreamDVD*>(substream.data());
}

} // namespace

void SubtitleProcessor::convertCaption(int index, int displayNumber, int displayCount, bool geometryOnly)
{
    // Only decode checks its index, and the target list is addressed by the same one.
    if (index < 0 || index >= targetCaptions.size() || index >= substream->frameCount())
        throw QStringLiteral("Index: %1 out of bounds.\n").arg(index);

    QString line = QStringLiteral("Decoding frame %1/%2").arg(displayNumber).arg(displayCount);
    if (inMode == InputXml)
        line += QLatin1Char('\n');
    else
        line += QStringLiteral(" at offset %1\n").arg(quint32(substream->startOffset(index)), 8, 16, QLatin1Char('0'));
    printX(line);

    const SubPicture* source = substream->subPicture(index);
    substream->decode(index);
    // Decoding may have cropped the caption.
    const int sourceWidth = source->imageWidth();
    const int sourceHeight = source->imageHeight();

    const bool dvdOutput = outputMode == OutputVobSub || outputMode == OutputSupIfo;
    if (dvdOutput)
        decideFramePalette(index);

    updateTargetGeometry(index);
    SubPicture* target = targetCaptions[index];
    target->decoded = true;

    int width = target->imageWidth();
    int height = target->imageHeight();
    if (width < minDim || height < minDim || sourceWidth < minDim || sourceHeight < minDim) {
        width = sourceWidth;
        height = sourceHeight;
    }

    if (!geometryOnly) {
        const Bitmap& decoded = *substream->bitmap();
        const Palette& decodedPalette = *substream->palette();
        const bool resized = width != sourceWidth || height != sourceHeight;
        const bool keepColors = (inMode == InputVobSub || inMode == InputSupDVD) && paletteMode == PaletteKeep;

        Bitmap image;
        Palette palette;
        if (dvdOutput) {
            if (keepColors && !resized)
                image = decoded;
            else if (keepColors)
                image = scalingFilter ? decoded.scaleFiltered(width, height, decodedPalette, scalingFilter)
                                      : decoded.scaleBilinear(width, height, decodedPalette);
            else if (!resized)
                image = decoded.convertByLuminance(decodedPalette, alphaThreshold, lumThresholds);
            else
                image = scalingFilter ? decoded.scaleFilteredByLuminance(width, height, decodedPalette, alphaThreshold,
                                                                         lumThresholds, scalingFilter)
                                      : decoded.scaleBilinearByLuminance(width, height, decodedPalette, alphaThreshold,
                                                                         lumThresholds);
            palette = trgPalette;
        } else if (!resized) {
            image = decoded;
            palette = decodedPalette;
        } else if (paletteMode == PaletteKeep) {
            image = scalingFilter ? decoded.scaleFiltered(width, height, decodedPalette, scalingFilter)
                                  : decoded.scaleBilinear(width, height, decodedPalette);
            palette = decodedPalette;
        } else {
            const bool dither = paletteMode == PaletteDither;
            const BitmapPalettePair pair =
                scalingFilter ? decoded.scaleFilteredToNewPalette(width, height, decodedPalette, scalingFilter, dither)
                              : decoded.scaleBilinearToNewPalette(width, height, decodedPalette, dither);
            image = pair.bitmap;
            palette = pair.palette;
        }

        if (target->erasePatches.isEmpty()) {
            trgBitmapUnpatched = image;
        } else {
            trgBitmapUnpatched = Bitmap(image);
            const int fill = palette.mostTransparentIndex();
            for (const ErasePatch& patch : target->erasePatches)
                image.fillRectangle(patch.x, patch.y, patch.width, patch.height, fill);
        }
        trgBitmap = image;
        trgPalette = palette;
    }

    if (cliMode)
        moveCaptionToBounds(target, displayNumber, cineBarFactor, moveOffsetX, moveOffsetY, moveModeX, moveModeY,
                            cropOfsY);
}

void SubtitleProcessor::decideFramePalette(int index)
{
    if ((inMode == InputVobSub || inMode == InputSupDVD) && paletteMode == PaletteKeep) {
        SubstreamDVD& dvd = dvdStream(substream);
        dvdTargetCaption->alpha = dvd.frameAlpha(index);
        dvdTargetCaption->palette = dvd.framePalette(index);
        trgPalette = SubstreamDVD::captionPalette(*dvdTargetCaption, currentDvdStreamPalette, alphaCrop);
        return;
    }

    const Palette& decodedPalette = *substream->palette();
    const int primary = substream->primaryColorIndex();
    const QRgb color = primary < decodedPalette.size() ? decodedPalette.argb(primary) : 0;

    // The nearest colour among the light entries of the DVD palette, each followed by its darker partner.
    int best = 0;
    int bestDistance = 0xffffff;
    for (int i = 1; i < currentDvdPalette.size(); i = i == 1 ? 2 : i + 2) {
        const QRgb entry = currentDvdPalette.argb(i);
        const int dr = qRed(color) - qRed(entry);
        const int dg = qGreen(color) - qGreen(entry);
        const int db = qBlue(color) - qBlue(entry);
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
            if (distance == 0)
                break;
        }
    }
    // White (entry 1) pairs with entry 3.
    dvdTargetCaption->palette = best == 1 ? QVector<int>{0, 1, 3, 0} : QVector<int>{0, best, best + 1, 0};
    dvdTargetCaption->alpha = defaultFrameAlpha;
    trgPalette = SubstreamDVD::captionPalette(*dvdTargetCaption, currentDvdPalette, alphaCrop);
}

void SubtitleProcessor::updateTargetGeometry(int index)
{
    const SubPicture* source = substream->subPicture(index);
    SubPicture* target = targetCaptions[index];
    const double rx = double(target->screenWidth) / source->screenWidth;
    const double ry = double(target->screenHeight) / source->screenHeight;
    const double freeX = applyFreeScale ? freeScaleX : 1.0;
    const double freeY = applyFreeScale ? freeScaleY : 1.0;

    // A position is recomputed only along an axis whose size changed, so moves and edits survive.
    const int width = targetImageSize(source->imageWidth(), rx, freeX, target->screenWidth);
    if (width != target->imageWidth())
        target->setXOffset(targetImageOffset(source->xOffset(), source->screenWidth, source->imageWidth(), rx,
                                             target->screenWidth, width));
    const int height = targetImageSize(source->imageHeight(), ry, freeY, target->screenHeight);
    if (height != target->imageHeight())
        target->setYOffset(targetImageOffset(source->yOffset(), source->screenHeight, source->imageHeight(), ry,
                                             target->screenHeight, height));
    target->setImageWidth(width);
    target->setImageHeight(height);
}

QImage SubtitleProcessor::patchedTargetImage(SubPicture* caption)
{
    if (caption->erasePatches.isEmpty())
        return trgBitmapUnpatched.toImage(trgPalette);
    Bitmap patched(trgBitmapUnpatched);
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

QImage SubtitleProcessor::decodeSourceImage(int index)
{
    substream->decode(index);
    return substream->image();
}

SubPicture* SubtitleProcessor::sourceSubPicture(int index)
{
    return substream->subPicture(index);
}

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

QImage SubtitleProcessor::targetImage()
{
    return trgBitmap.toImage(trgPalette);
}
