/*
 * Converts one decoded caption into the image, palette and geometry of the output, and buffers log
 * messages for later delivery. convertDecodedCaption drives the work: for a DVD output it first
 * settles the frame alpha and palettes, then updates the target's size and offsets, and then makes
 * the image and fills the erase patches. That order matters, because the DVD branch of the image
 * step relies on the palette already being in the result. The target record is changed in place,
 * while pixels and palettes travel in the returned ConvertedCaption.
 */
#include "processor/captionconversion.h"

#include "core/bitmappalettepair.h"
#include "core/subpicture.h"
#include "core/substream.h"
#include "core/timeutil.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/substreamdvd.h"

namespace {

// Says nothing about the output format: both callers ask only once a DVD output is established.
// Frame palette and image must agree on the answer, since kept pixel values only make sense with
// the kept frame palette.
bool keepsDvdColors(const ConversionSettings& settings)
{
    return (settings.inMode == SubtitleProcessor::InputVobSub || settings.inMode == SubtitleProcessor::InputSupDVD) &&
           settings.paletteMode == SubtitleProcessor::PaletteKeep;
}

// Frame alpha, frame palette and caption palette of caption index for a DVD output, into result.
void decideFramePalette(Substream& stream, int index, const DecodedCaption& decoded,
                        const ConversionSettings& settings, ConvertedCaption& result)
{
    // A scratch record that carries just the alpha and palette captionPalette is to combine.
    SubPictureDVD frame;
    // The input mode in the settings must describe the stream passed in, because the result of the
    // cast is used without a test for null.
    if (keepsDvdColors(settings)) {
        // A DVD input keeps its own frame palette; the stream is then a DVD stream.
        SubstreamDVD& dvd = *dynamic_cast<SubstreamDVD*>(&stream);
        frame.alpha = dvd.frameAlpha(index);
        frame.palette = dvd.framePalette(index);
        result.palette = SubstreamDVD::captionPalette(frame, settings.currentDvdStreamPalette, settings.format.alphaCrop);
    } else {
        const Palette& decodedPalette = decoded.palette;
        const int primary = decoded.primaryColorIndex;
        // A primary index past the end of the palette counts as black. Only red, green and blue
        // enter the search below, not alpha.
        const QRgb color = primary < decodedPalette.size() ? decodedPalette.argb(primary) : 0;
        const Palette& dvdPalette = settings.currentDvdPalette;

        // The nearest colour among the light entries of the DVD palette, each followed by its darker partner.
        int best = 0;
        // Larger than any possible distance (3 * 255 * 255 = 195075), so the first entry compared
        // always replaces the initial 0. best stays 0 only for a palette of fewer than two
        // entries.
        int bestDistance = 0xffffff;
        // Visits entries 1, 2, 4, 6 and so on; with 16 entries the last is 14, whose partner is
        // 15. On equal distances the earlier entry wins. A best of 4 gives the frame palette {0,
        // 4, 5, 0}.
        for (int i = 1; i < dvdPalette.size(); i = i == 1 ? 2 : i + 2) {
            const QRgb entry = dvdPalette.argb(i);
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
        frame.palette = best == 1 ? QVector<int>{0, 1, 3, 0} : QVector<int>{0, best, best + 1, 0};
        frame.alpha = settings.defaultFrameAlpha;
        result.palette = SubstreamDVD::captionPalette(frame, dvdPalette, settings.format.alphaCrop);
    }
    result.frameAlpha = frame.alpha;
    result.framePalette = frame.palette;
}

// Target image size of the caption; its offsets only along an axis whose size changed, so that
// moves and edits survive a conversion for display.
void updateTargetGeometry(const SubPicture& source, SubPicture& target, const ConversionSettings& settings)
{
    // The cast keeps the fraction: from 720 to 1920 the factor is 2.67, where an integer division
    // would give 2.
    const double rx = double(target.screenWidth) / source.screenWidth;
    const double ry = double(target.screenHeight) / source.screenHeight;

    const int width = SubtitleProcessor::targetImageSize(source.imageWidth(), rx, settings.freeScaleX,
                                                         target.screenWidth, settings.minDim);
    if (width != target.imageWidth())
        target.setXOffset(SubtitleProcessor::targetImageOffset(source.xOffset(), source.screenWidth,
                                                               source.imageWidth(), rx, target.screenWidth, width));
    const int height = SubtitleProcessor::targetImageSize(source.imageHeight(), ry, settings.freeScaleY,
                                                          target.screenHeight, settings.minDim);
    if (height != target.imageHeight())
        target.setYOffset(SubtitleProcessor::targetImageOffset(source.yOffset(), source.screenHeight,
                                                               source.imageHeight(), ry, target.screenHeight, height));
    // Stored last, because the comparisons above need the target's previous size to tell whether
    // an axis changed.
    target.setImageWidth(width);
    target.setImageHeight(height);
}

// The decoded image at width x height in the target's colours; resized tells whether that size
// differs from the caption's size as decoded.
void makeImage(const DecodedCaption& decoded, int width, int height, bool resized, const ConversionSettings& settings,
               ConvertedCaption& result)
{
    const Bitmap& bitmap = decoded.bitmap;
    const Palette& palette = decoded.palette;
    // Null selects the bilinear variant in each scaling branch below.
    Filter* filter = settings.scalingFilter;
    const int alphaThreshold = settings.format.alphaThreshold;

    // Kept DVD colours leave the pixel values as indices into the kept frame palette. Otherwise
    // the luminance thresholds and the alpha threshold choose the new values, even when the size
    // stays the same.
    if (settings.dvdOutput()) {
        // The palette is the caption palette of the frame palette.
        if (keepsDvdColors(settings) && !resized)
            result.image = bitmap;
        else if (keepsDvdColors(settings))
            result.image = filter ? bitmap.scaleFiltered(width, height, palette, filter)
                                  : bitmap.scaleBilinear(width, height, palette);
        else if (!resized)
            result.image = bitmap.convertByLuminance(palette, alphaThreshold, settings.lumThresholds);
        else
            result.image = filter ? bitmap.scaleFilteredByLuminance(width, height, palette, alphaThreshold,
                                                                    settings.lumThresholds, filter)
                                  : bitmap.scaleBilinearByLuminance(width, height, palette, alphaThreshold,
                                                                    settings.lumThresholds);
    } else if (!resized) {
        // Without a size change, the palette mode plays no part for outputs other than DVD.
        result.image = bitmap;
        result.palette = palette;
    } else if (settings.paletteMode == SubtitleProcessor::PaletteKeep) {
        result.image = filter ? bitmap.scaleFiltered(width, height, palette, filter)
                              : bitmap.scaleBilinear(width, height, palette);
        result.palette = palette;
    } else {
        const bool dither = settings.paletteMode == SubtitleProcessor::PaletteDither;
        // Scaling builds a new palette here, and the pixel values index that one, so bitmap and
        // palette must be taken from the same pair.
        const BitmapPalettePair pair = filter ? bitmap.scaleFilteredToNewPalette(width, height, palette, filter, dither)
                                              : bitmap.scaleBilinearToNewPalette(width, height, palette, dither);
        result.image = pair.bitmap;
        result.palette = pair.palette;
    }
}

} // namespace

// The one level that can be dropped: without keepsVerbose the message is not recorded, so a replay
// cannot bring it back.
void RecordedLog::print(const QString& message)
{
    if (keepsVerbose)
        entries.append({Level::Print, message});
}

void RecordedLog::printX(const QString& message)
{
    entries.append({Level::PrintX, message});
}

void RecordedLog::printWarning(const QString& message)
{
    entries.append({Level::Warning, message});
}

void RecordedLog::printError(const QString& message)
{
    entries.append({Level::Error, message});
}

// Delivers the messages in the order they were recorded, each through the method of its own level.
// The entries stay, so a second call would repeat them.
void RecordedLog::replayTo(MessageLog& log) const
{
    for (const Entry& entry : entries) {
        switch (entry.level) {
        case Level::Print:
            log.print(entry.message);
            break;
        case Level::PrintX:
            log.printX(entry.message);
            break;
        case Level::Warning:
            log.printWarning(entry.message);
            break;
        case Level::Error:
            log.printError(entry.message);
            break;
        }
    }
}

// The number is shown as given, without adding one. The offset is cut to its low 32 bits and
// padded to eight hex digits: 4096 reads 00001000.
QString decodingLine(Substream& stream, int index, int displayNumber, int displayCount,
                     SubtitleProcessor::InputMode inMode)
{
    QString line = QStringLiteral("Decoding frame %1/%2").arg(displayNumber).arg(displayCount);
    if (inMode == SubtitleProcessor::InputXml)
        line += QLatin1Char('\n');
    else
        line += QStringLiteral(" at offset %1\n").arg(quint32(stream.startOffset(index)), 8, 16, QLatin1Char('0'));
    return line;
}

// index counts from zero, so index 0 is named caption 1.
QString captionName(Substream& stream, int index)
{
    return QStringLiteral("caption %1 at %2").arg(index + 1).arg(formatTimestamp(stream.startTime(index)));
}

// decoded must belong to the caption at index. With geometryOnly the target is still updated and a
// DVD output still gets its palettes, but no image is made.
ConvertedCaption convertDecodedCaption(Substream& stream, int index, const DecodedCaption& decoded, SubPicture& target,
                                       int displayNumber, bool geometryOnly, const ConversionSettings& settings,
                                       MessageLog& log)
{
    ConvertedCaption result;
    // Decoding may have cropped the caption.
    const SubPicture& source = *stream.subPicture(index);
    const int sourceWidth = source.imageWidth();
    const int sourceHeight = source.imageHeight();

    if (settings.dvdOutput())
        decideFramePalette(stream, index, decoded, settings, result);

    updateTargetGeometry(source, target, settings);
    target.decoded = true;

    int width = target.imageWidth();
    int height = target.imageHeight();
    const int minDim = settings.minDim;
    // One side below minDim, in source or target, turns scaling off for both axes: with minDim 8,
    // a 100 x 6 source is converted at 100 x 6. The size stored in the target is not touched.
    if (width < minDim || height < minDim || sourceWidth < minDim || sourceHeight < minDim) {
        width = sourceWidth;
        height = sourceHeight;
    }

    if (!geometryOnly) {
        makeImage(decoded, width, height, width != sourceWidth || height != sourceHeight, settings, result);
        if (target.erasePatches.isEmpty()) {
            result.unpatched = result.image;
        } else {
            // Taken before the rectangles are filled, so it holds the image as it was without the
            // patches.
            result.unpatched = Bitmap(result.image);
            // Needs the final palette of the result. The patches are applied in pixels of the
            // converted image, without scaling.
            const int fill = result.palette.mostTransparentIndex();
            for (const ErasePatch& patch : target.erasePatches)
                result.image.fillRectangle(patch.x, patch.y, patch.width, patch.height, fill);
        }
    }

    // Comes last because it works on the size and offsets settled above. It is given the target
    // only, so the image in the result stays as made.
    if (settings.cliMode)
        SubtitleProcessor::moveCaptionToBounds(&target, displayNumber, settings.cineBarFactor, settings.moveOffsetX,
                                               settings.moveOffsetY, settings.moveModeX, settings.moveModeY,
                                               settings.format.cropOfsY, log);
    return result;
}
