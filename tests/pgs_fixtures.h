#ifndef TINDREL_TESTS_PGS_FIXTURES_H
#define TINDREL_TESTS_PGS_FIXTURES_H

// PGS streams built segment by segment, for the tests of the reader and of the command line.

#include "core/bitmap.h"
#include "formats/bluray/supbd.h"

#include <QByteArray>
#include <QPoint>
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
    void ods(quint32 pts, int objectId, int flags, int w, int h, const QByteArray& rle)
    {
        segment(0x15, pts, be16(objectId) + char(0) + char(flags) + be24(rle.size() + 4) + be16(w) + be16(h) + rle);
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

// Run-length data of a w x h image of one colour, coded by our own encoder.
inline QByteArray plainRle(int w, int h, int colour)
{
    const QVector<uchar> rle = SupBD::encodeRle(Bitmap(w, h, colour));
    return QByteArray(reinterpret_cast<const char*>(rle.constData()), rle.size());
}

}  // namespace pgs_fixtures

#endif
