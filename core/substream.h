#ifndef TINDREL_CORE_SUBSTREAM_H
#define TINDREL_CORE_SUBSTREAM_H

#include <QImage>
#include <QtGlobal>

class Bitmap;
class Palette;
class SubPicture;

// A loaded subtitle stream. Each implementation owns its caption records and the bitmap, palette and
// primary colour index of the caption it decoded last. Only decode checks its index.
class Substream
{
public:
    Substream() = default;
    Substream(const Substream&) = delete;
    Substream& operator=(const Substream&) = delete;
    virtual ~Substream();

    // Throws "Index: %1 out of bounds.\n" for an index outside 0 .. frameCount() - 1, and the format's
    // messages for a damaged caption.
    virtual void decode(int index) = 0;
    virtual int primaryColorIndex() = 0;
    virtual int frameCount() = 0;
    virtual int forcedFrameCount() = 0;
    virtual qint64 endTime(int index) = 0;
    virtual qint64 startTime(int index) = 0;
    virtual qint64 startOffset(int index) = 0;
    virtual bool isForced(int index) = 0;
    virtual Bitmap* bitmap() = 0;
    virtual Palette* palette() = 0;
    virtual SubPicture* subPicture(int index) = 0;
    virtual QImage image() = 0;
    virtual QImage image(const Bitmap& bitmap) = 0;

protected:
    // The message decode throws for an index outside the caption list.
    static QString indexOutOfBoundsMessage(int index);

    int forcedCount = 0;
};

#endif
