#ifndef TINDREL_FORMATS_DVD_SUBSTREAMDVD_H
#define TINDREL_FORMATS_DVD_SUBSTREAMDVD_H

#include "core/bitmap.h"
#include "core/palette.h"
#include "core/substream.h"

#include <QVector>

class BufferedFileReader;
class SubPictureDVD;

// Shared state and second interface of the two DVD streams (VobSub and DVD SUP): the 16-colour stream
// palette, the frame alpha of the caption read last, the screen geometry and language of the stream
// and the input reader. It also holds the run-length coding of the 2-bit subpicture images and the
// control-byte interpretation that both readers share.
class SubstreamDVD
{
public:
    SubstreamDVD();
    virtual ~SubstreamDVD();
    SubstreamDVD(const SubstreamDVD&) = delete;
    SubstreamDVD& operator=(const SubstreamDVD&) = delete;

    // The interface the conversion core uses on a loaded DVD stream. The per-caption operations do
    // not check the index.
    virtual void setImportedPalette(const Palette& palette);
    virtual int languageIndex() const;
    virtual Palette* importedPalette();
    virtual QVector<int>& frameAlpha(int index);
    virtual QVector<int>& framePalette(int index);
    virtual QVector<int> originalFrameAlpha(int index);
    virtual QVector<int> originalFramePalette(int index);

    // Decodes length bytes of data from start into the rows firstRow, firstRow + 2, ... of bitmap,
    // width pixels a row, until pixelBudget pixels are accounted for. Never reads outside
    // data[start .. start + length - 1] nor writes outside the bitmap; a code cut off by the end of
    // the field is dropped.
    static void decodeRleField(const QVector<uchar>& data, int start, int length, Bitmap& bitmap, int firstRow,
                               int width, int pixelBudget);
    // Run-length data of the even (rows 0, 2, ...) or odd rows of image, followed by two zero bytes.
    static QVector<uchar> encodeRleLines(const Bitmap& image, bool even);

    // The 4-entry caption palette of caption: stream colours of its frame palette with its frame alpha;
    // entries whose alpha is below alphaCrop become transparent black.
    static Palette captionPalette(const SubPictureDVD& caption, const Palette& streamPalette, int alphaCrop);

    // Whether both fields of caption start inside its run-length data and hold at least one byte:
    // what decoding its image needs of the field offsets.
    static bool fieldsFit(const SubPictureDVD& caption);
    // The caption's image as read (originalWidth x originalHeight, pixel values 0..3). Throws
    // "Corrupt buffer offset information" when its fields do not fit (fieldsFit).
    Bitmap decodeCaptionImage(const SubPictureDVD& caption, int fillIndex, MessageLog& log) const;
    // Decodes caption and crops it to its visible part, which sets the caption's image size and
    // position (restored to the as-read ones when the whole image is visible).
    DecodedCaption decodeDvdCaption(SubPictureDVD* caption, const FormatContext& context) const;

protected:
    // The caption record at index of the owning stream's caption vector.
    virtual SubPictureDVD& dvdCaption(int index) = 0;

    // Replaces the input reader by a new one on fileName (throws when it cannot be opened).
    void openReader(const QString& fileName);

    // Parameter bytes that follow a control command byte.
    static int commandParameterCount(int command);

    // Which reader interprets the control bytes: the VobSub reader keeps the repaired alpha as the
    // original one.
    enum class ControlReader { Sup, Sub };

    // Interprets the control bytes of one subpicture unit (the unit's bytes from controlOffset + 2 to
    // its end) into caption: colours, contrast, display area, field offsets, forced flag and end time,
    // then the zero-alpha repair. Never reads outside control and never throws; irregularities are
    // warnings. Returns true when the unit holds a forced-start command.
    bool interpretControlBytes(SubPictureDVD& caption, const QVector<uchar>& control, int controlOffset,
                               ControlReader controlReader, const FormatContext& context);

    Palette streamPalette;
    BufferedFileReader* reader = nullptr;
    QVector<int> lastAlpha;
    int screenWidth = 720;
    int screenHeight = 576;
    int originX = 0;
    int originY = 0;
    int ptsOffset = 0;
    int languageIdx = 0;
};

#endif
