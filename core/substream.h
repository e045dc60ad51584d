#ifndef TINDREL_CORE_SUBSTREAM_H
#define TINDREL_CORE_SUBSTREAM_H

#include "core/bitmap.h"
#include "core/formatcontext.h"
#include "core/palette.h"

#include <QImage>
#include <QtGlobal>

class SubPicture;

// One decoded caption: its image, the palette of the image and the index of its dominant colour.
struct DecodedCaption
{
    Bitmap bitmap;
    Palette palette;
    int primaryColorIndex = 0;
};

// A loaded subtitle stream. Each implementation owns its caption records; the stream keeps the
// caption it decoded last as its current one.
class Substream
{
public:
    explicit Substream(const FormatContext& context) : context(context) {}
    Substream(const Substream&) = delete;
    Substream& operator=(const Substream&) = delete;
    virtual ~Substream();

    // Decodes caption index into a value of its own, logging to the given context. Throws
    // "Index: %1 out of bounds.\n" for an index outside 0 .. frameCount() - 1, and the format's
    // messages for a damaged caption, "Caption %1 at %2 has an empty image" for one that decodes to
    // no pixels. Decoding may crop the caption, which sets its record's image
    // size and position; nothing else of the stream changes, so distinct captions may be decoded on
    // several threads at once while nothing else uses the stream.
    DecodedCaption decodeCaption(int index, const FormatContext& context);
    // decodeCaption with the stream's own context; the result becomes the current caption. A
    // failed decode leaves the current caption as it was.
    void decode(int index);

    const DecodedCaption& currentCaption() const { return current; }
    int primaryColorIndex() const { return current.primaryColorIndex; }
    Bitmap* bitmap() { return &current.bitmap; }
    Palette* palette() { return &current.palette; }
    // The current caption as an indexed image on the stream's own pixels.
    QImage image() const { return current.bitmap.toImage(current.palette); }
    QImage image(const Bitmap& bitmap) const { return bitmap.toImage(current.palette); }

    virtual int frameCount() = 0;
    virtual int forcedFrameCount() = 0;
    virtual qint64 endTime(int index) = 0;
    virtual qint64 startTime(int index) = 0;
    virtual qint64 startOffset(int index) = 0;
    virtual bool isForced(int index) = 0;
    virtual SubPicture* subPicture(int index) = 0;

    // Settings, log and run flag of loading and of decode; the conversion core brings the
    // settings up to date before it decodes.
    FormatContext context;

protected:
    // decodeCaption for an index known to be valid.
    virtual DecodedCaption decodeValidCaption(int index, const FormatContext& context) = 0;

    DecodedCaption current;
    int forcedCount = 0;
};

#endif
