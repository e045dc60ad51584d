#ifndef TINDREL_FORMATS_DVD_SUPDVD_H
#define TINDREL_FORMATS_DVD_SUPDVD_H

#include "formats/dvd/dvdcaptionstream.h"

#include <QString>
#include <QVector>

// A DVD SUP stream: "SP" packets, one subpicture unit per caption, with the screen size, language and
// palette of a title set's IFO file beside it. Reads both, decodes captions, and encodes captions into
// "SP" packets and the IFO file of an export.
class SupDVD : public DvdCaptionStream
{
    Q_OBJECT

public:
    SupDVD(const QString& supFileName, const QString& ifoFileName, const FormatContext& context);
    ~SupDVD() override;

    // Takes the screen size, language and 16-colour palette from the IFO file.
    void readIfo();
    // Reads every packet of the SUP file into a caption record.
    void readAllSupPackets();
    // Reads the packet at offset into a new caption record; returns the offset of the next packet.
    qint64 parseSupPacket(qint64 offset);

    // The "SP" packet of one converted caption (bitmap pixel values 0..3), with the crop offset of
    // context.
    static QVector<uchar> encodeSupPacket(SubPictureDVD* caption, const Bitmap& bitmap, const FormatContext& context);
    // Writes the IFO file of an export: the video standard of firstCaption's screen height, the
    // output language of context and the first 16 entries of palette.
    static void writeIfo(const QString& fileName, SubPicture* firstCaption, const Palette& palette,
                         const FormatContext& context);

private:
    QString supFileName;
    QString ifoFileName;
};

#endif
