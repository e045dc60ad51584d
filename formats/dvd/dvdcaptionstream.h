#ifndef TINDREL_FORMATS_DVD_DVDCAPTIONSTREAM_H
#define TINDREL_FORMATS_DVD_DVDCAPTIONSTREAM_H

#include "core/substream.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/substreamdvd.h"

#include <QObject>
#include <QString>
#include <QVector>

#include <optional>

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

    // Names the caption in the message of a decode that fails.
    DecodedCaption decodeValidCaption(int index, const FormatContext& context) override;
    SubPictureDVD& dvdCaption(int index) override { return captions[index]; }

    // Interprets the control bytes of caption's unit (interpretControlBytes) and counts a forced
    // caption. False when the caption's fields cannot be decoded (SubstreamDVD::fieldsFit): such a
    // caption is none of the stream's, so the stream stays as it was before it.
    bool completeCaption(SubPictureDVD& caption, const QVector<uchar>& control, int controlOffset,
                         ControlReader controlReader);
    // Warns that damage keeps caption number (its place in the stream, skipped captions counted) from
    // being read; the time is left out where the damage took it too.
    void warnCaptionSkipped(const QString& damage, int number, const std::optional<qint64>& startTime);

    QVector<SubPictureDVD> captions;
};

#endif
