#ifndef TINDREL_FORMATS_DVD_DVDCAPTIONSTREAM_H
#define TINDREL_FORMATS_DVD_DVDCAPTIONSTREAM_H

#include "core/substream.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/substreamdvd.h"

#include <QObject>
#include <QVector>

// What the two DVD streams (VobSub and DVD SUP) share as loaded streams: their caption records and
// the stream operations on them. The containers differ only in how they read and write the units.
class DvdCaptionStream : public QObject, public Substream, public SubstreamDVD
{
    Q_OBJECT

public:
    ~DvdCaptionStream() override;

    int frameCount() override { return captions.size(); }
    int forcedFrameCount() override { return forcedCount; }
    qint64 endTime(int index) override { return captions[index].endTime; }
    qint64 startTime(int index) override { return captions[index].startTime; }
    // The packet's file offset: its low 32 bits, signed.
    qint64 startOffset(int index) override { return static_cast<qint32>(captions[index].offset); }
    bool isForced(int index) override { return captions[index].forced; }
    SubPicture* subPicture(int index) override { return &captions[index]; }

signals:
    void maxProgressChanged(qint64 maximum);
    void currentProgressChanged(qint64 position);

protected:
    explicit DvdCaptionStream(const FormatContext& context);

    DecodedCaption decodeValidCaption(int index, const FormatContext& context) override;
    SubPictureDVD& dvdCaption(int index) override { return captions[index]; }

    QVector<SubPictureDVD> captions;
};

#endif
