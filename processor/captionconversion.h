#ifndef TINDREL_PROCESSOR_CAPTIONCONVERSION_H
#define TINDREL_PROCESSOR_CAPTIONCONVERSION_H

#include "core/bitmap.h"
#include "core/formatcontext.h"
#include "core/palette.h"
#include "processor/subtitleprocessor.h"

#include <QString>
#include <QVector>

class Filter;
class SubPicture;
class Substream;
struct DecodedCaption;

// What the conversion of one caption reads besides the caption: the processor's settings as they
// were when the conversion began. With them a caption is converted without touching the processor,
// so that an export converts several captions at once.
struct ConversionSettings
{
    FormatSettings format;
    SubtitleProcessor::OutputMode outputMode = SubtitleProcessor::OutputVobSub;
    SubtitleProcessor::InputMode inMode = SubtitleProcessor::InputVobSub;
    SubtitleProcessor::PaletteMode paletteMode = SubtitleProcessor::PaletteKeep;
    Filter* scalingFilter = nullptr;  // null: bilinear
    int minDim = 8;
    // The free scale in effect: 1 when it is not applied.
    double freeScaleX = 1.0;
    double freeScaleY = 1.0;
    QVector<int> lumThresholds;
    QVector<int> defaultFrameAlpha;
    Palette currentDvdPalette;
    Palette currentDvdStreamPalette;
    // Command-line mode moves every caption right after its conversion.
    bool cliMode = false;
    double cineBarFactor = 0.0;
    int moveOffsetX = 0;
    int moveOffsetY = 0;
    SubtitleProcessor::MoveModeX moveModeX = SubtitleProcessor::MoveXKeep;
    SubtitleProcessor::MoveModeY moveModeY = SubtitleProcessor::MoveYKeep;

    bool dvdOutput() const
    {
        return outputMode == SubtitleProcessor::OutputVobSub || outputMode == SubtitleProcessor::OutputSupIfo;
    }
};

// One converted caption: its target image (erase patches applied), the same before the patches,
// and the palette of both; for the DVD outputs also the frame alpha and frame palette of the DVD
// work caption, and then palette is the caption palette they give.
struct ConvertedCaption
{
    Bitmap image;
    Bitmap unpatched;
    Palette palette;
    QVector<int> frameAlpha;
    QVector<int> framePalette;
};

// A log that keeps the messages of one caption, so that captions converted side by side are logged
// in caption order. Verbose messages are kept only when they would be shown.
class RecordedLog final : public MessageLog
{
public:
    explicit RecordedLog(bool verbose) : keepsVerbose(verbose) {}

    void print(const QString& message) override;
    void printX(const QString& message) override;
    void printWarning(const QString& message) override;
    void printError(const QString& message) override;
    bool verbose() const override { return keepsVerbose; }

    // Passes every message on, in the order it came.
    void replayTo(MessageLog& log) const;

private:
    enum class Level { Print, PrintX, Warning, Error };
    struct Entry
    {
        Level level;
        QString message;
    };

    bool keepsVerbose;
    QVector<Entry> entries;
};

// The line every conversion of a caption begins with: "Decoding frame %1/%2" and the caption's file
// offset (none for a BDN XML stream).
QString decodingLine(Substream& stream, int index, int displayNumber, int displayCount,
                     SubtitleProcessor::InputMode inMode);

// "caption %1 at %2": the caption's place in the stream and its start time, as a warning names a
// caption that cannot be decoded.
QString captionName(Substream& stream, int index);

// Converts caption index of stream, already decoded as decoded, into its target form: settles the
// image size and position of target (its target caption), marks it decoded, chooses the frame
// palette for a DVD output, scales and reduces the image and applies target's erase patches; in
// command-line mode target is then moved. With geometryOnly no image is made. It reads nothing but
// its arguments and the caption records of index, and changes nothing but target, so distinct
// captions may be converted on several threads at once.
ConvertedCaption convertDecodedCaption(Substream& stream, int index, const DecodedCaption& decoded, SubPicture& target,
                                       int displayNumber, bool geometryOnly, const ConversionSettings& settings,
                                       MessageLog& log);

#endif
