#ifndef TINDREL_TESTS_PGS_FIXTURES_H
#define TINDREL_TESTS_PGS_FIXTURES_H

// PGS streams built segment by segment, for the tests of the reader and of the command line.

#include "core/bitmap.h"
#include "formats/bluray/supbd.h"

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVector>

namespace pgs_fixtures {

// A tiny builder of PGS display sets for fixtures.
class Pgs
{
public:
    QByteArray bytes;

    void segment(int type, quint32 pts, const QByteArray& body)
    {
        bytes += "PG";
        put32(pts);
        put32(0);
        bytes += char(type);
        put16(body.size());
        bytes += body;
    }
    struct Composition
    {
        int screenWidth = 720;
        int screenHeight = 480;
        int compositionNumber = 0;
        int state = 0x80;
        bool paletteUpdate = false;
        int paletteId = 0;
        bool hasObject = true;
        int objectId = 0;
        bool forced = false;
        int x = 10;
        int y = 20;
        int frameRate = 0x10;
    };
    void pcs(quint32 pts, const Composition& c)
    {
        QByteArray body = be16(c.screenWidth) + be16(c.screenHeight) + char(c.frameRate) + be16(c.compositionNumber) +
                          char(c.state) + char(c.paletteUpdate ? 0x80 : 0) + char(c.paletteId) +
                          char(c.hasObject ? 1 : 0);
        if (c.hasObject) {
            body += be16(c.objectId) + char(0) + char(c.forced ? 0x40 : 0) + be16(c.x) + be16(c.y);
        }
        segment(0x16, pts, body);
    }
    void wds(quint32 pts, int x, int y, int w, int h)
    {
        segment(0x17, pts, QByteArray(1, 1) + char(0) + be16(x) + be16(y) + be16(w) + be16(h));
    }
    // Entries {index, Y, Cr, Cb, alpha}.
    void pds(quint32 pts, int paletteId, const QVector<QVector<int>>& entries)
    {
        QByteArray body;
        body += char(paletteId);
        body += char(0);
        for (const QVector<int>& e : entries) {
            for (int v : e) {
                body += char(v);
            }
        }
        segment(0x14, pts, body);
    }
    // The first segment of an object declares the run-length data of all its segments, by default
    // those of this one.
    void ods(quint32 pts, int objectId, int flags, int w, int h, const QByteArray& rle, int rleSize = -1)
    {
        segment(0x15, pts,
                be16(objectId) + char(0) + char(flags) + be24((rleSize < 0 ? rle.size() : rleSize) + 4) + be16(w) +
                    be16(h) + rle);
    }
    void odsContinuation(quint32 pts, int objectId, int flags, const QByteArray& rle)
    {
        segment(0x15, pts, be16(objectId) + char(0) + char(flags) + rle);
    }
    void end(quint32 pts) { segment(0x80, pts, QByteArray()); }

    // One caption: an epoch start showing a w x h object at position, then a display set clearing it.
    void caption(quint32 start, quint32 end, int compositionNumber, int w, int h, const QByteArray& rle,
                 bool forced = false, int screenWidth = 720, int screenHeight = 480, QPoint position = QPoint(10, 20))
    {
        Composition c;
        c.compositionNumber = compositionNumber;
        c.forced = forced;
        c.screenWidth = screenWidth;
        c.screenHeight = screenHeight;
        c.x = position.x();
        c.y = position.y();
        pcs(start, c);
        wds(start, position.x(), position.y(), w, h);
        pds(start, 0, {{1, 235, 128, 128, 255}, {2, 16, 128, 128, 255}});
        ods(start, 0, 0xC0, w, h, rle);
        this->end(start);
        clear(end, compositionNumber + 1, screenWidth, screenHeight);
    }
    void clear(quint32 pts, int compositionNumber, int screenWidth = 720, int screenHeight = 480)
    {
        Composition c;
        c.compositionNumber = compositionNumber;
        c.state = 0;
        c.hasObject = false;
        c.screenWidth = screenWidth;
        c.screenHeight = screenHeight;
        pcs(pts, c);
        end(pts);
    }

