#ifndef TINDREL_TESTS_FAKESTREAM_H
#define TINDREL_TESTS_FAKESTREAM_H

#include "core/bitmap.h"
#include "core/palette.h"
#include "core/subpicture.h"
#include "core/substream.h"

#include <QVector>

// A loaded stream made of caption records only, for the parts of the processor that never decode.
class FakeStream : public Substream
{
public:
    explicit FakeStream(const QVector<SubPicture>& captions) : Substream(FormatContext()), captions(captions) {}

    int frameCount() override { return captions.size(); }
    int forcedFrameCount() override { return forcedCount; }
    void setForcedFrameCount(int count) { forcedCount = count; }
    qint64 endTime(int index) override { return captions[index].endTime; }
    qint64 startTime(int index) override { return captions[index].startTime; }
    qint64 startOffset(int) override { return 0; }
    bool isForced(int index) override { return captions[index].forced; }
    SubPicture* subPicture(int index) override { return &captions[index]; }

    QVector<SubPicture> captions;

protected:
    DecodedCaption decodeValidCaption(int, const FormatContext&) override { return DecodedCaption(); }
};

// A caption on a screen of the given size with its image at (x, y).
inline SubPicture makeCaption(int screenWidth, int screenHeight, int x, int y, int width, int height,
                              qint64 start = -1, qint64 end = 0)
{
    SubPicture caption;
    caption.screenWidth = screenWidth;
    caption.screenHeight = screenHeight;
    caption.setXOffset(x);
    caption.setYOffset(y);
    caption.setImageWidth(width);
    caption.setImageHeight(height);
    caption.startTime = start;
    caption.endTime = end;
    return caption;
}

#endif
