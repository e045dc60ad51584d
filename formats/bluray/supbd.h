#ifndef TINDREL_FORMATS_BLURAY_SUPBD_H
#define TINDREL_FORMATS_BLURAY_SUPBD_H

#include <QObject>
#include <QString>
#include <QVector>

#include <array>

#include "core/bitmap.h"
#include "core/palette.h"
#include "core/substream.h"
#include "formats/bluray/subpicturebd.h"

class BufferedFileReader;
class QSize;
class SubPicture;

// Blu-ray presentation graphics stream (".sup"): a plain sequence of segments, each behind a 13-byte
// header beginning "PG". Reading keeps only file offsets of palettes and run-length data; a caption's
// image is decoded from the file when it is shown or converted. Also encodes captions as PGS.
class SupBD : public QObject, public Substream
{
    Q_OBJECT

public:
    enum SegmentType { PDS = 0x14, ODS = 0x15, PCS = 0x16, WDS = 0x17, END = 0x80 };
    enum CompositionState { Normal, AcquPoint, EpochStart, EpochContinue, Invalid };

    struct SegmentHeader
    {
        int type = 0;
        int size = 0;
        qint64 pts = 0;
        int bodyOffset = 0;
    };

    SupBD(const QString& fileName, const FormatContext& context);
    ~SupBD() override;

    // Reads every segment of the file into the caption list, merging consecutive captions of equal
    // image size that follow each other within the context's merge time.
    void readAllCaptions();

    int frameCount() override;
    int forcedFrameCount() override;
    qint64 endTime(int index) override;
    qint64 startTime(int index) override;
    qint64 startOffset(int index) override;
    bool isForced(int index) override;
    SubPicture* subPicture(int index) override;

    double captionFrameRate(int index) const;
    static double frameRateFromCode(int code);
    static int frameRateCode(double fps);

    // The two display sets (show at the start time, clear at the end time) of one caption, with the
    // crop offset and target frame rate of context. A palette of 256 entries whose last entry is
    // visible is first reduced to 255 colours, which replaces the caller's bitmap and palette.
    static QVector<uchar> encodeCaption(SubPicture* caption, Bitmap& bitmap, Palette& palette,
                                        const FormatContext& context);
    // Gives the two display sets of one caption that encodeCaption made the composition numbers
    // compositionNumber and the one after it, as encodeCaption would have.
    static void renumberCaption(QVector<uchar>& bytes, int compositionNumber);
    static QVector<uchar> encodeRle(const Bitmap& bitmap);

signals:
    void maxProgressChanged(qint64 maximum);
    void currentProgressChanged(qint64 position);

private:
    struct ReaderState;
    // What keeps the bytes at an offset from being a segment header; Layout: its size does not fit
    // the fixed layout of its type; NotFollowed: its size is wrong, as no header begins where its
    // body ends.
    enum class HeaderFault { None, Missing, Type, PastEnd, Layout, NotFollowed };

    SegmentHeader readSegmentHeader(int offset);
    // The fault of the header at offset itself: "PG", a known type, a body that ends in the file and
    // fits its type.
    HeaderFault headerFault(qint64 offset, qint64 fileLength);
    // Whether the body of the header at offset ends where the file or a "PG" begins.
    bool leadsToHeader(qint64 offset, qint64 fileLength);
    QString headerFaultText(HeaderFault fault, qint64 offset);
    // The first offset from `from` on of a header where the read can go on after a damage, or -1.
    qint64 nextSoundHeader(ReaderState& state, qint64 from, qint64 fileLength);
    // Whether the count bytes at first and those at second, a later offset, are the same.
    bool sameBytes(qint64 first, qint64 second, int count);
    // The length of the display set whose PCS header is at offset when it is a byte for byte copy of
    // one read before, whose offset goes to original; else 0.
    qint64 copiedSetLength(const ReaderState& state, const SegmentHeader& header, qint64 offset, qint64 fileLength,
                           qint64* original);
    // Warns of the run of copies passed over last, if any.
    void tellCopies(ReaderState& state);
    // The offset of the PCS of the display set at offset, past copies of sets read, or -1 when no
    // sound PCS is there.
    qint64 setAt(const ReaderState& state, qint64 offset, qint64 fileLength);
    // Where the display set of the sound PCS at pcsOffset ends: past its END, or at a PCS when its END
    // was lost; -1 when a header on the way has a fault.
    qint64 endOfSet(qint64 pcsOffset, qint64 fileLength);
    // Whether the PCS at pcsOffset (-1: none) shows no object.
    bool clearsScreen(qint64 pcsOffset);
    CompositionState compositionState(const SegmentHeader& header);
    // The texts for the verbose log go to info, which may be null when the log does not show them.
    void readCompositionSegment(const SegmentHeader& header, SubPictureBD* caption, QString* info);
    void readWindowSegment(const SegmentHeader& header, SubPictureBD* caption);
    int readPaletteSegment(const SegmentHeader& header, SubPictureBD* caption, QString* info);
    // Also gives the image size to log: the one a first segment carries, else the one stored.
    bool readObjectSegment(const SegmentHeader& header, SubPictureBD* caption, QString* info, QSize* imageSize);
    bool canMergeCaptions(const SubPictureBD* earlier, const SubPictureBD* later) const;