    static QByteArray be16(int v) { return QByteArray(1, char(v >> 8)) + char(v); }
    static QByteArray be24(int v) { return QByteArray(1, char(v >> 16)) + be16(v); }

private:
    void put16(int v) { bytes += be16(v); }
    void put32(quint32 v) { bytes += be16(int(v >> 16)) + be16(int(v & 0xFFFF)); }
};

// Run-length data of an image, coded by our own encoder.
inline QByteArray rleOf(const Bitmap& image)
{
    const QVector<uchar> rle = SupBD::encodeRle(image);
    return QByteArray(reinterpret_cast<const char*>(rle.constData()), rle.size());
}

// Run-length data of a w x h image of one colour.
inline QByteArray plainRle(int w, int h, int colour)
{
    return rleOf(Bitmap(w, h, colour));
}

// The offset of every segment of a stream, found by walking its headers.
inline QVector<int> segmentOffsets(const QByteArray& bytes)
{
    QVector<int> offsets;
    for (int offset = 0; offset + 13 <= bytes.size();) {
        offsets.append(offset);
        offset += 13 + (uchar(bytes[offset + 11]) << 8 | uchar(bytes[offset + 12]));
    }
    return offsets;
}

// The image of caption k (from 0) of the damaged streams below, told from the others by its colours
// and, unless wide, its width. A wide one alternates its colours pixel by pixel, which takes about
// 30 KB of run-length data.
inline Bitmap damagedStreamImage(int k, bool wide)
{
    Bitmap image(wide ? 300 : 40 + k, wide ? 100 : 12, 1 + k % 2);
    if (wide) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = (y + 1) % 2; x < image.width(); x += 2) {
                image.scanLine(y)[x] = uchar(2 - k % 2);
            }
        }
    }
    return image;
}

// A stream of six captions, caption k (from 0) shown from 2k + 1 to 2k + 2 s with composition numbers
// 2k and 2k + 1, with a damage. Caption k's segments are 7k to 7k + 6 (PCS, WDS, PDS, ODS, END, then
// the clearing PCS and END).
struct DamagedStream
{
    const char* name;
    QByteArray bytes;
    bool wide;               // the images of damagedStreamImage(k, true): a stream of 180 KB
    QVector<int> kept;       // numbers (from 1) of the captions read
    QStringList warnings;    // every warning the read logs
    QVector<qint64> ends = {};  // end time of each kept caption in ticks, where not that of its clearing set
    int emptyImage = 0;         // a caption (from 1) read whose image has no pixels, which an export skips
};

