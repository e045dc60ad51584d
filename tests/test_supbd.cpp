/*
 * Tests a reader and writer for PGS caption streams held in .sup files. Reading tests build a
 * stream from segments with the Pgs fixture or take a stored file, write generated bytes to a
 * temporary directory, load them into a SupBD and compare times, positions, palette entries,
 * pixels and log text. Writing tests encode a caption and split the bytes back into segments, or
 * hand them to ffprobe, ffmpeg, mkvmerge and the reader itself. init() builds a new processor, log
 * and directory for every test row, so settings changed in one row do not reach the next. Settings
 * are made on the processor before load(), and decode() has to run before bitmap(), palette() or
 * primaryColorIndex() describe a caption.
 */
#include "core/bitmap.h"
#include "core/palette.h"
#include "core/subpicture.h"
#include "formats/bluray/supbd.h"
#include "processor/subtitleprocessor.h"
#include "support/support.h"
#include "tests/pgs_fixtures.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <memory>

namespace {

using namespace pgs_fixtures;

// Copies the data, so the result stays valid after the vector is gone, even when the argument is a
// temporary returned by an encoder.
QByteArray bytesOf(const QVector<uchar>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.constData()), v.size());
}

// Takes width() pixels from the start of the scan line and leaves out padding up to the row
// stride, so two bitmaps compare equal by their visible pixels alone.
QVector<uchar> rowOf(const Bitmap& bitmap, int y)
{
    const uchar* row = bitmap.constScanLine(y);
    return QVector<uchar>(row, row + bitmap.width());
}

// Caption k of a list of ffprobe frames: it starts at a frame with one rectangle and ends at the next.
struct ProbedCaption
{
    qint64 start;
    qint64 end;
};

// Pairs up the frames ffprobe lists: one with rectangles opens a caption, the next one without
// closes it. A caption followed directly by another, or by the end of the list, keeps end 0.
QVector<ProbedCaption> probeCaptions(const QString& file)
{
    const PeerResult probe = runPeer("ffprobe", {"-v", "error", "-show_frames", "-of", "compact", file});
    QVector<ProbedCaption> result;
    // Lines without both fields do not match and are skipped. The leading bar keeps the pattern
    // from matching inside a longer field name that ends in pts.
    const QRegularExpression line("\\|pts=(\\d+)\\|.*num_rects=(\\d+)");
    for (const QString& text : QString::fromUtf8(probe.standardOutput).split('\n')) {
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch()) {
            continue;
        }
        // Adding 50 before dividing by 100 rounds to the nearest tick, which undoes the loss from
        // whole microseconds: tick 1000 is 11111.1 µs, printed as 11111, and (99999 + 50) / 100
        // gives 1000 again, where plain division would give 999.
        const qint64 ticks = (m.captured(1).toLongLong() * 9 + 50) / 100;  // microseconds to 90 kHz
        if (m.captured(2).toInt() > 0) {
            // End 0 marks a caption as still open; the branch below relies on it, so of several
            // empty frames in a row the first one sets the end.
            result.append({ticks, 0});
        } else if (!result.isEmpty() && result.last().end == 0) {
            result.last().end = ticks;
        }
    }
    return result;
}

// One segment of an encoded stream, without its 13 header bytes: offsets into body therefore start
// at the first field after the size.
struct Segment
{
    int type;
    quint32 pts;
    QByteArray body;
};

// Walks the stream from header to header, using the size field of one to find the next. It does
// not look at the two leading marker bytes, so it suits bytes the encoder made, not damaged input.
QVector<Segment> segmentsOf(const QByteArray& bytes)
{
    QVector<Segment> result;
    // The condition asks for a whole header, so up to 12 left-over bytes end the walk without a
    // segment.
    for (int offset = 0; offset + 13 <= bytes.size();) {
        const uchar* h = reinterpret_cast<const uchar*>(bytes.constData()) + offset;
        const int size = h[11] << 8 | h[12];
        // The cast to quint32 comes before the shift because a uchar promotes to int, and a top
        // byte of 0x80 or more shifted by 24 would not fit a signed 32-bit value. Bytes 6 to 9 of
        // the header are not kept.
        result.append({h[10], quint32(h[2]) << 24 | h[3] << 16 | h[4] << 8 | h[5], bytes.mid(offset + 13, size)});
        offset += 13 + size;
    }
    return result;
}

// Reads a big-endian 16-bit field. The casts matter where char is signed: 07 80 has to give 1920,
// while a byte 0x80 taken as -128 would spoil the result.
int wordAt(const QByteArray& body, int offset)
{
    return uchar(body[offset]) << 8 | uchar(body[offset + 1]);
}

}  // namespace

class TestSupBD : public QObject
{
    Q_OBJECT

private:
    // Holds the settings, the error and warning counters and the run flag the tests read or
    // change; its formatContext() is what connects a SupBD to them.
    std::unique_ptr<SubtitleProcessor> processor;
    // Receives what the processor's console stream prints. The stream keeps a pointer to this
    // string, so the string has to outlive the processor's use of it.
    QString log;
    std::unique_ptr<QTemporaryDir> dir;

    // The default name means that a second call in one test overwrites the first file. The tests
    // here finish decoding one generated stream before they load the next.
    QString writeFile(const QByteArray& bytes, const QString& name = "x.sup")
    {
        const QString path = dir->filePath(name);
        QFile file(path);
        // A short write counts as a failure too. qFatal() ends the program, since a test run on
        // half a fixture would report misleading results.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            qFatal("cannot write fixture");
        }
        // The file object closes as the function returns, so buffered bytes have been written out
        // before the caller opens the path.
        return path;
    }
    // Reads the whole stream before returning it. An exception from the reader passes through to
    // the caller, and the unique_ptr frees the stream on the way.
    std::unique_ptr<SupBD> load(const QString& path)
    {
        auto stream = std::make_unique<SupBD>(path, processor->formatContext());
        stream->readAllCaptions();
        return stream;
    }
    // Lets a test pass generated bytes directly; they still go through a real file, so the path
    // from disk is the one tested.
    std::unique_ptr<SupBD> load(const QByteArray& bytes) { return load(writeFile(bytes)); }
    // The cast is unchecked and relies on the captions of a SupBD being SubPictureBD objects. The
    // pointer belongs to the stream and must not be used after it is replaced.
    SubPictureBD* captionOf(SupBD& stream, int index) { return static_cast<SubPictureBD*>(stream.subPicture(index)); }

    // The palette indices of a decoded caption placed on its screen, -1 outside the caption.
    QVector<int> indexCanvasOf(SupBD& stream, int index)
    {
        // The offsets come from caption index but the pixels from the last decode, so
        // decode(index) has to have run just before. Cropping during decode can change the
        // offsets, another reason for that order.
        const SubPicture* caption = stream.subPicture(index);
        QVector<int> canvas(caption->screenWidth * caption->screenHeight, -1);
        const Bitmap* bitmap = stream.bitmap();
        for (int y = 0; y < bitmap->height(); ++y) {
            for (int x = 0; x < bitmap->width(); ++x) {
                // The canvas is row by row, screenWidth entries to a row: on a 1920 wide screen,
                // bitmap pixel (2, 1) of a caption at (100, 900) lands at 901 * 1920 + 102.
                canvas[(caption->yOffset() + y) * caption->screenWidth + caption->xOffset() + x] =
                    bitmap->constScanLine(y)[x];
            }
        }
        return canvas;
    }

