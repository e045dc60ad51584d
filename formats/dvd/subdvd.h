#ifndef TINDREL_FORMATS_DVD_SUBDVD_H
#define TINDREL_FORMATS_DVD_SUBDVD_H

#include "formats/dvd/dvdcaptionstream.h"

#include <QString>
#include <QVector>

// A VobSub pair: the text index (".idx") and the MPEG-2 program stream of subpicture units (".sub").
// Reads both into caption records, decodes captions, and encodes captions into ".sub" packs and the
// index of an export.
class SubDVD : public DvdCaptionStream
{
    Q_OBJECT

public:
    SubDVD(const QString& subFileName, const QString& idxFileName, const FormatContext& context);
    ~SubDVD() override;

    // Reads the index file: stream settings, palette and one caption record per time stamp of the
    // stream streamIndex (-1: the one the file's "langidx" names). Throws on malformed lines.
    void readIdx(int streamIndex);
    // Completes every caption record from the ".sub" file. A caption whose packs are damaged is
    // left out with a warning; a file of which no caption can be read throws the first damage.
    void readAllSubFrames();

    // The bytes of caption in the ".sub" file: whole 2048-byte packs, with the crop offset of context.
    static QVector<uchar> createSubFrame(SubPictureDVD* caption, const Bitmap& bitmap, const FormatContext& context);
    // Writes the index of an export of one stream (index 0), with the language and crop offset of
    // context; timestamps are the start times of the captions written.
    static void writeIdx(const QString& fileName, SubPicture* firstCaption, const QVector<int>& filePositions,
                         const QVector<qint64>& timestamps, const Palette& palette, const FormatContext& context);

    // Stream index of the "id" line that was read; the ".sub" packets kept have substream id 0x20 + it.
    int streamId = 0;
    // The stream index that was asked for, or the file's own "langidx" when none was.
    int activeLangIdx = 0;

signals:
    void addLanguage(const QString& language);

private:
    // Throws what keeps the caption from being read, naming the offset of the damage.
    void readSubFrame(SubPictureDVD* caption, qint64 endOffset);

    QString idxFileName;
    QString subFileName;
};

#endif