inline QVector<DamagedStream> damagedStreams()
{
    // thirdCaption, when given, writes the display sets of caption 3.
    const auto stream = [](bool wide, void (*thirdCaption)(Pgs&, quint32 start)) {
        Pgs pgs;
        for (int k = 0; k < 6; ++k) {
            const quint32 start = quint32(90000 * (2 * k + 1));
            if (k == 2 && thirdCaption) {
                thirdCaption(pgs, start);
            } else {
                const Bitmap image = damagedStreamImage(k, wide);
                pgs.caption(start, start + 90000, 2 * k, image.width(), image.height(), rleOf(image));
            }
        }
        return pgs.bytes;
    };
    const auto hex = [](int offset) { return QString::number(offset, 16).rightJustified(8, '0'); };
    const auto skipped = [&](const QString& damage, int next, int caption) {
        return QString("WARNING: %1, skipped to the segment at 0x%2: caption %3 at 00:00:%4.000 is skipped\n")
            .arg(damage, hex(next))
            .arg(caption)
            .arg(2 * caption - 1, 2, 10, QLatin1Char('0'));
    };
    const auto noMagic = [&](int offset) { return QString("PG missing at index 0x") + hex(offset); };
    const auto sizeFault = [&](int offset, const char* fault) {
        return QString("Segment size 0xffff at offset 0x%1 %2").arg(hex(offset), fault);
    };
    const QVector<int> allButThird{1, 2, 4, 5, 6};
    QVector<DamagedStream> streams;

    const QByteArray plain = stream(false, nullptr);
    const QVector<int> at = segmentOffsets(plain);
    QByteArray magic = plain;
    magic[at[17] + 1] = 'X';
    streams.append({"no PG at an object segment", magic, false, allButThird, {skipped(noMagic(at[17]), at[18], 3)}});

    const QByteArray between = plain.left(at[14]) + "JUNKJUNK" + plain.mid(at[14]);
    streams.append({"bytes between display sets", between, false, {1, 2, 3, 4, 5, 6},
                    {QString("WARNING: %1, skipped to the segment at 0x%2\n").arg(noMagic(at[14]), hex(at[14] + 8))}});

    // The display set after the damage has lost its PCS: its object segment shows it began a caption.
    QByteArray type = plain;
    type[at[14] + 10] = char(0x99);
    streams.append({"unknown segment type at a PCS", type, false, allButThird,
                    {skipped("Unknown segment type 0x99 at offset 0x" + hex(at[14]), at[15], 3)}});

    // An object segment has data of any size: only the bytes where it ends show the size wrong.
    QByteArray wide = stream(true, nullptr);
    const QVector<int> wideAt = segmentOffsets(wide);
    wide[wideAt[17] + 11] = char(0xFF);
    wide[wideAt[17] + 12] = char(0xFF);
    streams.append({"segment size 0xFFFF", wide, true, allButThird,
                    {skipped(sizeFault(wideAt[17], "is not followed by a segment"), wideAt[18], 3)}});

    // An END holds nothing that a wrong size could cost.
    QByteArray endSize = plain;
    endSize[at[18] + 11] = char(0xFF);
    endSize[at[18] + 12] = char(0xFF);
    streams.append({"END size 0xFFFF", endSize, false, {1, 2, 3, 4, 5, 6},
                    {QString("WARNING: %1: it is read as an empty one\n")
                         .arg(sizeFault(at[18], "does not fit a segment of type END"))}});

    QByteArray pastEnd = plain;
    pastEnd[at[16] + 11] = char(0xFF);
    pastEnd[at[16] + 12] = char(0xFF);
    streams.append({"segment size past the end", pastEnd, false, allButThird,
                    {skipped(sizeFault(at[16], "reaches past the end of the file"), at[17], 3)}});

    // The image's first line codes the bytes of an END header ("PG", eight bytes of time stamps,
    // type 0x80, size 0, the last two also an end of line); the next line is no header.
    QByteArray fake = stream(false, [](Pgs& pgs, quint32 start) {
        Pgs::Composition c;
        c.compositionNumber = 4;
        pgs.pcs(start, c);
        pgs.wds(start, 10, 20, 11, 3);
        pgs.pds(start, 0, {{1, 235, 128, 128, 255}, {2, 16, 128, 128, 255}});
        pgs.ods(start, 0, 0xC0, 11, 3, QByteArray("PG\1\2\1\2\1\2\1\2\x80\0\0", 13) + plainRle(11, 2, 1));
        pgs.end(start);
        pgs.clear(start + 90000, 5);
    });
    const QVector<int> fakeAt = segmentOffsets(fake);
    fake[fakeAt[17] + 1] = 'X';
    streams.append({"\"PG\" inside image data", fake, false, allButThird, {skipped(noMagic(fakeAt[17]), fakeAt[18], 3)}});

    // An object segment shorter than its fixed fields, and no END: the clearing PCS ends the set.
    const QByteArray noEnd = stream(false, [](Pgs& pgs, quint32 start) {
        Pgs::Composition c;
        c.compositionNumber = 4;
        pgs.pcs(start, c);
        pgs.wds(start, 10, 20, 42, 12);
        pgs.pds(start, 0, {{1, 235, 128, 128, 255}, {2, 16, 128, 128, 255}});
        pgs.segment(0x15, start, QByteArray("\0\0\0", 3));
        pgs.clear(start + 90000, 5);
    });
    streams.append({"damaged object, END missing", noEnd, false, allButThird,
                    {"WARNING: Object segment too short at offset 0x" + hex(segmentOffsets(noEnd)[17]) +
                     ": caption 3 at 00:00:05.000 is skipped\n"}});

    QByteArray twice = plain;
    twice[at[17] + 1] = 'X';
    twice[at[24] + 1] = 'X';
    streams.append({"two damaged display sets", twice, false, {1, 2, 5, 6},
                    {skipped(noMagic(at[17]), at[18], 3), skipped(noMagic(at[24]), at[25], 4)}});

    // Cut inside the last object's run-length data: the stream ends as it always did.
    streams.append({"cut off inside the last object", plain.left(at[38] + 40), false, {1, 2, 3, 4, 5},
                    {"WARNING: incomplete epoch at end of stream: last caption is discarded\n"}});

    // Whole segments lost, repeated or damaged. The segments of a display set whose PCS is lost
    // belong to no display set; the first of them names it and gives its time.
    const QVector<int> all{1, 2, 3, 4, 5, 6};
    const auto lostPcs = [&](const char* segment) {
        return QString("WARNING: %1 at offset 0x%2 belongs to no display set: caption 3 at 00:00:05.000 is skipped\n")
            .arg(segment, hex(at[14]));
    };
    streams.append({"PCS lost", plain.left(at[14]) + plain.mid(at[15]), false, allButThird, {lostPcs("WDS")}});
    // A PCS of 19 bytes on a screen 720 wide has the size of a WDS of two windows.
    QByteArray pcsAsWds = plain;
    pcsAsWds[at[14] + 10] = char(0x17);
    streams.append({"PCS type turned into WDS", pcsAsWds, false, allButThird, {lostPcs("WDS")}});
    // Nothing shows that a whole display set was lost; the clearing set after it ends nothing.
    streams.append({"show set lost", plain.left(at[14]) + plain.mid(at[19]), false, allButThird, {}});
    QByteArray repeated = plain.left(at[19]) + plain.mid(at[14], at[19] - at[14]) + plain.mid(at[19]);
    streams.append({"show set repeated", repeated, false, all,
                    {QString("WARNING: Display set at offset 0x%1 repeats the one at offset 0x%2 -> ignored\n")
                         .arg(hex(at[19]), hex(at[14]))}});

    const QByteArray segmentTwice = plain.left(at[18]) + plain.mid(at[17], at[18] - at[17]) + plain.mid(at[18]);
    streams.append({"object segment repeated", segmentTwice, false, all,
                    {QString("WARNING: Segment at offset 0x%1 repeats the one before it -> ignored\n")
                         .arg(hex(at[18]))}});
    // A run of copies is one damage, named once.
    const QByteArray objectSegment = plain.mid(at[17], at[18] - at[17]);
    streams.append({"object segment sent three times", plain.left(at[18]) + objectSegment + objectSegment +
                                                           plain.mid(at[18]),
                    false, all,
                    {QString("WARNING: Segment at offset 0x%1 repeats the one before it -> ignored\n")
                         .arg(hex(at[18]))}});

    // A flipped bit of the highest time byte puts caption 3 at 00:03:11.414, one of the next byte at
    // 00:00:02.087.
    const auto outOfOrder = [&](const QString& time, const char* order, const QString& other, int offset,
                                const QString& cost) {
        return QString("WARNING: Time %1 of the display set at offset 0x%2 is %3 than %4 of the display set %5 it: "
                       "%6\n")
            .arg(time, hex(offset), order, other, QString(order) == "later" ? "after" : "before", cost);
    };
    QByteArray late = plain;
    late[at[14] + 2] = char(late[at[14] + 2] ^ 0x01);
    streams.append({"show time later than the next display set", late, false, allButThird,
                    {outOfOrder("00:03:11.414", "later", "00:00:06.000", at[14],
                                "caption 3 at 00:03:11.414 is skipped")}});
    QByteArray early = plain;
    early[at[14] + 3] = char(early[at[14] + 3] ^ 0x04);
    streams.append({"show time earlier than the display set before", early, false, allButThird,
                    {outOfOrder("00:00:02.087", "earlier", "00:00:04.000", at[14],
                                "caption 3 at 00:00:02.087 is skipped")}});
    // A damaged clearing set costs only the end time of its caption, which ends at the next display set.
    QByteArray lateClear = plain;
    lateClear[at[19] + 2] = char(lateClear[at[19] + 2] ^ 0x01);
    streams.append({"clearing time later than the next display set", lateClear, false, all,
                    {outOfOrder("00:03:12.414", "later", "00:00:07.000", at[19],
                                "display set at 00:03:12.414 is skipped, so the caption from 00:00:05.000 ends at "
                                "00:00:07.000")},
                    {180000, 360000, 630000, 720000, 900000, 1080000}});
    QByteArray clearCount = plain;
    clearCount[at[19] + 13 + 10] = char(1);
    streams.append({"clearing set naming an object", clearCount, false, all,
                    {QString("WARNING: Segment size 0x000b at offset 0x%1 does not fit a segment of type PCS, skipped "
                             "to the segment at 0x%2: display set at 00:00:06.000 is skipped, so the caption from "
                             "00:00:05.000 ends at 00:00:06.000\n")
                         .arg(hex(at[19]), hex(at[20]))}});
    // Caption 3 clears the screen as caption 4 appears: a time stamp shared by two display sets.
    const QByteArray sameTime = stream(false, [](Pgs& pgs, quint32 start) {
        const Bitmap image = damagedStreamImage(2, false);
        pgs.caption(start, start + 2 * 90000, 4, image.width(), image.height(), rleOf(image));
    });
    streams.append({"clearing set at the next caption's start", sameTime, false, all, {},
                    {180000, 360000, 630000, 720000, 900000, 1080000}});

    QByteArray palette = plain;
    palette[at[14] + 13 + 9] = char(8);
    streams.append({"palette no PDS defines", palette, false, allButThird,
                    {QString("WARNING: Palette ID 8 of the display set ending at offset 0x%1 names no palette: caption "
                             "3 at 00:00:05.000 is skipped\n")
                         .arg(hex(at[18]))}});
    // The size of the clearing set before caption 3 reaches the set after caption 3's image.
    QByteArray reaching = plain;
    reaching[at[12] + 11] = char((at[19] - at[12] - 13) >> 8);
    reaching[at[12] + 12] = char(at[19] - at[12] - 13);
    streams.append({"segment size reaching a later header", reaching, false, all,
                    {QString("WARNING: Segment size 0x%1 at offset 0x%2 does not fit a segment of type PCS, skipped "
                             "to the segment at 0x%3: display set at 00:00:04.000 is skipped, so the caption from "
                             "00:00:03.000 ends at 00:00:04.000\n")
                         .arg(QString::number(at[19] - at[12] - 13, 16).rightJustified(4, '0'), hex(at[12]),
                              hex(at[13]))}});
    // Caption 3's object in two segments, the second lost.
    const QByteArray twoParts = stream(false, [](Pgs& pgs, quint32 start) {
        const Bitmap image = damagedStreamImage(2, false);
        const QByteArray rle = rleOf(image);
        Pgs::Composition c;
        c.compositionNumber = 4;
        pgs.pcs(start, c);
        pgs.wds(start, 10, 20, image.width(), image.height());
        pgs.pds(start, 0, {{1, 235, 128, 128, 255}, {2, 16, 128, 128, 255}});
        pgs.ods(start, 0, 0x80, image.width(), image.height(), rle.left(20), rle.size());
        pgs.odsContinuation(start, 0, 0x40, rle.mid(20));
        pgs.end(start);
        pgs.clear(start + 90000, 5);
    });
    const QVector<int> partsAt = segmentOffsets(twoParts);
    const QByteArray partLost = twoParts.left(partsAt[18]) + twoParts.mid(partsAt[19]);
    streams.append({"object segment lost", partLost, false, allButThird,
                    {QString("WARNING: Object ID 0 at offset 0x%1 declares %2 bytes of data, its segments up to offset "
                             "0x%3 hold 24: caption 3 at 00:00:05.000 is skipped\n")
                         .arg(hex(partsAt[17]))
                         .arg(rleOf(damagedStreamImage(2, false)).size() + 4)
                         .arg(hex(partsAt[18]))}});

    // The first clearing set's time is earlier than the set before it, and nothing before that set
    // tells which of the two is damaged: the set that shows a caption is kept.
    QByteArray firstClear = plain;
    firstClear.replace(at[5] + 2, 4, QByteArray(4, '\0'));
    streams.append({"first clearing time 0", firstClear, false, all,
                    {outOfOrder("00:00:00.000", "earlier", "00:00:01.000", at[5],
                                "display set at 00:00:00.000 is skipped, so the caption from 00:00:01.000 ends at "
                                "00:00:03.000")},
                    {270000, 360000, 540000, 720000, 900000, 1080000}});
    // The set after the next one tells which of the first two sets has the damaged time. Caption 2's
    // PCS takes the place of caption 1's clearing set.
    QByteArray secondShow = plain.left(at[5]) + plain.mid(at[7]);
    secondShow.replace(at[5] + 2, 4, QByteArray(4, '\0'));
    streams.append({"first clearing set lost, second show time 0", secondShow, false, {1, 3, 4, 5, 6},
                    {outOfOrder("00:00:00.000", "earlier", "00:00:01.000", at[5],
                                "caption 2 at 00:00:00.000 is skipped, so the caption from 00:00:01.000 ends at "
                                "00:00:04.000")},
                    {360000, 540000, 720000, 900000, 1080000}});
    // A stray END and a broken header between caption 3's display sets: they end nothing.
    const QByteArray strayEnd =
        QByteArray("PG\x2b\x2b\x2b\x2b\0\0\0\0\x80\0\0", 13) + QByteArray("PG\1\2\3\4\5\6", 8);
    streams.append({"stray END and broken header inside a caption", plain.left(at[19]) + strayEnd + plain.mid(at[19]),
                    false, all,
                    {QString("WARNING: END at offset 0x%1 belongs to no display set; Unknown segment type 0x00 at "
                             "offset 0x%2, skipped to the segment at 0x%3\n")
                         .arg(hex(at[19]), hex(at[19] + 13), hex(at[19] + 21))}});
    // Junk that reads as an object segment with a time far from the sets around it.
    QByteArray junkObject = QByteArray("PG\x7e\x7e\x7e\x7e\0\0\0\0\x15\0\x0b", 13) + Pgs::be16(0) + char(0) +
                            char(0xC0) + Pgs::be24(4) + Pgs::be16(8) + Pgs::be16(8);
    streams.append({"object segment of junk inside a caption", plain.left(at[19]) + junkObject + plain.mid(at[19]),
                    false, all,
                    {QString("WARNING: ODS at offset 0x%1 belongs to no display set\n").arg(hex(at[19]))}});
    // The clearing set of caption 1 is lost to damage: the caption ends when caption 2 begins.
    QByteArray clearBroken = plain;
    clearBroken[at[5] + 11] = char(0x01);
    clearBroken[at[6] + 1] = 'X';
    streams.append({"clearing PCS size and END damaged", clearBroken, false, all,
                    {QString("WARNING: Segment size 0x010b at offset 0x%1 does not fit a segment of type PCS, skipped "
                             "to the segment at 0x%2, so the caption from 00:00:01.000 ends at 00:00:03.000\n")
                         .arg(hex(at[5]), hex(at[7]))},
                    {270000, 360000, 540000, 720000, 900000, 1080000}});
    // A clearing set's END lost: its PCS still ends the caption.
    streams.append({"clearing END lost", plain.left(at[20]) + plain.mid(at[21]), false, all, {}});
    const QByteArray twoClears = stream(false, [](Pgs& pgs, quint32 start) {
        const Bitmap image = damagedStreamImage(2, false);
        pgs.caption(start, start + 90000, 4, image.width(), image.height(), rleOf(image));
        pgs.clear(start + 135000, 100);
    });
    const QVector<int> clearsAt = segmentOffsets(twoClears);
    streams.append({"END of the first of two clearing sets lost",
                    twoClears.left(clearsAt[20]) + twoClears.mid(clearsAt[21]), false, all, {}});
    // Caption 3 cleared 64 ticks after caption 4 appears, by a set whose END has a wrong size, as
    // some muxers write them: the END's size leads nowhere.
    QByteArray muxed = stream(false, [](Pgs& pgs, quint32 start) {
        const Bitmap image = damagedStreamImage(2, false);
        pgs.caption(start, start + 2 * 90000 + 64, 4, image.width(), image.height(), rleOf(image));
    });
    muxed[at[20] + 11] = char(0x3b);
    streams.append({"clearing time after the next show set, END size 0x3b00", muxed, false, all,
                    {QString("WARNING: Segment size 0x3b00 at offset 0x%1 does not fit a segment of type END: it is "
                             "read as an empty one\n")
                         .arg(hex(at[20])),
                     outOfOrder("00:00:07.001", "later", "00:00:07.000", at[19],
                                "display set at 00:00:07.001 is skipped, so the caption from 00:00:05.000 ends at "
                                "00:00:07.000")},
                    {180000, 360000, 630000, 720000, 900000, 1080000}});
    // A declared data length that disagrees with data holding the whole image.
    QByteArray declared = plain;
    declared.replace(at[17] + 13 + 4, 3, QByteArray(3, '\xff'));
    streams.append({"object data length wrong, data whole", declared, false, all,
                    {QString("WARNING: Object ID 0 at offset 0x%1 declares 16777215 bytes of data, its segments up to "
                             "offset 0x%2 hold %3, which code its whole image -> kept\n")
                         .arg(hex(at[17]), hex(at[18]))
                         .arg(at[18] - at[17] - 13 - 7)}});
    // Caption 2 is shown until caption 3 replaces it, and caption 3's set is damaged.
    QByteArray replaced = plain.left(at[12]) + plain.mid(at[14]);
    const int replacedObject = at[17] - (at[14] - at[12]);
    replaced[replacedObject + 1] = 'X';
    streams.append({"damaged set replacing a caption", replaced, false, allButThird,
                    {QString("WARNING: PG missing at index 0x%1, skipped to the segment at 0x%2: caption 3 at "
                             "00:00:05.000 is skipped, so the caption from 00:00:03.000 ends at 00:00:05.000\n")
                         .arg(hex(replacedObject), hex(replacedObject + at[18] - at[17]))},
                    {180000, 450000, 720000, 900000, 1080000}});
    // A display set and its clearing set spliced in twice; then a run of four display sets.
    streams.append({"show and clearing set repeated",
                    plain.left(at[21]) + plain.mid(at[14], at[21] - at[14]) + plain.mid(at[21]), false, all,
                    {QString("WARNING: 2 display sets from offset 0x%1 on repeat those from offset 0x%2 on -> "
                             "ignored\n")
                         .arg(hex(at[21]), hex(at[14]))}});
    streams.append({"run of four display sets repeated",
                    plain.left(at[21]) + plain.mid(at[7], at[21] - at[7]) + plain.mid(at[21]), false, all,
                    {QString("WARNING: 4 display sets from offset 0x%1 on repeat those from offset 0x%2 on -> "
                             "ignored\n")
                         .arg(hex(at[21]), hex(at[7]))}});
    // Caption 3's object is 0 pixels wide.
    const QByteArray noWidth =
        stream(false, [](Pgs& pgs, quint32 start) { pgs.caption(start, start + 90000, 4, 0, 12, {}); });
    streams.append({"object of width 0", noWidth, false, all, {}, {}, 3});
    return streams;
}

}  // namespace pgs_fixtures

#endif