private slots:
    void initTestCase()
    {
        REQUIRE_TEST_FILE(testDataDir() + "/pgs/sintel-en.sup");
        REQUIRE_TEST_FILE(testDataDir() + "/pgs/small-128x64.sup");
    }
    // Qt Test calls this before each test function and again for each data row, so counters start
    // at their initial values and the log starts empty every time.
    void init()
    {
        processor = std::make_unique<SubtitleProcessor>(nullptr, nullptr, false);
        log.clear();
        processor->consoleStream->setString(&log);
        // With the flag off, reading stops with "Cancelled by user!", as cancel() shows, so it has
        // to be on before any load().
        processor->runFlag = true;
        dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        // The processor goes first because its console stream still points at the log. Dropping
        // the directory afterwards deletes the files written for the row.
        processor.reset();
        dir.reset();
    }

    // ------------------------------------------------------------------------------------------------
    // Proof against ffmpeg on files other programs wrote

    void realFilesMatchFfprobe_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("screenHeight");
        QTest::newRow("sintel") << "sintel-en.sup" << 1080;
        QTest::newRow("small") << "small-128x64.sup" << 64;
    }
    // Checks the reader's timing against an independent program: both lists must have the same
    // length and the same start and end ticks, with no tolerance.
    void realFilesMatchFfprobe()
    {
        REQUIRE_PEER("ffprobe");
        QFETCH(QString, file);
        QFETCH(int, screenHeight);
        const QString path = testDataDir() + "/pgs/" + file;
        const QVector<ProbedCaption> probed = probeCaptions(path);
        // Guards against a vacuous pass: with no probed captions the loop below would compare
        // nothing.
        QVERIFY(!probed.isEmpty());
        // Neither file holds consecutive captions that merge, so the lists agree one to one.
        auto stream = load(path);
        QCOMPARE(processor->errors, 0);
        QCOMPARE(stream->frameCount(), probed.size());
        for (int i = 0; i < probed.size(); ++i) {
            QCOMPARE(stream->startTime(i), probed[i].start);
            QCOMPARE(stream->endTime(i), probed[i].end);
            QCOMPARE(stream->subPicture(i)->screenHeight, screenHeight);
        }
    }

    void decodingMatchesFfmpeg_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("bandTop");  // rows rendered and compared: bandTop to the screen bottom
        // Rendering from row 880 down keeps 200 of 1080 rows, which makes a frame 1,536,000 bytes
        // instead of 8,294,400. The test itself checks that no caption starts above the band.
        QTest::newRow("sintel") << "sintel-en.sup" << 1920 << 1080 << 880;
        QTest::newRow("small") << "small-128x64.sup" << 128 << 64 << 0;
    }
    // ffmpeg renders every display set into two frames after a first empty one: caption k (display
    // sets 2k and 2k + 1) shows in frame 4k + 1. The palettes of both files are grey.
    void decodingMatchesFfmpeg()
    {
        REQUIRE_PEER("ffmpeg");
        QFETCH(QString, file);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, bandTop);
        const QString path = testDataDir() + "/pgs/" + file;
        const int bandHeight = height - bandTop;
        // The canvas size makes ffmpeg place captions on the full screen before the crop cuts out
        // the band, so coordinates agree with ours. Sync mode 0 passes frames on without doubling
        // or dropping, which the frame arithmetic below needs.
        const PeerResult render = runPeer(
            "ffmpeg", {"-v", "error", "-canvas_size", QString("%1x%2").arg(width).arg(height), "-i", path,
                       "-filter_complex",
                       QString("[0:s]format=rgba,crop=%1:%2:0:%3")
                           .arg(width)
                           .arg(bandHeight)
                           .arg(bandTop),
                       "-vsync", "0", "-f", "rawvideo", "-"});
        QCOMPARE(render.exitCode, 0);
        const int frameSize = width * bandHeight * 4;
        // Has to be set before load(), which hands the settings to the stream through the format
        // context.
        processor->alphaCrop = 0;  // ffmpeg keeps the colour of nearly transparent entries
        auto stream = load(path);
        // One empty frame plus two frames for each of two display sets per caption gives 4n + 1.
        // The cast keeps the product out of 32-bit range: at 1,536,000 bytes a frame, an int would
        // overflow after 1398 frames.
        QCOMPARE(render.standardOutput.size(), qsizetype(frameSize) * (4 * stream->frameCount() + 1));
        for (int k = 0; k < stream->frameCount(); ++k) {
            stream->decode(k);
            // A caption reaching above the band would lose its upper rows in the render and the
            // comparison would not notice.
            QVERIFY(stream->subPicture(k)->yOffset() >= bandTop);
            // The decoder counts the dominant colour while it writes pixels; counting again over
            // the finished bitmap must give the same entry.
            QCOMPARE(stream->primaryColorIndex(), stream->bitmap()->primaryColorIndex(*stream->palette(), 80));
            // ffmpeg expands studio-range luma in 10-bit fixed point, which may round one step below
            // our conversion; the pixels must name the same entries.
            const Palette& palette = *stream->palette();
            QVector<QRgb> expected(256);
            for (int i = 0; i < 256; ++i) {
                // Studio-range luma 16 to 235 expands to 0 to 255 by 1192 / 1024, about 255 / 219,
                // with 512 added for rounding. Luma 126 gives (110 * 1192 + 512) >> 10 = 128.
                // qBound() catches luma outside the range: 240 would give 261.
                const int grey = qBound(0, ((palette.getYCbCr(i)[0] - 16) * 1192 + 512) >> 10, 255);
                // Full transparency is folded to 0 here and for ffmpeg's pixels below, so the
                // colour behind an invisible pixel cannot cause a mismatch.
                expected[i] = palette.alpha(i) == 0 ? 0 : qRgba(grey, grey, grey, palette.alpha(i));
                // Ties our own conversion to the formula within one step; the pixel comparison
                // after it then uses ffmpeg's rounding exactly.
                QVERIFY(qAbs(qRed(palette.argb(i)) - grey) <= 1);
            }
            const QVector<int> canvas = indexCanvasOf(*stream, k);
            const uchar* frame =
                reinterpret_cast<const uchar*>(render.standardOutput.constData()) + qsizetype(4 * k + 1) * frameSize;
            for (int y = 0; y < bandHeight; ++y) {
                for (int x = 0; x < width; ++x) {
                    // The raw video holds four bytes per pixel in the order red, green, blue,
                    // alpha. Reading them one by one makes the result independent of the machine's
                    // byte order.
                    const uchar* rgba = frame + (y * width + x) * 4;
                    const QRgb theirs = rgba[3] == 0 ? 0 : qRgba(rgba[0], rgba[1], rgba[2], rgba[3]);
                    // The canvas covers the whole screen and the frame only the band, so the row
                    // is shifted by bandTop on our side alone.
                    const int index = canvas[(y + bandTop) * width + x];
                    const QRgb ours = index < 0 ? 0 : expected[index];
                    if (ours != theirs) {
                        // Stops at the first differing pixel, named in screen coordinates, instead
                        // of reporting up to a whole frame of them.
                        QFAIL(qPrintable(QString("caption %1 pixel (%2, %3): ours %4, ffmpeg %5")
                                             .arg(k)
                                             .arg(x)
                                             .arg(y + bandTop)
                                             .arg(ours, 8, 16)
                                             .arg(theirs, 8, 16)));
                    }
                }
            }
        }
    }

    // ------------------------------------------------------------------------------------------------
    // Reading

    void emptyAndForeignFiles()
    {
        // A file of no bytes is a valid stream without captions: the reader finishes normally and
        // still prints its closing count.
        auto empty = load(QByteArray());
        QCOMPARE(empty->frameCount(), 0);
        QVERIFY(log.contains("\nDetected 0 forced captions.\n"));
        try {
            // Wrong bytes at the very start make the reader throw, so load() returns nothing.
            // Damage further on is treated differently, as damagedSegments() shows. QFAIL() leaves
            // the function when no exception comes.
            load(QByteArray("XX not a stream"));
            QFAIL("no error");
        } catch (const QString& message) {
            QCOMPARE(message, QString("PG missing at index 0x00000000"));
        }
    }

    void mergesByGapAndSizeOnly_data()
    {
        QTest::addColumn<int>("gap");
        QTest::addColumn<int>("secondWidth");
        QTest::addColumn<int>("secondColour");
        QTest::addColumn<int>("captionCount");
        // Gaps are in 90 kHz ticks, so the limit of 18000 is 200 ms: 17999 still merges and 18000
        // does not. The rows also show that a different colour does not prevent merging while a
        // width of 41 against 40 does, even at gap 0.
        QTest::newRow("gap 9000") << 9000 << 40 << 1 << 1;
        QTest::newRow("gap 17999, other colour") << 17999 << 40 << 2 << 1;
        QTest::newRow("gap 18000") << 18000 << 40 << 1 << 2;
        QTest::newRow("gap 0, other size") << 0 << 41 << 1 << 2;
    }
    void mergesByGapAndSizeOnly()
    {
        QFETCH(int, gap);
        QFETCH(int, secondWidth);
        QFETCH(int, secondColour);
        QFETCH(int, captionCount);
        Pgs pgs;
        pgs.caption(90000, 180000, 0, 40, 10, plainRle(40, 10, 1));
        // Uses composition number 2 because the first caption takes two, one for showing and one
        // for clearing.
        pgs.caption(180000 + gap, 270000, 2, secondWidth, 10, plainRle(secondWidth, 10, secondColour));
        auto stream = load(pgs.bytes);
        QCOMPARE(stream->frameCount(), captionCount);
        QCOMPARE(stream->startTime(0), qint64(90000));
        QCOMPARE(log.contains("#< caption merged\n"), captionCount == 1);
        if (captionCount == 1) {
            // A merged caption runs from the start of the first to the end of the second, so the
            // gap between them disappears.
            QCOMPARE(stream->endTime(0), qint64(270000));
        } else {
            QCOMPARE(stream->endTime(0), qint64(180000));
            QCOMPARE(stream->startTime(1), qint64(180000 + gap));
        }
    }

    // PTS is an unsigned field: a caption after 6 h 37 min keeps a positive time.
    void ptsIsUnsigned()
    {
        Pgs pgs;
        // 0x90000000 ticks are 26843.5 seconds, about 7 h 27 min. Read as a signed 32-bit number
        // the field would be -1879048192, and the caption would seem to start before the stream.
        pgs.caption(0x90000000u, 0x90010000u, 0, 8, 8, plainRle(8, 8, 1));
        auto stream = load(pgs.bytes);
        QCOMPARE(stream->frameCount(), 1);
        QCOMPARE(stream->startTime(0), qint64(0x90000000u));
        QCOMPARE(stream->endTime(0), qint64(0x90010000u));
    }

    // Feeds one stream with several irregular display sets after a sound caption and checks that
    // the sound one survives with its own object, while a log line reports each irregularity.
    void displaySetRules()
    {
        processor->verbatim = true;
        Pgs pgs;
        Pgs::Composition c;
        // Takes composition numbers 0 and 1, the second for the set that clears the screen at
        // 180000; the next set repeats that 1 on purpose.
        pgs.caption(90000, 180000, 0, 40, 10, plainRle(40, 10, 1), true);
        // A normal display set repeating the last composition number is not applied.
        c.state = 0;
        c.compositionNumber = 1;
        c.x = 300;
        pgs.pcs(200000, c);
        // Differs from the first object in size, and its composition in position, so the checks on
        // width 40 and x 10 would show if either had been applied.
        pgs.ods(200000, 0, 0xC0, 20, 20, plainRle(20, 20, 1));
        pgs.end(200000);
        // An illegal state, then a palette id beyond 7 and an object wider than the screen in an epoch
        // that therefore brings no object and is discarded.
        c.state = 0x20;
        pgs.pcs(250000, c);
        c.state = 0x80;
        c.compositionNumber = 5;
        pgs.pcs(300000, c);
        pgs.pds(300000, 8, {{1, 235, 128, 128, 255}});
        // The default screen is 720 wide, so 721 is one pixel too many. With palette and object
        // both refused, the epoch has nothing to show.
        pgs.ods(300000, 0, 0xC0, 721, 10, plainRle(721, 10, 1));
        pgs.end(300000);
        auto stream = load(pgs.bytes);

        QCOMPARE(stream->frameCount(), 1);
        // The ignored set still moves the caption's end from 180000 to its own time, although its
        // object and position are dropped.
        QCOMPARE(stream->endTime(0), qint64(200000));
        QCOMPARE(captionOf(*stream, 0)->objects[0].width, 40);
        QCOMPARE(captionOf(*stream, 0)->objects[0].x, 10);
        QCOMPARE(stream->forcedFrameCount(), 1);
        QVERIFY(log.contains(", comp # unchanged -> ignored\n"));
        QVERIFY(log.contains("WARNING: Illegal composition state at offset 0x"));
        QVERIFY(log.contains("WARNING: Illegal palette id at offset 0x"));
        QVERIFY(log.contains("WARNING: Invalid image size - ignored\n"));
        QVERIFY(log.contains("WARNING: missing PDS/ODS: last epoch is discarded\n"));
        QVERIFY(log.contains("#> 1 (00:00:01.000)\n"));
        // Size 0x0013 is 19 bytes: 11 for the composition itself and 8 for its one object. The
        // start time 90000 prints as one second.
        QVERIFY(log.contains("PCS ofs:0x00000000, START, size:0x0013, comp#: 0, forced: true, palID: 0, objID: 0\n"
                             "PTS start: 00:00:01.000, screen size: 720*480\n"));
    }

    // Two epoch starts without a clearing display set give two captions; the first keeps end time 0.
    void epochStartsInARow()
    {
        Pgs pgs;
        Pgs::Composition c;
        for (int i = 0; i < 2; ++i) {
            c.compositionNumber = i;
            pgs.pcs(90000 * (i + 1), c);
            pgs.pds(90000 * (i + 1), 0, {{1, 235, 128, 128, 255}});
            // Widths 10 and 11 differ, so the two captions cannot be merged and the count of two
            // depends on the epoch starts alone.
            pgs.ods(90000 * (i + 1), 0, 0xC0, 10 + i, 10, plainRle(10 + i, 10, 1));
            pgs.end(90000 * (i + 1));
        }
        auto stream = load(pgs.bytes);
        QCOMPARE(stream->frameCount(), 2);
        // Nothing cleared the first caption, and the next epoch start does not supply an end time
        // either, so 0 stands for unknown here.
        QCOMPARE(stream->endTime(0), qint64(0));
        QCOMPARE(stream->startTime(1), qint64(180000));
    }

    // An object spread over three segments: three fragments, one counted object.
    void objectInThreeSegments()
    {
        const QByteArray rle = plainRle(30, 6, 1) + plainRle(30, 6, 2);
        Pgs pgs;
        Pgs::Composition c;
        pgs.pcs(90000, c);
        pgs.pds(90000, 0, {{1, 235, 128, 128, 255}, {2, 16, 128, 128, 255}});
        // Flag 0x80 marks the first piece, 0x00 a middle one and 0x40 the last; 0xC0, used
        // elsewhere, is first and last in one. The first piece states the size of the whole
        // run-length data, not just its own 5 bytes.
        pgs.ods(90000, 0, 0x80, 30, 12, rle.left(5), rle.size());
        pgs.odsContinuation(90000, 0, 0x00, rle.mid(5, 40));
        pgs.odsContinuation(90000, 0, 0x40, rle.mid(45));
        pgs.end(90000);
        pgs.clear(180000, 1);
        auto stream = load(pgs.bytes);
        QCOMPARE(stream->frameCount(), 1);
        const CompositionObjectBD& object = captionOf(*stream, 0)->objects[0];
        QCOMPARE(object.fragments.size(), 3);
        QCOMPARE(object.rleSize, rle.size());
        // A caption's offset in the file is that of its first fragment, not of the composition
        // segment before it.
        QCOMPARE(stream->startOffset(0), qint64(object.fragments[0].offset));
        stream->decode(0);
        // Rows 0 to 5 hold index 1 and rows 6 to 11 index 2. Checking both sides of the change and
        // the last pixel shows that the pieces were joined in order, with no byte lost or doubled.
        QCOMPARE(stream->bitmap()->constScanLine(5)[29], uchar(1));
        QCOMPARE(stream->bitmap()->constScanLine(6)[0], uchar(2));
        QCOMPARE(stream->bitmap()->constScanLine(11)[29], uchar(2));
    }

    // A stream ending inside an epoch never leaves a caption without start time or object behind;
    // forced captions are counted on the error path too.
    void incompleteLastEpoch_data()
    {
        QTest::addColumn<int>("cut");  // bytes of the second caption's ODS segment kept
        QTest::addColumn<bool>("error");
        // 14 bytes are the 13-byte segment header and a single byte of the body, so the stream
        // stops inside the object's fixed fields. A cut of -1 keeps the whole segment.
        QTest::newRow("cut inside the ODS header fields") << 14 << true;
        QTest::newRow("ODS complete, END missing") << -1 << false;
    }
    void incompleteLastEpoch()
    {
        QFETCH(int, cut);
        QFETCH(bool, error);
        Pgs pgs;
        pgs.caption(90000, 180000, 0, 20, 10, plainRle(20, 10, 1), true);
        Pgs::Composition c;
        c.compositionNumber = 2;
        pgs.pcs(270000, c);
        pgs.pds(270000, 0, {{1, 235, 128, 128, 255}});
        const int odsStart = pgs.bytes.size();
        pgs.ods(270000, 0, 0xC0, 20, 10, plainRle(20, 10, 1));
        // Both variants lack the END segment; they differ in whether the last object segment is
        // whole.
        auto stream = load(cut < 0 ? pgs.bytes : pgs.bytes.left(odsStart + cut));
        QCOMPARE(stream->frameCount(), 1);
        QCOMPARE(stream->startTime(0), qint64(90000));
        QCOMPARE(stream->forcedFrameCount(), 1);
        QVERIFY(log.contains("WARNING: incomplete epoch at end of stream: last caption is discarded\n"));
        // Running out of data inside a segment counts as an error, while a stream that merely
        // lacks its END gives the warning alone.
        QCOMPARE(processor->errors, error ? 1 : 0);
        QCOMPARE(log.contains("Probably not all caption imported due to error.\n"), false);  // verbose only
        // The caption before the cut has to stay decodable; an exception here would fail the test.
        stream->decode(0);
    }

    // A display set whose object id names no stored object or whose object segment is shorter than
    // its fixed fields costs only its own caption: a warning names it, the captions before and after
    // it stay, and the end of the stream shows nothing more.
    void malformedObjects_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("message");
        Pgs unknownId;
        Pgs::Composition c;
        c.compositionNumber = 2;
        // The composition asks for object 5 while the object segment stores object 0, so the
        // lookup at the END finds nothing.
        c.objectId = 5;
        unknownId.pcs(270000, c);
        unknownId.pds(270000, 0, {{1, 235, 128, 128, 255}});
        unknownId.ods(270000, 0, 0xC0, 8, 8, plainRle(8, 8, 1));
        unknownId.end(270000);
        QTest::newRow("unknown object id") << unknownId.bytes << "WARNING: Object ID 5 of the display set ending at offset 0x";
        // A second END has nothing left to end: the skipped caption does not take the place of the one before.
        Pgs endedTwice = unknownId;
        endedTwice.end(270000);
        QTest::newRow("unknown object id, END twice")
            << endedTwice.bytes << "WARNING: Object ID 5 of the display set ending at offset 0x";
        // The fixed fields take 11 bytes: id 2, version 1, flags 1, data length 3, width 2 and
        // height 2. Size 3 stops before the flags, and size 10 lacks the last byte of the height.
        for (int size : {3, 10}) {
            Pgs shortObject;
            c.objectId = 0;
            shortObject.pcs(270000, c);
            shortObject.pds(270000, 0, {{1, 235, 128, 128, 255}});
            // The explicit size does the cutting, and it is needed anyway because the literal
            // starts with zero bytes, at which a plain string conversion would stop.
            shortObject.segment(0x15, 270000, QByteArray("\x00\x00\x00\xC0\x00\x00\x0C\x00\x08\x00\x08", size));
            shortObject.end(270000);
            QTest::addRow("object segment of %d bytes", size)
                << shortObject.bytes << "WARNING: Object segment too short at offset 0x";
        }
    }
    void malformedObjects()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QString, message);
        Pgs before;
        before.caption(90000, 180000, 0, 20, 10, plainRle(20, 10, 1));
        Pgs after;
        after.caption(450000, 540000, 4, 20, 11, plainRle(20, 11, 2));
        // The damaged set sits at 270000 between captions that end at 180000 and start at 450000,
        // so the neighbours' times reveal whether it changed either of them.
        auto stream = load(before.bytes + bad + after.bytes);
        QCOMPARE(stream->frameCount(), 2);
        QCOMPARE(stream->startTime(0), qint64(90000));
        QCOMPARE(stream->endTime(0), qint64(180000));
        QCOMPARE(stream->startTime(1), qint64(450000));
        QCOMPARE(stream->endTime(1), qint64(540000));
        stream->decode(1);
        // The captions are 10 and 11 rows high, so the height tells which one was decoded.
        QCOMPARE(stream->bitmap()->height(), 11);
        QCOMPARE(processor->errors, 0);
        // The text is escaped to be matched literally; the eight hex digits are the offset, left
        // open because it depends on the row. Time 270000 is three seconds, and the skipped
        // caption keeps number 2 in the count.
        QVERIFY2(log.contains(QRegularExpression(QRegularExpression::escape(message) +
                                                 "[0-9a-f]{8}.*: caption 2 at 00:00:03.000 is skipped\n")),
                 qPrintable(log));
        QVERIFY(!log.contains("discarded"));
        // On its own the damaged set leaves a stream without captions and raises no exception.
        // This load overwrites the file, so it comes after the decode above.
        QCOMPARE(load(bad)->frameCount(), 0);
    }

    // A damaged part of a stream costs only the display set it hit: the reader goes on at the next
    // sound segment header, and every other caption keeps its times and pixels.
    void damagedSegments_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("wide");
        // Numbers, starting at 1, of the captions expected to survive; an empty ends column means
        // that they end at their regular times.
        QTest::addColumn<QVector<int>>("kept");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QVector<qint64>>("ends");
        QTest::addColumn<int>("emptyImage");
        for (const DamagedStream& stream : damagedStreams()) {
            QTest::newRow(stream.name) << stream.bytes << stream.wide << stream.kept << stream.warnings << stream.ends
                                       << stream.emptyImage;
        }
    }
    // Runs each damaged stream through reading and decoding, comparing what survived with images
    // generated afresh by damagedStreamImage(), then checks the numbering used in the log.
    void damagedSegments()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, wide);
        QFETCH(QVector<int>, kept);
        QFETCH(QStringList, warnings);
        QFETCH(QVector<qint64>, ends);
        QFETCH(int, emptyImage);
        auto stream = load(bytes);
        QCOMPARE(stream->frameCount(), kept.size());
        for (int i = 0; i < kept.size(); ++i) {
            const int k = kept[i] - 1;
            // Captions start at odd multiples of 90000 and end at the following even one: number 3
            // has k = 2 and runs from 450000 to 540000. The time thus identifies which caption of
            // the stream was kept.
            QCOMPARE(stream->startTime(i), qint64(90000 * (2 * k + 1)));
            QCOMPARE(stream->endTime(i), ends.isEmpty() ? qint64(90000 * (2 * k + 2)) : ends[i]);
            if (kept[i] == emptyImage) {
                // This caption is counted and timed like the others, but its image is empty, so
                // decode() has to throw a message about it instead of giving a bitmap.
                try {
                    stream->decode(i);
                    QFAIL("an empty image decoded");
                } catch (const QString& message) {
                    QVERIFY2(message.endsWith(" has an empty image"), qPrintable(message));
                }
                continue;
            }
            stream->decode(i);
            const Bitmap image = damagedStreamImage(k, wide);
            // The height is compared first so that the row loop does not read past a bitmap that
            // came out too short.
            QCOMPARE(stream->bitmap()->height(), image.height());
            for (int y = 0; y < image.height(); ++y) {
                QCOMPARE(rowOf(*stream->bitmap(), y), rowOf(image, y));
            }
        }
        QCOMPARE(processor->errors, 0);
        for (const QString& warning : warnings) {
            QVERIFY2(log.contains(warning), qPrintable(log));
        }
        // Together with the search above, the equal count means that no warning beyond the
        // expected ones was raised.
        QCOMPARE(processor->warnings, warnings.size());
        // A number names one caption of the stream, a skipped one too.
        QStringList numbers;
        for (auto match = QRegularExpression("#[<>] (\\d+) ").globalMatch(log); match.hasNext();) {
            numbers << match.next().captured(1);
        }
        // removeDuplicates() returns how many entries it removed, so 0 says that no number was
        // printed for two captions.
        QCOMPARE(numbers.removeDuplicates(), 0);
        // A caption called skipped is none of those read, and no number runs past the stream's six.
        for (auto match = QRegularExpression("caption (\\d+) at").globalMatch(log); match.hasNext();) {
            // Numbers from warnings join the list after the duplicate check, since a warning may
            // rightly name a caption that was announced before.
            numbers << match.next().captured(1);
        }
        const QRegularExpression skippedCaption("caption (\\d+) at [0-9:.]+ is skipped");
        for (auto match = skippedCaption.globalMatch(log); match.hasNext();) {
            QVERIFY2(!kept.contains(match.next().captured(1).toInt()), qPrintable(log));
        }
        for (const QString& number : numbers) {
            QVERIFY2(number.toInt() <= 6, qPrintable(log));
        }
    }

    // Covers both outcomes of cancelling: before anything was read it is an exception, while after
    // the first caption the reader keeps what it has and logs the error.
    void cancel()
    {
        Pgs pgs;
        pgs.caption(90000, 180000, 0, 20, 10, plainRle(20, 10, 1));
        const int second = pgs.bytes.size();
        pgs.caption(270000, 360000, 2, 20, 11, plainRle(20, 11, 1));
        processor->runFlag = false;
        try {
            load(pgs.bytes);
            QFAIL("no error");
        } catch (const QString& message) {
            QCOMPARE(message, QString("Cancelled by user!"));
        }
        processor->runFlag = true;
        // Built by hand because the signal has to be connected before reading starts, and load()
        // would already have read everything.
        SupBD stream(writeFile(pgs.bytes), processor->formatContext());
        // Sender and receiver live in the same thread, so the slot runs inside readAllCaptions()
        // and the flag drops while reading is under way. Waiting for an offset beyond second
        // ensures that the first caption is complete.
        connect(&stream, &SupBD::currentProgressChanged, this, [&](qint64 offset) {
            if (offset > second) {
                processor->runFlag = false;
            }
        });
        stream.readAllCaptions();
        QCOMPARE(stream.frameCount(), 1);
        QVERIFY(log.contains("ERROR: Cancelled by user!\n"));
    }

    // ------------------------------------------------------------------------------------------------
    // Decoding

    void runLengthCodes_data()
    {
        QTest::addColumn<QByteArray>("rle");
        QTest::addColumn<QVector<int>>("row0");  // runs: {index, count}, ...
        QTest::addColumn<QVector<int>>("row1");
        QTest::addColumn<bool>("warned");
        // A zero byte begins a code. A second byte below 0x40 is a count of index 0, so five
        // pixels are written and the other 295 keep the fill, entry 3. The byte arrays carry
        // explicit sizes because of the zeros in them.
        QTest::newRow("00 05") << QByteArray("\x00\x05", 2) << QVector<int>{0, 5, 3, 295} << QVector<int>{3, 300} << false;
        // Bit 0x80 says that an index follows: 0x85 is a count of 5, then index 7.
        QTest::newRow("00 85 07") << QByteArray("\x00\x85\x07", 3) << QVector<int>{7, 5, 3, 295} << QVector<int>{3, 300} << false;
        // Bit 0x40 extends the count to 14 bits, the low six of this byte and the next: (0 << 8) +
        // 5 pixels of index 0.
        QTest::newRow("00 40 05") << QByteArray("\x00\x40\x05", 3) << QVector<int>{0, 5, 3, 295} << QVector<int>{3, 300} << false;
        // With both bits set there is a long count and an index: 0xC1 0x00 is (1 << 8) + 0 = 256
        // pixels of index 7, leaving 44 of the 300.
        QTest::newRow("00 C1 00 07") << QByteArray("\x00\xC1\x00\x07", 4) << QVector<int>{7, 256, 3, 44}
                                     << QVector<int>{3, 300} << false;
        // A byte other than zero is one pixel of that index, and 00 00 ends the line. The 02
        // therefore lands at the start of the second row, not beside the 7.
        QTest::newRow("end of line") << QByteArray("\x07\x00\x00\x02", 4) << QVector<int>{7, 1, 3, 299}
                                     << QVector<int>{2, 1, 3, 299} << false;
        // A line longer than the row runs on into the next, and its end of line goes back to the
        // start of that row.
        QTest::newRow("line past the row") << QByteArray("\x00\xC1\x90\x07\x00\x00\x00\x85\x02", 9)
                                           << QVector<int>{7, 300} << QVector<int>{2, 5, 7, 95, 3, 200} << false;
        // Damaged data stops at the edge of the bitmap or of the data, with a warning.
        QTest::newRow("run past the image") << QByteArray("\x00\x00\x00\xC3\x00\x07\x01", 7) << QVector<int>{3, 300}
                                            << QVector<int>{7, 300} << true;
        // Three line ends in an image of two rows put the final pixel below the bitmap, where it
        // has to be dropped with a warning.
        QTest::newRow("lines past the image") << QByteArray("\x00\x00\x00\x00\x00\x00\x01", 7)
                                              << QVector<int>{3, 300} << QVector<int>{3, 300} << true;
        // 00 C1 announces two more bytes that are not there. The pixel decoded before it stays,
        // and the incomplete code writes nothing.
        QTest::newRow("code cut off") << QByteArray("\x02\x00\xC1", 3) << QVector<int>{2, 1, 3, 299}
                                      << QVector<int>{3, 300} << true;
    }
    // Decodes one piece of run-length data into a 300 x 2 image and compares both rows pixel by
    // pixel, including those that no code reached.
    void runLengthCodes()
    {
        QFETCH(QByteArray, rle);
        QFETCH(QVector<int>, row0);
        QFETCH(QVector<int>, row1);
        QFETCH(bool, warned);
        Pgs pgs;
        Pgs::Composition c;
        pgs.pcs(90000, c);
        // Entries 0, 1, 2 and 7 opaque: the most transparent entry, the fill of unreached pixels, is 3.
        pgs.pds(90000, 0, {{0, 100, 128, 128, 255}, {1, 235, 128, 128, 255}, {2, 16, 128, 128, 255},
                           {7, 150, 128, 128, 255}});
        pgs.ods(90000, 0, 0xC0, 300, 2, rle);
        pgs.end(90000);
        pgs.clear(180000, 1);
        auto stream = load(pgs.bytes);
        stream->decode(0);
        const QVector<QVector<int>> rows{row0, row1};
        for (int y = 0; y < 2; ++y) {
            QVector<uchar> expected;
            // Expands {index, count} pairs. In the row "line past the row", C1 90 is a run of 400:
            // 300 fill the first row and 100 spill over, then five pixels of 2 overwrite the
            // start, which leaves 5, 95 and 200 in the second.
            for (int i = 0; i < rows[y].size(); i += 2) {
                expected += QVector<uchar>(rows[y][i + 1], uchar(rows[y][i]));
            }
            const uchar* row = stream->bitmap()->constScanLine(y);
            QCOMPARE(QVector<uchar>(row, row + 300), expected);
        }
        // The dominant colour counted while decoding is the one the pixels give.
        QCOMPARE(stream->primaryColorIndex(), stream->bitmap()->primaryColorIndex(*stream->palette(), 80));
        // Damage gives one warning per decoded image, however many codes or pixels were lost.
        QCOMPARE(processor->warnings, warned ? 1 : 0);
    }

    // A line of fewer pixels than the row stride moves to the next row at its end; one of exactly
    // the stride has already reached it.
    void linesAndStride_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("721 wide, stride 724") << 721;
        QTest::newRow("720 wide, stride 720") << 720;
    }
    void linesAndStride()
    {
        QFETCH(int, width);
        Bitmap image(width, 3, 0);
        // The rows hold index 0, 1 and 2, so a row skipped, doubled or shifted by the stride
        // padding shows up as a wrong index.
        image.fillRectangle(0, 1, width, 1, 1);
        image.fillRectangle(0, 2, width, 1, 2);
        Pgs pgs;
        // The larger screen is needed for the 721 wide row: on the default 720 wide screen the
        // reader would ignore the object as too wide.
        pgs.caption(90000, 180000, 0, width, 3, bytesOf(SupBD::encodeRle(image)), false, 1920, 1080);
        auto stream = load(pgs.bytes);
        stream->decode(0);
        for (int y = 0; y < 3; ++y) {
            QCOMPARE(rowOf(*stream->bitmap(), y), rowOf(image, y));
        }
        QCOMPARE(stream->primaryColorIndex(), 1);
    }

    // Checks how decoded palette entries are derived: nearly transparent entries, a palette update
    // within an epoch, the order of the chroma values and the colour space.
    void paletteRules()
    {
        processor->swapCrCb = false;
        Pgs pgs;
        Pgs::Composition c;
        pgs.pcs(90000, c);
        // Entries are index, Y, Cr, Cb, alpha. Entries 1 and 2 differ in alpha alone, 10 and 14,
        // which lie on either side of the limit below which the colour is dropped.
        pgs.pds(90000, 0, {{1, 100, 140, 120, 10}, {2, 100, 140, 120, 14}, {3, 120, 128, 128, 255}});
        pgs.ods(90000, 0, 0xC0, 8, 1, plainRle(8, 1, 3));
        pgs.end(90000);
        // A palette animation that lowers entry 3's alpha: the alpha stays, the colour follows.
        c.state = 0;
        c.compositionNumber = 1;
        c.paletteUpdate = true;
        pgs.pcs(120000, c);
        pgs.pds(120000, 0, {{3, 200, 128, 128, 128}});
        pgs.end(120000);
        pgs.clear(180000, 2);
        auto stream = load(pgs.bytes);
        // A palette update belongs to the caption on screen and does not start a new one.
        QCOMPARE(stream->frameCount(), 1);
        stream->decode(0);
        const Palette& palette = *stream->palette();
        QCOMPARE(palette.size(), 256);
        QCOMPARE(palette.argb(1), qRgba(0, 0, 0, 10));
        // Stored as Y, Cr, Cb but returned as Y, Cb, Cr, so 100, 140, 120 comes back as 100, 120,
        // 140.
        QCOMPARE(palette.getYCbCr(2), (QVector<int>{100, 120, 140}));
        QCOMPARE(palette.alpha(2), 14);
        QCOMPARE(palette.alpha(3), 255);
        QCOMPARE(palette.getYCbCr(3), (QVector<int>{200, 128, 128}));
        // The drop from alpha 255 to 128 looks like a fade-out. Keeping the highest alpha leaves
        // the caption fully visible, and the new luma 200 is still taken over.
        QCOMPARE(log.count("WARNING: fade out detected -> patched palette\n"), 1);
        QCOMPARE(stream->primaryColorIndex(), 3);

        // Changes the stream's own settings after loading; the next decode() builds the palette
        // again with them, so the two chroma values trade places without reading the file anew.
        stream->context.settings.swapCrCb = true;
        stream->decode(0);
        QCOMPARE(stream->palette()->getYCbCr(2), (QVector<int>{100, 140, 120}));

        // Colour entries convert in the processor's colour space: Y 81, Cb 91, Cr 240 in BT.601.
        Pgs colours;
        colours.pcs(90000, Pgs::Composition());
        colours.pds(90000, 0, {{1, 81, 240, 91, 255}});
        colours.ods(90000, 0, 0xC0, 8, 1, plainRle(8, 1, 1));
        colours.end(90000);
        processor->swapCrCb = false;
        processor->useBT601 = true;
        auto coloured = load(colours.bytes);
        coloured->decode(0);
        QVERIFY(coloured->palette()->usesBT601());
        // Red in BT.601: 1.164 * 65 + 1.596 * 112 is about 254.4. With the BT.709 factors green
        // would come out near 24 instead of 0, so the value tells the two colour spaces apart.
        QCOMPARE(coloured->palette()->argb(1), qRgba(254, 0, 1, 255));
    }

    // A stream whose objects have ids other than 0, 1, 2, ...: the position and palette of the
    // composition and the image of the object segment belong to one object.
    void objectIdsNotStartingAtZero_data()
    {
        QTest::addColumn<int>("objectId");
        QTest::newRow("1") << 1;
        QTest::newRow("5") << 5;
    }
    // Gives id, palette and position values that differ from the defaults, so a mix-up between an
    // object's id and its place in a list would show in the offsets, the image or the colour.
    void objectIdsNotStartingAtZero()
    {
        QFETCH(int, objectId);
        Pgs pgs;
        Pgs::Composition c;
        c.objectId = objectId;
        c.paletteId = 2;
        c.x = 30;
        c.y = 40;
        pgs.pcs(90000, c);
        pgs.wds(90000, 30, 40, 8, 4);
        // Only palette 2 is defined, so white for entry 1 proves that the composition's palette id
        // was followed.
        pgs.pds(90000, 2, {{1, 235, 128, 128, 255}});
        pgs.ods(90000, objectId, 0xC0, 8, 4, plainRle(8, 4, 1));
        pgs.end(90000);
        pgs.clear(180000, 1);
        auto stream = load(pgs.bytes);
        QCOMPARE(stream->frameCount(), 1);
        QCOMPARE(processor->errors, 0);
        stream->decode(0);
        QCOMPARE(stream->subPicture(0)->xOffset(), 30);
        QCOMPARE(stream->subPicture(0)->yOffset(), 40);
        QCOMPARE(stream->bitmap()->width(), 8);
        QCOMPARE(stream->palette()->argb(1), qRgba(255, 255, 255, 255));
    }

    // Looks at failures at both stages: a caption that cannot be shown is skipped when reading,
    // and one that fails later makes decode() throw a text naming it.
    void decodeFailures()
    {
        Pgs pgs;
        pgs.caption(90000, 180000, 0, 20, 10, plainRle(20, 10, 1));
        Pgs::Composition c;
        c.compositionNumber = 2;
        c.paletteId = 1;
        pgs.pcs(270000, c);
        pgs.pds(270000, 0, {{1, 235, 128, 128, 255}});
        pgs.ods(270000, 0, 0xC0, 8, 8, plainRle(8, 8, 1));
        pgs.end(270000);
        // The second caption names a palette no palette segment defines: it is skipped at reading.
        auto stream = load(pgs.bytes);
        QCOMPARE(stream->frameCount(), 1);
        const QRegularExpression paletteWarning("WARNING: Palette ID 1 of the display set ending at offset "
                                                "0x[0-9a-f]{8} names no palette: caption 2 at 00:00:03.000 "
                                                "is skipped\n");
        QVERIFY2(log.contains(paletteWarning),
                 qPrintable(log));
        // Captures by reference, so it goes on working after stream is assigned a new object
        // below. An empty string means that decode() succeeded.
        const auto messageOf = [&](int index) {
            try {
                stream->decode(index);
            } catch (const QString& message) {
                return message;
            }
            return QString();
        };
        // The one remaining caption has index 0, so 1 and -1 are the nearest indices outside the
        // range on either side.
        QCOMPARE(messageOf(1), QString("Index: 1 out of bounds.\n"));
        QCOMPARE(messageOf(-1), QString("Index: -1 out of bounds.\n"));
        // A failing decode names the caption.
        captionOf(*stream, 0)->objects[0].paletteId = 1;
        QCOMPARE(messageOf(0), QString("Caption 1 at 00:00:01.000: Palette ID out of bounds."));
        // Each altered value is put back before the next check, so that a message can have just
        // one cause.
        captionOf(*stream, 0)->objects[0].paletteId = 0;
        // The image is 20 pixels wide, one more than the screen is now said to be.
        stream->subPicture(0)->screenWidth = 19;
        QVERIFY(messageOf(0).startsWith("Caption 1 at 00:00:01.000: Subpicture too large: 20x10 at offset 0x"));
        stream->subPicture(0)->screenWidth = 720;
        // With the values restored the same caption decodes again: the failed attempts left no
        // lasting mark on the stream.
        QCOMPARE(messageOf(0), QString());

        // An epoch start whose object was ignored, then a new object in the same epoch: the first
        // caption is left without image data.
        Pgs noImage;
        c = Pgs::Composition();
        noImage.pcs(90000, c);
        noImage.pds(90000, 0, {{1, 235, 128, 128, 255}});
        // One pixel wider than the default screen, so the object is refused while its epoch start
        // and palette are accepted.
        noImage.ods(90000, 0, 0xC0, 721, 10, plainRle(721, 10, 1));
        noImage.end(90000);
        c.state = 0;
        c.compositionNumber = 1;
        noImage.pcs(180000, c);
        noImage.ods(180000, 0, 0xC0, 8, 8, plainRle(8, 8, 1));
        noImage.end(180000);
        noImage.clear(270000, 2);
        stream = load(noImage.bytes);
        // The object at 180000 opens a second caption instead of filling the first, which stays in
        // the list and fails when it is decoded.
        QCOMPARE(stream->frameCount(), 2);
        QCOMPARE(messageOf(0), QString("Caption 1 at 00:00:01.000 shows no object"));
        QCOMPARE(messageOf(1), QString());
    }

    // The crop keeps a margin of 10 pixels around what is visible: 301 x 21 at (800, 500) becomes
    // 321 x 41 at (790, 490).
    void fullScreenCrop_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<QRect>("visible");  // one rectangle of visible pixels, or none when empty
        QTest::addColumn<QRect>("expected");
        QTest::newRow("visible block") << 1080 << QRect(800, 500, 301, 21) << QRect(790, 490, 321, 41);
        // Margins are cut at the screen edges: from x 1905 there are 15 columns left to 1920, and
        // the rows run from 0, not -7, to 3 + 1 + 10 = 14.
        QTest::newRow("margins meet the edges") << 1080 << QRect(1915, 3, 1, 1) << QRect(1905, 0, 15, 14);
        // The crop applies to an image as large as the screen; one row less and it stays whole,
        // empty borders included.
        QTest::newRow("1079 high: not cropped") << 1079 << QRect(800, 500, 301, 21) << QRect(0, 0, 1920, 1079);
        // Without a visible pixel there is no rectangle to crop to, so the full size is kept
        // instead of an empty bitmap.
        QTest::newRow("nothing visible: not cropped") << 1080 << QRect() << QRect(0, 0, 1920, 1080);
    }
    // Follows a full-screen image through decode() and checks that caption geometry, bitmap size
    // and window change together.
    void fullScreenCrop()
    {
        QFETCH(int, height);
        QFETCH(QRect, visible);
        QFETCH(QRect, expected);
        Bitmap image(1920, height, 0);
        if (!visible.isNull()) {
            image.fillRectangle(visible.x(), visible.y(), visible.width(), visible.height(), 1);
        }
        Pgs pgs;
        Pgs::Composition c;
        c.screenWidth = 1920;
        c.screenHeight = 1080;
        c.x = 0;
        c.y = 0;
        pgs.pcs(90000, c);
        pgs.pds(90000, 0, {{1, 235, 128, 128, 255}});
        pgs.ods(90000, 0, 0xC0, 1920, height, bytesOf(SupBD::encodeRle(image)));
        pgs.end(90000);
        pgs.clear(180000, 1, 1920, 1080);
        auto stream = load(pgs.bytes);
        stream->decode(0);
        const SubPictureBD* caption = captionOf(*stream, 0);
        QCOMPARE(QRect(caption->xOffset(), caption->yOffset(), caption->imageWidth(), caption->imageHeight()), expected);
        QCOMPARE(stream->bitmap()->width(), expected.width());
        QCOMPARE(stream->bitmap()->height(), expected.height());
        // Holds for the cropped rows alone. The window shrinks with the image, and the visible
        // corner moves to its distance from the new origin, (10, 10) for the first row and (10, 3)
        // for the one at the edge.
        if (expected.width() < 1920) {
            QCOMPARE(QRect(caption->windowX, caption->windowY, caption->windowWidth, caption->windowHeight), expected);
            QCOMPARE(stream->bitmap()->constScanLine(visible.y() - expected.y())[visible.x() - expected.x()], uchar(1));
        }
        // The second pass has to begin from the stored object size; starting from the cropped one
        // would spoil the geometry.
        stream->decode(0);  // decoding again gives the same geometry
        QCOMPARE(caption->imageWidth(), expected.width());
    }

    // ------------------------------------------------------------------------------------------------
    // Writing

    void encodeRleCodes_data()
    {
        QTest::addColumn<QVector<int>>("runs");  // {index, count}, ... of one row
        QTest::addColumn<QByteArray>("expected");
        // Three or more pixels of an index other than 0 use the short form, 0x80 + 5 and the
        // index; the closing 00 00 ends the row.
        QTest::newRow("5 x 3") << QVector<int>{3, 5} << QByteArray("\x00\x85\x03\x00\x00", 5);
        // 70 does not fit the six bits of the short count, so the 14-bit form is used: 0x40, then
        // 0x46.
        QTest::newRow("70 x 0") << QVector<int>{0, 70} << QByteArray("\x00\x40\x46\x00\x00", 5);
        // A single pixel of index 0 still needs two bytes, because 00 alone begins a code. Two
        // pixels of 7 are written plainly, a byte less than a run code.
        QTest::newRow("1 x 0, 2 x 7") << QVector<int>{0, 1, 7, 2} << QByteArray("\x00\x01\x07\x07\x00\x00", 6);
        // 300 is 0x12C: the upper part 1 joins the flag bits as 0xC1, then come 0x2C and the
        // index.
        QTest::newRow("300 x 9") << QVector<int>{9, 300} << QByteArray("\x00\xC1\x2C\x09\x00\x00", 6);
        // A run code holds 16383 pixels at most, written 7F FF, so the seven left over follow in a
        // code of their own.
        QTest::newRow("16390 x 0") << QVector<int>{0, 16390} << QByteArray("\x00\x7F\xFF\x00\x07\x00\x00", 7);
    }
    void encodeRleCodes()
    {
        QFETCH(QVector<int>, runs);
        QFETCH(QByteArray, expected);
        int width = 0;
        for (int i = 1; i < runs.size(); i += 2) {
            width += runs[i];
        }
        Bitmap image(width, 1, 0);
        // In the step, x grows by the current run's count before i moves on to the next pair; the
        // other order would add the wrong count.
        for (int i = 0, x = 0; i < runs.size(); x += runs[i + 1], i += 2) {
            image.fillRectangle(x, 0, runs[i + 1], 1, runs[i]);
        }
        QCOMPARE(bytesOf(SupBD::encodeRle(image)), expected);
    }

    void frameRateCodes_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("code");
        QTest::newRow("24") << 24.0 << 0x20;
        QTest::newRow("25") << 25.0 << 0x30;
        QTest::newRow("29.97") << 30000.0 / 1001 << 0x40;
        QTest::newRow("50") << 50.0 << 0x60;
        QTest::newRow("59.94") << 60000.0 / 1001 << 0x70;
        QTest::newRow("23.976") << 24000.0 / 1001 << 0x10;
    }
    // Converts in both directions, so a code written into a stream reads back as the same rate.
    // QCOMPARE() allows a small relative difference between doubles, which suits rates such as
    // 30000 / 1001.
    void frameRateCodes()
    {
        QFETCH(double, fps);
        QFETCH(int, code);
        QCOMPARE(SupBD::frameRateCode(fps), code);
        QCOMPARE(SupBD::frameRateFromCode(code), fps);
    }

    // Pins down the exact bytes of a caption: a display set that shows it, made of five segments,
    // and one of three that clears the screen at its end time.
    void encodedDisplaySets()
    {
        SubPicture caption;
        caption.screenWidth = 1920;
        caption.screenHeight = 1080;
        caption.startTime = 900000;
        caption.endTime = 990000;
        caption.compositionNumber = 4;
        caption.forced = true;
        caption.setXOffset(100);
        caption.setYOffset(900);
        Bitmap bitmap(100, 50, 1);
        Palette palette(4, true);
        palette.setARGB(1, 0xffffffff);
        palette.setARGB(2, 0x80ff0000);
        processor->fpsTrg = 24.0;
        const QVector<Segment> segments =
            segmentsOf(bytesOf(SupBD::encodeCaption(&caption, bitmap, palette, processor->formatContext())));
        QCOMPARE(segments.size(), 8);
        QVector<int> types;
        QVector<quint32> times;
        for (const Segment& s : segments) {
            types << s.type;
            times << s.pts;
        }
        QCOMPARE(types, (QVector<int>{0x16, 0x17, 0x14, 0x15, 0x80, 0x16, 0x17, 0x80}));
        // The caption's start and end stand in the two composition segments. The segments that
        // prepare them are stamped earlier: the windows by 15 ticks, the palette at 894153 and the
        // object 29 ticks after that.
        QCOMPARE(times, (QVector<quint32>{900000, 899985, 894153, 894182, 894182, 990000, 989985, 989985}));
        const QByteArray& pcs = segments[0].body;
        // Read in fields: 1920 x 1080, rate code 0x20 for 24 fps, composition number 4, state
        // 0x80, no palette update, palette 0, one object; then object 0, window 0, 0x40 for
        // forced, x 100, y 900.
        QCOMPARE(pcs.toHex(), QByteArray("07800438200004800000010000004000640384"));
        // The clearing set takes number 5, one more than the caption's, with state 0 and no
        // objects. A caption therefore uses up two numbers.
        QCOMPARE(segments[5].body.toHex(), QByteArray("0780043820000500000000"));
        // One window with id 0, placed and sized as the bitmap: x 100, y 900, 100 x 50.
        QCOMPARE(segments[1].body.toHex(), QByteArray("01000064038400640032"));
        // Entries 0 to the highest visible one, with their stored studio-range values.
        const QByteArray& pds = segments[2].body;
        // Two header bytes and five per entry. The bitmap uses index 1 alone, so entries 0 and 1
        // are written and the visible but unused entry 2 is not.
        QCOMPARE(pds.size(), 2 + 5 * 2);
        QCOMPARE(pds.mid(7, 5).toHex(), QByteArray("01eb8080ff"));
        // The length 0x130 is 304: four bytes for width and height, and 50 rows of six bytes,
        // since 100 pixels of index 1 code as 00 C0 64 01 00 00.
        QCOMPARE(segments[3].body.left(11).toHex(), QByteArray("000000c00001300064" "0032"));
    }

    // Times before 0 are clamped, never wrapped; positions are clamped into the screen.
    void encodedTimesAndPositionsClamped_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("cropOfsY");
        QTest::addColumn<int>("writtenX");
        QTest::addColumn<int>("writtenY");
        QTest::newRow("inside") << 10 << 100 << 50 << 0 << 10 << 100;
        // The crop offset is subtracted first: 20 - 30 is -10, which is raised to 0.
        QTest::newRow("above the crop offset") << 10 << 20 << 50 << 30 << 10 << 0;
        // With 30 rows cut at top and bottom the screen is 420 high, and 400 - 30 = 370 is the
        // lowest place where 50 rows still fit.
        QTest::newRow("below the cropped screen") << 10 << 400 << 50 << 30 << 10 << 370;
        // No position lets 500 rows fit into 480, and the clamp settles on 0, not on a negative
        // value.
        QTest::newRow("taller than the screen") << 10 << 5 << 500 << 0 << 10 << 0;
        // The bitmap is 100 wide, so 720 - 100 = 620 is the furthest x that keeps it on the
        // screen.
        QTest::newRow("past the right edge") << 700 << 0 << 50 << 0 << 620 << 0;
        QTest::newRow("left of the screen") << -5 << 0 << 50 << 0 << 0 << 0;
    }
    void encodedTimesAndPositionsClamped()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, height);
        QFETCH(int, cropOfsY);
        QFETCH(int, writtenX);
        QFETCH(int, writtenY);
        processor->cropOfsY = cropOfsY;
        SubPicture caption;
        caption.screenWidth = 720;
        caption.screenHeight = 480;
        // Ten ticks is less than the time by which the preparing segments precede a caption, so
        // their times would fall below 0; wrapped to 32 bits, -5 would become 4294967291.
        caption.startTime = 10;
        caption.endTime = 10;
        caption.setXOffset(x);
        caption.setYOffset(y);
        Bitmap bitmap(100, height, 1);
        Palette palette(2, false);
        palette.setARGB(1, 0xffffffff);
        const QVector<Segment> segments =
            segmentsOf(bytesOf(SupBD::encodeCaption(&caption, bitmap, palette, processor->formatContext())));
        QCOMPARE(segments.size(), 8);
        // Leaves out segments 0 and 5, the compositions, which carry the caption's own start and
        // end.
        for (int i : {1, 2, 3, 4, 6, 7}) {
            QCOMPARE(segments[i].pts, quint32(0));
        }
        QCOMPARE(wordAt(segments[0].body, 2), 480 - 2 * cropOfsY);
        // In the composition x and y follow the 11 fixed bytes and four bytes of object fields; in
        // the window segment they come after the count and the id. Both places must agree.
        QCOMPARE(wordAt(segments[0].body, 15), writtenX);
        QCOMPARE(wordAt(segments[0].body, 17), writtenY);
        QCOMPARE(wordAt(segments[1].body, 2), writtenX);
        QCOMPARE(wordAt(segments[1].body, 4), writtenY);
    }

    // Run-length data beyond one segment continues in further object segments.
    void encodedContinuations_data()
    {
        QTest::addColumn<int>("rleSize");
        QTest::addColumn<QVector<int>>("flags");
        QTest::addColumn<QVector<int>>("bodySizes");
        // A body holds up to 65519 bytes. The first segment spends 11 on its fields, leaving 65508
        // for data; a continuation spends 4, leaving 65515. One byte more than fits gives a
        // further segment of 4 + 1 = 5.
        QTest::newRow("65508") << 65508 << QVector<int>{0xC0} << QVector<int>{65519};
        QTest::newRow("65509") << 65509 << QVector<int>{0x80, 0x40} << QVector<int>{65519, 5};
        QTest::newRow("65508 + 65515 + 1") << 65508 + 65515 + 1 << QVector<int>{0x80, 0x00, 0x40}
                                           << QVector<int>{65519, 65519, 5};
    }
    // Builds a bitmap whose coded size is known exactly, encodes it and joins the pieces again,
    // which must give the same data as encoding without splitting.
    void encodedContinuations()
    {
        QFETCH(int, rleSize);
        QFETCH(QVector<int>, flags);
        QFETCH(QVector<int>, bodySizes);
        // One row of alternating colours codes one byte per pixel and two for the end of the line.
        Bitmap bitmap(rleSize - 2, 1, 1);
        for (int x = 1; x < bitmap.width(); x += 2) {
            bitmap.scanLine(0)[x] = 2;
        }
        Palette palette(3, false);
        palette.setARGB(1, 0xffffffff);
        palette.setARGB(2, 0xff000000);
        SubPicture caption;
        caption.screenWidth = 1920;
        caption.screenHeight = 1080;
        caption.startTime = 900000;
        caption.endTime = 990000;
        const QVector<uchar> out = SupBD::encodeCaption(&caption, bitmap, palette, processor->formatContext());
        QVector<int> writtenFlags;
        QVector<int> writtenSizes;
        QByteArray rle;
        for (const Segment& s : segmentsOf(bytesOf(out))) {
            if (s.type == 0x15) {
                writtenFlags << uchar(s.body[3]);
                writtenSizes << s.body.size();
                // The flag was added just before, so a count of 1 means the first segment, whose
                // fields are longer than those of a continuation.
                rle += s.body.mid(writtenFlags.size() == 1 ? 11 : 4);
            }
        }
        QCOMPARE(writtenFlags, flags);
        QCOMPARE(writtenSizes, bodySizes);
        QCOMPARE(rle, bytesOf(SupBD::encodeRle(bitmap)));
    }

    // A 256-entry palette whose last entry is visible is reduced to 255 colours; the replacement
    // keeps the colour space of the palette it replaces.
    void reductionTo255Colours_data()
    {
        QTest::addColumn<bool>("useBT601");
        QTest::addColumn<bool>("lastVisible");
        QTest::newRow("BT.601, entry 255 visible") << true << true;
        QTest::newRow("BT.709, entry 255 visible") << false << true;
        QTest::newRow("entry 255 transparent") << true << false;
    }
    // Uses a 16 x 16 bitmap in which pixel i has index i, so that every palette entry is in use
    // and a changed mapping can be followed pixel by pixel.
    void reductionTo255Colours()
    {
        QFETCH(bool, useBT601);
        QFETCH(bool, lastVisible);
        processor->verbatim = true;
        Palette palette(256, useBT601);
        Bitmap bitmap(16, 16);
        for (int i = 0; i < 256; ++i) {
            palette.setARGB(i, qRgba(i, 255 - i, 128, i == 255 && !lastVisible ? 0 : 255));
            bitmap.scanLine(i / 16)[i % 16] = uchar(i);
        }
        SubPicture caption;
        caption.screenWidth = 720;
        caption.screenHeight = 480;
        caption.startTime = 900000;
        caption.endTime = 990000;
        // The encoder may rewrite both the bitmap and the palette it is given, which is why the
        // checks below look at the caller's own objects.
        const QVector<uchar> out = SupBD::encodeCaption(&caption, bitmap, palette, processor->formatContext());
        QCOMPARE(palette.usesBT601(), useBT601);
        if (lastVisible) {
            QVERIFY(palette.size() <= 255);
            QVERIFY(log.contains(QString("Palette had to be reduced from 256 to %1 entries.\n").arg(palette.size())));
            QCOMPARE(bitmap.width(), 16);
            // Entry 255 must no longer show a visible colour in the bitmap: shortening the palette
            // without mapping the pixels anew would not be enough.
            QVERIFY(bitmap.highestVisibleColorIndex(palette) < 255);
            // Every pixel keeps its colour but for the low bits the quantizer merges.
            for (int i = 0; i < 256; ++i) {
                const QRgb now = palette.argb(bitmap.constScanLine(i / 16)[i % 16]);
                QVERIFY(qAbs(qRed(now) - i) <= 3 && qAbs(qGreen(now) - (255 - i)) <= 3 && qAlpha(now) == 255);
            }
        } else {
            // An invisible last entry needs no reduction, so the palette keeps its size.
            QCOMPARE(palette.size(), 256);
            // Every used index is defined, the transparent entry 255 too.
            QCOMPARE(segmentsOf(bytesOf(out))[2].body.size(), 2 + 5 * 256);
        }
    }

    // What the writer makes is read by ffmpeg without a warning, with the same times, positions and
    // pixels, is accepted by mkvmerge, and reads back through our own reader to the same captions.
    void writtenStreamReadByPeers()
    {
        REQUIRE_PEER("ffmpeg");
        REQUIRE_PEER("ffprobe");
        REQUIRE_PEER("mkvmerge");
        struct Written
        {
            QRect area;
            qint64 start;
            qint64 end;
            bool forced;
            Bitmap bitmap;
        };
        QVector<Written> written;
        // Alternating colours: run-length data beyond one segment.
        Bitmap stripes(1900, 60, 1);
        // Starting at y % 2 shifts the pattern on every other row, so errors in the row position
        // show as well as errors in x.
        for (int y = 0; y < 60; ++y) {
            for (int x = y % 2; x < 1900; x += 2) {
                stripes.scanLine(y)[x] = 2;
            }
        }
        // The stripes code to one byte per pixel and two per row end, 60 * 1902 = 114120 bytes,
        // which is more than the 65508 that fit the first object segment.
        written.append({QRect(10, 1000, 1900, 60), 900, 90000, false, stripes});
        Bitmap levels(200, 40, 0);
        for (int i = 0; i < 4; ++i) {
            levels.fillRectangle(20 + 40 * i, 5, 30, 30, i + 1);
        }
        written.append({QRect(860, 950, 200, 40), 180000, 270000, true, levels});
        // Sits in the bottom left corner of the screen and uses the half-transparent entry 3,
        // which covers the position limits and alpha in one caption.
        written.append({QRect(0, 1040, 64, 40), 360000, 370000, false, Bitmap(64, 40, 3)});

        Palette palette(5, false);
        palette.setARGB(1, 0xffebebeb);
        palette.setARGB(2, 0xff101010);
        palette.setARGB(3, 0x80808080);
        palette.setARGB(4, 0xffc0c0c0);
        QByteArray stream;
        for (int k = 0; k < written.size(); ++k) {
            SubPicture caption;
            caption.screenWidth = 1920;
            caption.screenHeight = 1080;
            caption.startTime = written[k].start;
            caption.endTime = written[k].end;
            // Steps by two because the set that clears a caption takes the number after its own;
            // equal numbers could make a reader drop a set.
            caption.compositionNumber = 2 * k;
            caption.forced = written[k].forced;
            caption.setXOffset(written[k].area.x());
            caption.setYOffset(written[k].area.y());
            // Copies are passed since the encoder may change both arguments, and written and
            // palette are still needed, the first for the comparisons below.
            Bitmap bitmap = written[k].bitmap;
            Palette captionPalette = palette;
            stream += bytesOf(SupBD::encodeCaption(&caption, bitmap, captionPalette, processor->formatContext()));
        }
        const QString path = writeFile(stream);

        const PeerResult probe = runPeer("ffprobe", {"-v", "warning", "-show_frames", "-of", "compact", path});
        QCOMPARE(probe.exitCode, 0);
        // At this log level a complaint about the stream goes to standard error, so an empty
        // output is part of the requirement.
        QCOMPARE(probe.standardError, QByteArray());
        const QVector<ProbedCaption> probed = probeCaptions(path);
        QCOMPARE(probed.size(), written.size());

        // The band from 900 to 1080 contains all three areas, whose top rows are 950, 1000 and
        // 1040.
        const int bandTop = 900;
        const int bandHeight = 180;
        const PeerResult render =
            runPeer("ffmpeg", {"-v", "error", "-canvas_size", "1920x1080", "-i", path, "-filter_complex",
                               QString("[0:s]format=rgba,crop=1920:%1:0:%2").arg(bandHeight).arg(bandTop), "-vsync",
                               "0", "-f", "rawvideo", "-"});
        QCOMPARE(render.exitCode, 0);
        const qsizetype frameSize = 1920 * bandHeight * 4;
        QCOMPARE(render.standardOutput.size(), frameSize * (4 * written.size() + 1));

        const PeerResult mux = runPeer("mkvmerge", {"-o", dir->filePath("x.mkv"), path});
        // mkvmerge returns 1 when it merely warns, so asking for 0 rules out warnings too.
        QVERIFY2(mux.exitCode == 0, mux.standardOutput.constData());

        auto readBack = load(path);
        QCOMPARE(readBack->frameCount(), written.size());
        for (int k = 0; k < written.size(); ++k) {
            QCOMPARE(probed[k].start, written[k].start);
            QCOMPARE(probed[k].end, written[k].end);
            QCOMPARE(readBack->startTime(k), written[k].start);
            QCOMPARE(readBack->endTime(k), written[k].end);
            QCOMPARE(readBack->isForced(k), written[k].forced);
            readBack->decode(k);
            const SubPicture* caption = readBack->subPicture(k);
            QCOMPARE(QRect(caption->xOffset(), caption->yOffset(), caption->imageWidth(), caption->imageHeight()),
                     written[k].area);
            for (int y = 0; y < written[k].area.height(); ++y) {
                QCOMPARE(rowOf(*readBack->bitmap(), y), rowOf(written[k].bitmap, y));
            }
            // ffmpeg's frame: every pixel of the band is the grey of the entry written there.
            const uchar* frame =
                reinterpret_cast<const uchar*>(render.standardOutput.constData()) + (4 * k + 1) * frameSize;
            const Palette& decoded = *readBack->palette();
            for (int y = 0; y < bandHeight; ++y) {
                for (int x = 0; x < 1920; ++x) {
                    const QPoint point(x, y + bandTop);
                    // -1 stands for a pixel outside the caption, where ffmpeg's frame has to be
                    // fully transparent.
                    int index = -1;
                    if (written[k].area.contains(point)) {
                        index = written[k].bitmap.constScanLine(point.y() - written[k].area.y())[x - written[k].area.x()];
                    }
                    const int alpha = index < 0 ? 0 : decoded.alpha(index);
                    const int grey = index < 0 ? 0 : qBound(0, ((decoded.getYCbCr(index)[0] - 16) * 1192 + 512) >> 10, 255);
                    const uchar* rgba = frame + (y * 1920 + x) * 4;
                    // Alpha has to match for every pixel of the band; the colour is compared where
                    // something is visible, since behind alpha 0 it has no meaning.
                    if (rgba[3] != alpha || (alpha > 0 && (rgba[0] != grey || rgba[1] != grey || rgba[2] != grey))) {
                        QFAIL(qPrintable(QString("caption %1 pixel (%2, %3)").arg(k).arg(x).arg(point.y())));
                    }
                }
            }
        }
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestSupBD)
#include "test_supbd.moc"
