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
    // Reads every packet of the SUP file into a caption record. After a damaged packet the read goes
    // on at the next sound one, with a warning that names the bytes passed over and the caption they
    // held, if any. A file of which no caption can be read throws, and so does one whose first unit
    // cannot be a DVD unit, unless the IFO was read: then the file is DVD.
    void readAllSupPackets();

    // The "SP" packet of one converted caption (bitmap pixel values 0..3), with the crop offset of
    // context.
    static QVector<uchar> encodeSupPacket(SubPictureDVD* caption, const Bitmap& bitmap, const FormatContext& context);
    // Writes the IFO file of an export: the video standard of firstCaption's screen height, the
    // output language of context and the first 16 entries of palette.
    static void writeIfo(const QString& fileName, SubPicture* firstCaption, const Palette& palette,
                         const FormatContext& context);

private:
    // What keeps the bytes at an offset from being a packet that can be read; NotFollowed: its unit
    // size is wrong, as no packet begins where it ends.
    enum class PacketFault { None, Missing, ControlSize, ControlOffset, PastEnd, NotFollowed };
    // The last search for a sound packet: where it started and what it found (-1: none to the end).
    struct PacketSearch
    {
        qint64 from = -1;
        qint64 found = -1;
    };

    // The lines every packet read, or skipped as a caption, begins with.
    void logPacket(int number, qint64 offset);
    PacketFault packetFault(qint64 offset);
    // The fault of the unit at offset, whatever the two bytes of its "SP".
    PacketFault unitFault(qint64 offset);
    qint64 packetEnd(qint64 offset);
    // Whether the packet at offset ends where the file or an "SP" begins.
    bool followedByPacket(qint64 offset);
    // A packet without fault that is followed by another one or by the end of the file, and holds a
    // control table.
    bool isSoundPacket(qint64 offset);
    // Whether the unit of the packet at offset, which has no fault, begins its control bytes with a
    // control sequence.
    bool controlTableReadable(qint64 offset);
    bool headerInPlace(qint64 offset);
    // Whether the packet at offset, which has no fault, ends where the next packet begins.
    bool endsWhereExpected(PacketSearch& search, qint64 offset);
    // Whether the damaged bytes from `from` up to `to` held a caption.
    bool holdsCaption(qint64 from, qint64 to);
    // The first sound packet from `from` on, or -1.
    qint64 nextSoundPacket(PacketSearch& search, qint64 from);
    QString faultText(PacketFault fault, qint64 offset);
    qint64 timeStamp(qint64 offset);
    // Reads the packet at offset, which has no fault, into a new caption record; false when the
    // caption's fields cannot be decoded, which leaves it out.
    bool parseSupPacket(qint64 offset);

    QString supFileName;
    QString ifoFileName;
    bool ifoRead = false;
};

#endif