    void readSegments(ReaderState& state);
    void onCompositionSegment(ReaderState& state, const SegmentHeader& header, int offset);
    void onWindowSegment(ReaderState& state, const SegmentHeader& header, int offset);
    void onPaletteSegment(ReaderState& state, const SegmentHeader& header, int offset);
    void onObjectSegment(ReaderState& state, const SegmentHeader& header, int offset);
    void onEndSegment(ReaderState& state, int offset);
    // Ends the display set read last, the one whose PCS is at nextSet (-1: unknown) following it;
    // false when the set was skipped as damaged.
    bool endDisplaySet(ReaderState& state, int offset, qint64 nextSet);
    // What keeps the display set ending at offset from showing its caption, empty when nothing does.
    QString displaySetFault(const ReaderState& state, int offset) const;
    void onStraySegment(ReaderState& state, const SegmentHeader& header, int offset);
    void onDamagedHeader(ReaderState& state, const QString& damage, qint64 next);
    void onDamagedSetSegment(ReaderState& state, const SegmentHeader& header);
    void skipDisplaySet(ReaderState& state);
    // Damage that may have taken the display set ending the caption shown, at time when known (-1
    // otherwise): warned of at once when no caption is shown, else by endAfterDamage.
    void deferDamage(ReaderState& state, const QString& damage, qint64 time);
    // Warns of deferred damage at the PCS next (null: none follows) and, unless that PCS clears the
    // screen itself, ends the caption shown at the damaged set's time or at next's.
    void endAfterDamage(ReaderState& state, const SegmentHeader* next);
    void dropIncompleteCaptions();
    void countForcedCaptions();

    DecodedCaption decodeValidCaption(int index, const FormatContext& context) override;
    // This and decodeObjectImage need a caption that shows an object with image data, a palette and
    // a size within the screen.
    Palette decodeCaptionPalette(const SubPictureBD& caption, const FormatContext& context) const;
    // Pixels of every index in the image's columns, counted while decoding so that the dominant
    // colour needs no pass over the pixels; not exact when a line longer than the row made the
    // decoding go back over pixels already written.
    struct PixelCounts
    {
        std::array<qint64, 256> perIndex{};
        bool exact = true;
    };
    Bitmap decodeObjectImage(SubPictureBD* caption, int fillIndex, PixelCounts* counts, MessageLog& log) const;
    // The run-length data of an object, its fragments joined.
    QVector<uchar> objectData(const CompositionObjectBD& object) const;
    // Whether rle codes exactly height lines of width pixels each.
    static bool codesWholeImage(const QVector<uchar>& rle, int width, int height);
    // Decodes rle into every pixel of bitmap (row padding included); pixels the data does not reach
    // get fillIndex.
    static void decodeRunLengths(const QVector<uchar>& rle, Bitmap& bitmap, int fillIndex, PixelCounts* counts,
                                 MessageLog& log);
    // Crops a full-screen object to its visible part and a margin.
    static void visibleArea(SubPictureBD* caption, DecodedCaption& decoded);

    BufferedFileReader* reader = nullptr;
    QString fileName;
    QVector<SubPictureBD> captions;
};

#endif
