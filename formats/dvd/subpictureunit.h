#ifndef TINDREL_FORMATS_DVD_SUBPICTUREUNIT_H
#define TINDREL_FORMATS_DVD_SUBPICTUREUNIT_H

#include <QVector>

class Bitmap;
class MessageLog;
class SubPictureDVD;

// The DVD subpicture unit of one caption as both DVD writers build it. The unit's bytes are its size
// and control offset (16 bits each, big-endian), the run-length data and the control sequences; the
// last two bytes of the run-length data double as the date (0) of the first control sequence.
struct SubPictureUnit
{
    QVector<uchar> rleData;      // even-line data followed by odd-line data
    QVector<uchar> controlData;  // the control sequences from the first one's next field on

    int size() const { return rleData.size() + controlData.size() + 4; }
    int controlOffset() const { return rleData.size() + 2; }
    // The whole unit, header included.
    QVector<uchar> bytes() const;

    // Builds the unit of caption (its frame palette and alpha, times, forced flag and geometry) with
    // bitmap (pixel values 0..3) as image. The vertical position is reduced by cropOfsY and kept
    // between 0 and the lowest position that leaves the image on the cropped screen. A display time
    // longer than the stop date can hold is shortened with a warning to log; a unit over 65535 bytes,
    // a coordinate outside 0..4095 and an end before the start are thrown as messages.
    static SubPictureUnit build(const SubPictureDVD& caption, const Bitmap& bitmap, int cropOfsY, MessageLog& log);
};

#endif
