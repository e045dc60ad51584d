#ifndef TINDREL_FORMATS_BLURAY_SUPHD_H
#define TINDREL_FORMATS_BLURAY_SUPHD_H

#include "core/bitmap.h"
#include "core/palette.h"
#include "core/substream.h"
#include "formats/bluray/subpicturehd.h"

#include <QObject>
#include <QScopedPointer>
#include <QVector>

class BitReader;
class BufferedFileReader;

// HD-DVD subtitle stream (".sup" packets beginning "SP"), read and decoded; never written.
class SupHD : public QObject, public Substream
{
    Q_OBJECT

public:
    SupHD(const QString& fileName, const FormatContext& context);
    ~SupHD() override;

    // Reads every packet into a caption record. A damaged packet after at least one good one ends the
    // walk with a logged error and keeps the captions read; before any, its message is thrown.
    void readAllCaptions();

    int frameCount() override { return captions.size(); }
    int forcedFrameCount() override { return 0; }
    qint64 endTime(int index) override { return captions[index].endTime; }
    qint64 startTime(int index) override { return captions[index].startTime; }
    qint64 startOffset(int index) override { return captions[index].evenOffset; }
    bool isForced(int) override { return false; }
    SubPicture* subPicture(int index) override { return &captions[index]; }

    Palette decodeCaptionPalette(const SubPictureHD* caption, const FormatContext& context) const;
    Bitmap decodeCaptionImage(const SubPictureHD* caption, int transparentIndex) const;
    // Decodes one field into every second row of bitmap, from byte offset startOffset of its pixels.
    static void decodeRleLine(Bitmap& bitmap, int startOffset, int width, int maximumPixels, BitReader& reader);

signals:
    void maxProgressChanged(qint64 value);
    void currentProgressChanged(qint64 value);

private:
    DecodedCaption decodeValidCaption(int index, const FormatContext& context) override;
    void readPacket(qint64 position, SubPictureHD& caption);

    QScopedPointer<BufferedFileReader> reader;
    QString fileName;
    QVector<SubPictureHD> captions;
};

#endif
