/*
 * Checks the DVD SUP encoder and reader against each other and against the project's VobSub
 * encoder and ffmpeg. Most tests build seeded bitmaps, encode them with captions into a SUP file
 * in a shared temporary directory, then open that file with a fresh stream and compare what comes
 * back. The damage tests patch the encoded bytes before the stream reads them. A processor that
 * logs into a string supplies the format context, so warnings can be checked as text and as a
 * count. Where an IFO file matters, it has to be read before the packets, because the captions
 * take their screen height from it.
 */
#include "core/bitmap.h"
#include "core/palette.h"
#include "formats/dvd/ifofile.h"
#include "formats/dvd/subdvd.h"
#include "formats/dvd/supdvd.h"
#include "processor/subtitleprocessor.h"
#include "tests/dvd_damage_fixtures.h"
#include "tests/support/support.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

namespace {

// A processor whose console log goes into text.
struct LoggingProcessor
{
    // Both members exist before this body runs, so the address of text is already valid here. The
    // old stream is deleted first because its pointer is overwritten on the next line. The new
    // stream keeps pointing at this object's text, so the object has to stay where it was built.
    LoggingProcessor()
    {
        delete processor.consoleStream;
        processor.consoleStream = new QTextStream(&text);
    }
    SubtitleProcessor processor{nullptr, nullptr, false};
    QString text;
};

// Rows of runs of random length (1 .. maxRun) and pixel value; a visible pixel in each corner keeps
// the decoder from cropping the image.
Bitmap patternBitmap(int width, int height, int maxRun, quint32 seed)
{
    // The fixed seed gives the same bitmap on each run, so a failure can be repeated.
    QRandomGenerator random(seed);
    Bitmap bitmap(width, height, 0);
    for (int y = 0; y < height; ++y) {
        uchar* row = bitmap.scanLine(y);
        for (int x = 0; x < width;) {
            // bounded(maxRun) yields 0 to maxRun - 1, hence the added 1. The run is clipped at the
            // row's end: with width 10 and x at 8, a drawn run of 5 becomes 2. Neighbouring runs
            // may draw the same value, so a run in the finished row can be longer than maxRun.
            const int run = qMin(width - x, 1 + int(random.bounded(maxRun)));
            const uchar value = static_cast<uchar>(random.bounded(4));
            for (int i = 0; i < run; ++i) {
                row[x++] = value;
            }
        }
    }
    // Values 1 and 2 are opaque under the alpha that makeCaption sets, while 0 is transparent. The
    // width has to be at least 2 for both corners of a row to keep their own value.
    for (int y : {0, height - 1}) {
        bitmap.scanLine(y)[0] = 1;
        bitmap.scanLine(y)[width - 1] = 2;
    }
    return bitmap;
}

// The image size follows the bitmap, while position, screen size and colours are fixed. Times are
// in 90 kHz ticks, so 90000 is one second. A test that needs another position, palette or alpha
// changes the returned caption.
SubPictureDVD makeCaption(const Bitmap& bitmap, qint64 start, qint64 end, bool forced)
{
    SubPictureDVD caption;
    caption.screenWidth = 720;
    caption.screenHeight = 576;
    caption.startTime = start;
    caption.endTime = end;
    caption.forced = forced;
    caption.setXOffset(10);
    caption.setYOffset(400);
    caption.setImageWidth(bitmap.width());
    caption.setImageHeight(bitmap.height());
    // Pixel values 0 to 3 index both lists: value 1 takes entry 6 of the 16-colour palette with
    // alpha 15, the opaque end of the scale, and value 0 is fully transparent.
    caption.palette = {0, 6, 8, 4};
    caption.alpha = {0, 15, 15, 15};
    return caption;
}

// The QByteArray constructor copies the data, so passing the temporary vector returned by an
// encoder is fine.
QByteArray bytesOf(const QVector<uchar>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
}

// Reads a big-endian 16-bit number. The casts to uchar keep a byte of 0x80 or more from being
// sign-extended where char is signed. Both index and index + 1 have to lie inside the array.
int word(const QByteArray& bytes, int index)
{
    return static_cast<uchar>(bytes[index]) << 8 | static_cast<uchar>(bytes[index + 1]);
}

// Counterpart of word(): the high byte goes first and bits above the low 16 are dropped. It
// overwrites two existing bytes and does not grow the array in the uses here.
void putWord(QByteArray& bytes, int index, int value)
{
    bytes[index] = static_cast<char>(value >> 8);
    bytes[index + 1] = static_cast<char>(value);
}

// QVERIFY and QCOMPARE return from this function alone. After a failed write the test is marked as
// failed, but the calling test function still runs on.
void writeFile(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The subpicture unit inside the 2048-byte packs of one VobSub caption: the payloads of its
// private-stream packets after the substream id, up to the unit's own size.
QByteArray unitInPacks(const QByteArray& packs)
{
    QByteArray unit;
    for (int pack = 0; pack + 2048 <= packs.size(); pack += 2048) {
        // A pack header has 14 bytes, and the low three bits of its last byte count the stuffing
        // bytes that follow. The first packet starts after those.
        int position = pack + 14 + (static_cast<uchar>(packs[pack + 13]) & 7);
        while (position + 6 <= pack + 2048) {
            const int streamId = static_cast<uchar>(packs[position + 3]);
            const int length = word(packs, position + 4);
            // Packets with another stream id, such as padding, add nothing to the unit but are
            // still stepped over by their length.
            if (streamId == 0xbd) {
                const int headerLength = static_cast<uchar>(packs[position + 8]);
                // The nine fixed bytes are the start code with stream id (4), the length (2), the
                // flags (2) and the header data length (1). After the header data comes one
                // substream id byte, which is not part of the unit.
                const int payload = position + 9 + headerLength + 1;
                // The length field counts from the byte after itself, so the packet ends at
                // position + 6 + length, and the payload is what remains up to there.
                unit += packs.mid(payload, position + 6 + length - payload);
            }
            position += 6 + length;
        }
    }
    // The unit's first word is its own size, so cutting to it drops whatever the last packet
    // carries after the unit. At least one private-stream packet has to have been found, or there
    // is no size word to read.
    return unit.left(word(unit, 0));
}

// A program stream that hands each unit whole to an MPEG demuxer: one pack with one private-stream
// packet per unit, time-stamped with the caption's start.
QByteArray programStreamOf(const QVector<QByteArray>& units, const QVector<qint64>& starts)
{
    QByteArray stream;
    for (int i = 0; i < units.size(); ++i) {
        const qint64 pts = starts[i];
        // The header is two flag bytes, a header data length of 5 and the five time stamp bytes
        // that are overwritten below. The substream id 0x20 follows, then the whole unit. These
        // nine bytes and the unit together must stay within the 16-bit packet length.
        QByteArray packet = QByteArray::fromHex("8180052100010001") + QByteArray(1, '\x20') + units[i];
        // The 33-bit time stamp is split into 3, 15 and 15 bits, each group closed by a marker bit
        // of 1. A start of 90000 gives the bytes 21 00 05 bf 21: 2 in the middle group is 2 *
        // 32768 = 65536, and the last group holds the remaining 24464.
        packet[3] = static_cast<char>(0x21 | ((pts >> 29) & 0x0e));
        packet[4] = static_cast<char>(pts >> 22);
        packet[5] = static_cast<char>(0x01 | ((pts >> 14) & 0xfe));
        packet[6] = static_cast<char>(pts >> 7);
        packet[7] = static_cast<char>(0x01 | ((pts << 1) & 0xfe));
        // A 14-byte pack header without stuffing, followed by the start code of a private-stream
        // packet. The packet length comes next, high byte first.
        stream += QByteArray::fromHex("000001ba4402c48204a90189c3f8000001bd");
        stream += char(packet.size() >> 8);
        stream += char(packet.size());
        stream += packet;
    }
    return stream;
}

// The mask drops the alpha byte, so the result is six zero-padded digits: 0xff00ff00 becomes
// "00ff00".
QString hex(QRgb color)
{
    return QString("%1").arg(color & 0xffffff, 6, 16, QChar('0'));
}

}  // namespace

// Qt Test runs the private slots in declaration order and calls a slot once for each row of its
// _data function. The tests share nothing but the temporary directory; each builds its own
// processor and stream.
class TestSupDvd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void newStream();
    void readIfoSetsTheStream_data();
    void readIfoSetsTheStream();
    void invalidIfoChangesNothing();
    void readsEveryPacket();
    void decodesWhatWasWritten();
    void timeStampIsUnsigned();
    void corruptFiles_data();
    void corruptFiles();
    void skippedCaptionLeavesTheStreamAsItWas();

    void packetLayout_data();
    void packetLayout();
    void templateReusedAcrossCaptions();
    void fieldsThatDoNotFit_data();
    void fieldsThatDoNotFit();
    void unitEqualsTheVobSubUnit_data();
    void unitEqualsTheVobSubUnit();
    void ffmpegDecodesTheUnits();

private:
    // A SUP file of the given captions written by the encoder; returns the packet offsets.
    QVector<qint64> writeSup(const QString& fileName, QVector<SubPictureDVD> captions, const QVector<Bitmap>& bitmaps);

    // Removed with its contents when the test object is destroyed. File names are shared by the
    // rows of one test, so a later row overwrites the file of the row before.
    QTemporaryDir work;
};

void TestSupDvd::initTestCase()
{
    // When initTestCase fails, Qt Test runs none of the test functions, so they can rely on a
    // usable directory.
    QVERIFY(work.isValid());
}

// The captions are taken by value because the encoder wants a pointer to a caption it may change,
// and the caller compares its own captions with the result later.
QVector<qint64> TestSupDvd::writeSup(const QString& fileName, QVector<SubPictureDVD> captions,
                                     const QVector<Bitmap>& bitmaps)
{
    LoggingProcessor logging;
    QByteArray bytes;
    QVector<qint64> offsets;
    for (int i = 0; i < captions.size(); ++i) {
        // The size before appending is the offset at which this packet starts, so the first offset
        // is 0.
        offsets << bytes.size();
        bytes += bytesOf(SupDVD::encodeSupPacket(&captions[i], bitmaps[i], logging.processor.formatContext()));
    }
    writeFile(fileName, bytes);
    return offsets;
}

void TestSupDvd::newStream()
{
    LoggingProcessor logging;
    SubtitleProcessor& processor = logging.processor;
    SupDVD stream(QString(), QString(), processor.formatContext());
    QCOMPARE(stream.frameCount(), 0);
    QCOMPARE(stream.forcedFrameCount(), 0);
    QCOMPARE(stream.languageIndex(), 0);
    QCOMPARE(stream.palette()->size(), 4);
    const Palette* imported = stream.importedPalette();
    QCOMPARE(imported->size(), 16);
    QVERIFY(imported->usesBT601());
    // Before an IFO file is read, the stream's 16 colours are the processor's default DVD palette.
    QCOMPARE(imported->colors(), processor.defaultDvdPalette.colors());
    QCOMPARE(stream.metaObject()->className(), "SupDVD");
    // The meta object has to know the base class by name and return the pointer to that base
    // subobject. This pointer may differ from the address of the stream itself, hence the
    // static_cast before the cast to void.
    QCOMPARE(stream.qt_metacast("Substream"), static_cast<void*>(static_cast<Substream*>(&stream)));
    QCOMPARE(stream.qt_metacast("SubstreamDVD"), static_cast<void*>(static_cast<SubstreamDVD*>(&stream)));
}

void TestSupDvd::readIfoSetsTheStream_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("withLanguage");
    QTest::addColumn<int>("captionHeight");
    QTest::addColumn<int>("languageIndex");
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("warnings");
    // Index 0 belongs to German and is also what remains after an unknown or missing code, so the
    // log text and the warning count tell these cases apart.
    QTest::newRow("German, PAL") << "de" << true << 576 << 0 << "Set language to: de\n" << 0;
    QTest::newRow("upper case, NTSC") << "EN" << true << 480 << 1 << "Set language to: EN\n" << 0;
    QTest::newRow("no such code") << "xx" << true << 576 << 0 << "WARNING: Illegal language id: xx\n" << 1;
    QTest::newRow("no language") << "fr" << false << 576 << 0 << "WARNING: Missing language id.\n" << 1;
}

void TestSupDvd::readIfoSetsTheStream()
{
    QFETCH(QString, code);
    QFETCH(bool, withLanguage);
    QFETCH(int, captionHeight);
    QFETCH(int, languageIndex);
    QFETCH(QString, log);
    QFETCH(int, warnings);
    Palette palette(16, true);
    for (int i = 0; i < 16; ++i) {
        // Red climbs and green falls by 16 per entry while blue alternates, so no two entries are
        // equal and a swapped or shifted entry shows up. Entry 15 is (240, 15, 255).
        palette.setRGB(i, qRgb(16 * i, 255 - 16 * i, i % 2 ? 255 : 0));
    }
    const QString ifoName = work.filePath("stream.ifo");
    IfoFile::write(ifoName, captionHeight, code, palette);
    // The code is written first and then blanked, so the file differs from a good one in this byte
    // alone. ReadWrite keeps the existing contents, and the end of the block closes the file
    // before the stream opens it.
    if (!withLanguage) {
        QFile file(ifoName);
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(0x256);
        file.write(QByteArray(1, '\0'));
    }
    const QString supName = work.filePath("stream.sup");
    const Bitmap bitmap = patternBitmap(40, 10, 8, 1);
    writeSup(supName, {makeCaption(bitmap, 9000, 90000, false)}, {bitmap});

    LoggingProcessor logging;
    logging.processor.verbatim = true;
    SupDVD stream(supName, ifoName, logging.processor.formatContext());
    stream.readIfo();
    QCOMPARE(stream.languageIndex(), languageIndex);
    QCOMPARE(logging.processor.warnings, warnings);
    QVERIFY2(logging.text.contains(log), qPrintable(logging.text));
    QVERIFY(logging.text.contains(QString("Resolution: 720x%1\n").arg(captionHeight)));
    QVERIFY(logging.text.contains("Reading palette from offset: 00001010\n"));
    const Palette* imported = stream.importedPalette();
    for (int i = 0; i < 16; ++i) {
        // The comparison is made in YCbCr, the form in which an IFO file stores its colours, so
        // rounding on the way back to RGB plays no part.
        QCOMPARE(imported->getYCbCr(i), palette.getYCbCr(i));
        QCOMPARE(imported->alpha(i), 0);
    }
    stream.readAllSupPackets();
    QCOMPARE(stream.subPicture(0)->screenWidth, 720);
    // makeCaption sets a height of 576, but a SUP packet has no field for the screen size. In the
    // NTSC row the 480 can therefore come from the IFO file alone.
    QCOMPARE(stream.subPicture(0)->screenHeight, captionHeight);
}

void TestSupDvd::invalidIfoChangesNothing()
{
    const QString ifoName = work.filePath("bad.ifo");
    // The file is valid up to the palette, and its language is readable. The checks below expect
    // index 0 even so, which means that a failing read must not leave the language applied.
    IfoFile::write(ifoName, 480, "ja", Palette(16, true));
    QFile file(ifoName);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // An IFO palette has 16 entries of 4 bytes, 64 in all. The 30 bytes left hold 7 whole entries,
    // so a reader that took what it could get would change some colours.
    QVERIFY(file.resize(0x10B4 + 30));  // half the palette is gone
    file.close();
    LoggingProcessor logging;
    SubtitleProcessor& processor = logging.processor;
    SupDVD stream(QString(), ifoName, processor.formatContext());
    QString message;
    try {
        stream.readIfo();
    } catch (const QString& thrown) {
        message = thrown;
    }
    QCOMPARE(message, QString("Offset %1 out of bounds for file: '%2'").arg(0x10B4).arg(ifoName));
    QCOMPARE(stream.languageIndex(), 0);
    QCOMPARE(stream.importedPalette()->colors(), processor.defaultDvdPalette.colors());
}

void TestSupDvd::readsEveryPacket()
{
    const Bitmap small = patternBitmap(60, 20, 10, 2);
    const Bitmap large = patternBitmap(500, 40, 40, 3);
    QVector<SubPictureDVD> captions = {makeCaption(small, 90000, 180000, false),
                                       makeCaption(large, 270000, 400000, true),
                                       makeCaption(small, 500000, 600000, false)};
    // Different colours and alpha in the last caption show that these values are kept per frame
    // and not taken from the stream as a whole.
    captions[2].palette = {1, 2, 3, 5};
    captions[2].alpha = {0, 7, 11, 15};
    const QString supName = work.filePath("three.sup");
    const QVector<qint64> offsets = writeSup(supName, captions, {small, large, small});

    LoggingProcessor logging;
    SupDVD stream(supName, QString(), logging.processor.formatContext());
    // The spies have to be connected before the read, since the signals are emitted while it runs.
    QSignalSpy maximum(&stream, &SupDVD::maxProgressChanged);
    QSignalSpy current(&stream, &SupDVD::currentProgressChanged);
    stream.readAllSupPackets();

    QCOMPARE(stream.frameCount(), 3);
    QCOMPARE(stream.forcedFrameCount(), 1);
    QCOMPARE(maximum.count(), 1);
    QCOMPARE(maximum[0][0].toLongLong(), QFileInfo(supName).size());
    QCOMPARE(current.count(), 3);
    for (int i = 0; i < 3; ++i) {
        // Progress is reported once per packet as the offset at which the packet starts, so the
        // last value stays below the maximum, which is the file size.
        QCOMPARE(current[i][0].toLongLong(), offsets[i]);
        QCOMPARE(stream.startOffset(i), offsets[i]);
        QCOMPARE(stream.startTime(i), captions[i].startTime);
        // The stop date counts units of 1024 ticks.
        QCOMPARE(stream.endTime(i), captions[i].startTime + (captions[i].endTime - captions[i].startTime) / 1024 * 1024);
        QCOMPARE(stream.isForced(i), captions[i].forced);
        QCOMPARE(stream.frameAlpha(i), captions[i].alpha);
        QCOMPARE(stream.framePalette(i), captions[i].palette);
        QCOMPARE(stream.originalFramePalette(i), captions[i].palette);
        QCOMPARE(stream.subPicture(i)->xOffset(), 10);
        QCOMPARE(stream.subPicture(i)->yOffset(), 400);
        QVERIFY(logging.text.contains(QString("# %1\n").arg(i + 1)));
    }
    QVERIFY(logging.text.endsWith("\nDetected 1 forced captions.\n"));
    QCOMPARE(logging.processor.warnings, 0);
}

void TestSupDvd::decodesWhatWasWritten()
{
    // Odd sizes cover the uneven cases: 51 rows split into fields of 26 and 25 rows, and a row of
    // 333 pixels does not fill whole bytes at two bits per pixel.
    const Bitmap bitmap = patternBitmap(333, 51, 70, 4);
    const QString supName = work.filePath("roundtrip.sup");
    writeSup(supName, {makeCaption(bitmap, 1000, 100000, false)}, {bitmap});
    LoggingProcessor logging;
    SubtitleProcessor& processor = logging.processor;
    SupDVD stream(supName, QString(), processor.formatContext());
    stream.readAllSupPackets();
    stream.decode(0);
    const Bitmap* decoded = stream.bitmap();
    QCOMPARE(decoded->width(), bitmap.width());
    QCOMPARE(decoded->height(), bitmap.height());
    for (int y = 0; y < bitmap.height(); ++y) {
        // The comparison covers the pixels of the row and leaves out any bytes that a scan line
        // may have beyond its width.
        QVERIFY2(memcmp(decoded->constScanLine(y), bitmap.constScanLine(y), bitmap.width()) == 0,
                 qPrintable(QString("row %1").arg(y)));
    }
    // Pixel value 1 uses palette entry 6 with alpha 15, which becomes 0xff in the 8-bit alpha of
    // the decoded palette.
    QCOMPARE(stream.palette()->argb(1), 0xff000000u | (processor.defaultDvdPalette.argb(6) & 0xffffff));
    QCOMPARE(stream.image().size(), QSize(333, 51));

    QString message;
    try {
        // The file has one caption, so index 1 is the first one out of range.
        stream.decode(1);
    } catch (const QString& thrown) {
        message = thrown;
    }
    QCOMPARE(message, QString("Index: 1 out of bounds.\n"));
}

void TestSupDvd::timeStampIsUnsigned()
{
    const Bitmap bitmap = patternBitmap(20, 4, 5, 5);
    const QString supName = work.filePath("late.sup");
    // 0x90000000 is above 2^31 and would read as a negative time through a signed 32-bit integer.
    // The 90000 ticks of duration come back as 87 units of 1024, since 90000 / 1024 is 87.9 and is
    // rounded down.
    writeSup(supName, {makeCaption(bitmap, 0x90000000LL, 0x90000000LL + 90000, false)}, {bitmap});
    LoggingProcessor logging;
    SubtitleProcessor& processor = logging.processor;
    SupDVD stream(supName, QString(), processor.formatContext());
    stream.readAllSupPackets();
    QCOMPARE(stream.startTime(0), qint64(0x90000000LL));
    QCOMPARE(stream.endTime(0), qint64(0x90000000LL) + 87 * 1024);
}

void TestSupDvd::corruptFiles_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("captionsKept");
    QTest::addColumn<QString>("warning");
    // Two packets, the second at offset <q>, the file <end> bytes long before the damage. A damaged
    // packet costs its own caption; the read fails only when no caption is left, or when the first
    // unit cannot be a DVD unit at all, as an HD-DVD SUP's first one reads.
    QTest::newRow("empty file") << "empty" << "SUP file is empty. No subtitles can be read." << 0 << "";
    QTest::newRow("no identifier") << "identifier" << "" << 1
                                   << "Missing packet identifier at ofs: 00000000, skipped to the packet at <q>: "
                                      "caption 1 at 00:00:00.010 is skipped";
    QTest::newRow("unit size points past the next packet")
        << "size+1" << "" << 1
        << "Unit size 0x<size+1> of the packet at ofs: 00000000 is not followed by a packet, skipped to the packet at "
           "<q>: caption 1 at 00:00:00.010 is skipped";
    QTest::newRow("first unit smaller than its control offset")
        << "size<control" << "Invalid control buffer size at ofs: 00000000" << 0 << "";
    QTest::newRow("first control offset inside the unit header")
        << "control=2" << "Invalid control buffer offset at ofs: 00000000" << 0 << "";
    QTest::newRow("last unit runs past the end")
        << "last+1" << "" << 1
        << "Packet at ofs: <q> runs past the end of the file, skipped to the end of the file: caption 2 at "
           "00:00:01.000 is skipped";
    QTest::newRow("largest unit size in a small file")
        << "size=ffff" << "" << 1
        << "Packet at ofs: 00000000 runs past the end of the file, skipped to the packet at <q>: caption 1 at "
           "00:00:00.010 is skipped";
    QTest::newRow("largest unit size, nothing after")
        << "size=ffff, one packet" << "Packet at ofs: 00000000 runs past the end of the file" << 0
        << "Packet at ofs: 00000000 runs past the end of the file, skipped to the end of the file: caption 1 at "
           "00:00:00.010 is skipped";
    QTest::newRow("partial header at the end")
        << "tail header" << "" << 2
        << "Packet at ofs: <end> runs past the end of the file, skipped to the end of the file: caption 3 at "
           "00:00:00.000 is skipped";
    QTest::newRow("one stray byte at the end")
        << "tail byte" << "" << 2
        << "Missing packet identifier at ofs: <end>: 1 byte without a readable packet skipped, up to the end of the "
           "file";
    QTest::newRow("no control bytes") << "no control" << "" << 1
                                      << "Corrupt buffer offset information at ofs: <q>: caption 2 at 00:00:01.000 is "
                                         "skipped";
}

void TestSupDvd::corruptFiles()
{
    QFETCH(QString, damage);
    QFETCH(QString, message);
    QFETCH(int, captionsKept);
    QFETCH(QString, warning);
    const Bitmap bitmap = patternBitmap(64, 12, 9, 6);
    const QString supName = work.filePath("corrupt.sup");
    // The captions start at 900 and 90000 ticks, which are the 00:00:00.010 and 00:00:01.000 in
    // the expected warnings.
    const QVector<qint64> offsets =
        writeSup(supName, {makeCaption(bitmap, 900, 9000, false), makeCaption(bitmap, 90000, 99000, false)},
                 {bitmap, bitmap});
    QFile file(supName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    const int q = int(offsets[1]);
    const int end = bytes.size();
    // This has to happen before the damage, because the size word it reads from offset 10 is
    // changed by some of the cases.
    warning.replace("<size+1>", QString("%1").arg(word(bytes, 10) + 1, 4, 16, QChar('0')));
    if (damage == "empty") {
        bytes.clear();
    } else if (damage == "identifier") {
        bytes[1] = 'Q';
    } else if (damage == "size+1") {
        putWord(bytes, 10, word(bytes, 10) + 1);
    } else if (damage == "size<control") {
        // Unit size is set to one more than the control offset, which leaves a single byte for the
        // control table.
        putWord(bytes, 10, word(bytes, 12) + 1);
    } else if (damage == "control=2") {
        // The first four bytes of a unit are its size and its control offset, so an offset of 2
        // points back into them.
        putWord(bytes, 12, 2);
    } else if (damage == "last+1") {
        putWord(bytes, q + 10, word(bytes, q + 10) + 1);
    } else if (damage == "size=ffff") {
        putWord(bytes, 10, 0xffff);
    } else if (damage == "size=ffff, one packet") {
        bytes.truncate(q);
        putWord(bytes, 10, 0xffff);
    } else if (damage == "tail header") {
        // The length is given because the literal contains zero bytes. Eleven bytes end in the
        // middle of the size word at offsets 10 and 11, and the zero time stamp gives the
        // 00:00:00.000 of the warning.
        bytes += QByteArray("SP\0\0\0\0\0\0\0\0\0", 11);
    } else if (damage == "tail byte") {
        bytes += 'S';
    } else if (damage == "no control") {
        // The second unit ends where its control table would begin.
        bytes.truncate(q + 14 + word(bytes, q + 12) - 2);
        // The new size matches the cut exactly: q + 10 + size is the new end of the file. The
        // packet therefore does not run past the end, and the unit is rejected for its missing
        // control bytes instead.
        putWord(bytes, q + 10, word(bytes, q + 12) + 2);
    }
    writeFile(supName, bytes);
    for (QString* text : {&message, &warning}) {
        // The log prints offsets as eight hex digits padded with zeros, so the placeholders are
        // filled in the same form.
        text->replace("<q>", QString("%1").arg(q, 8, 16, QChar('0')));
        text->replace("<end>", QString("%1").arg(end, 8, 16, QChar('0')));
    }

    LoggingProcessor logging;
    SupDVD stream(supName, QString(), logging.processor.formatContext());
    QString thrown;
    try {
        stream.readAllSupPackets();
    } catch (const QString& text) {
        thrown = text;
    }
    QCOMPARE(thrown, message);
    QCOMPARE(stream.frameCount(), captionsKept);
    // The trailing newline makes this match the complete warning. The next check counts all
    // warnings about skipping, so an additional one with other wording fails too.
    QCOMPARE(logging.text.count("WARNING: " + warning + '\n'), warning.isEmpty() ? 0 : 1);
    QCOMPARE(logging.text.count(QRegularExpression("WARNING: [^\n]* skipped")), warning.isEmpty() ? 0 : 1);
}

// A caption skipped for its field offsets is none of the stream's: it is not counted as forced, and
// the zero-alpha repair of the caption after it takes the alpha of the caption before it.
void TestSupDvd::skippedCaptionLeavesTheStreamAsItWas()
{
    const Bitmap bitmap = patternBitmap(64, 12, 9, 6);
    QVector<SubPictureDVD> captions = {makeCaption(bitmap, 90000, 99000, false), makeCaption(bitmap, 180000, 189000, true),
                                       makeCaption(bitmap, 270000, 279000, false)};
    // The alphas 15, 7 and 0 make the source of the repair visible: the last caption must end up
    // with the 15s of the first one and not with the 7s of the skipped one.
    captions[1].alpha = {0, 7, 7, 7};
    captions[2].alpha = {0, 0, 0, 0};
    const QString supName = work.filePath("skipped.sup");
    const QVector<qint64> offsets = writeSup(supName, captions, {bitmap, bitmap, bitmap});
    QFile file(supName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // The unit begins 10 bytes into its packet, after the identifier, the time stamp and four zero
    // bytes.
    dvd_damage::collapseFields(bytes, int(offsets[1]) + 10);
    writeFile(supName, bytes);

    LoggingProcessor logging;
    logging.processor.fixZeroAlpha = true;
    SupDVD stream(supName, QString(), logging.processor.formatContext());
    stream.readAllSupPackets();
    QCOMPARE(stream.frameCount(), 2);
    // With the middle caption gone, index 1 is the third caption of the file, which starts at
    // 270000 ticks.
    QCOMPARE(stream.startTime(1), qint64(270000));
    QCOMPARE(stream.forcedFrameCount(), 0);
    QVERIFY(logging.text.endsWith("\nDetected 0 forced captions.\n"));
    QCOMPARE(stream.frameAlpha(1), QVector<int>({0, 15, 15, 15}));
    QVERIFY(logging.text.contains(QString("WARNING: Corrupt buffer offset information at ofs: %1: caption 2 at "
                                          "00:00:02.000 is skipped\n")
                                      .arg(offsets[1], 8, 16, QChar('0'))));
}

void TestSupDvd::packetLayout_data()
{
    QTest::addColumn<bool>("forced");
    QTest::newRow("not forced") << false;
    QTest::newRow("forced") << true;
}

void TestSupDvd::packetLayout()
{
    QFETCH(bool, forced);
    const Bitmap bitmap = patternBitmap(100, 30, 12, 7);
    SubPictureDVD caption = makeCaption(bitmap, 90000, 270000, forced);
    LoggingProcessor logging;
    SubtitleProcessor& processor = logging.processor;
    const QByteArray packet = bytesOf(SupDVD::encodeSupPacket(&caption, bitmap, processor.formatContext()));

    // The word at 12 is the control offset, counted from the unit's start at byte 10. Subtracting
    // 2 makes 14 + rle land two bytes into the control table, just after the first sequence's
    // date, so rle also covers that date word.
    const int rle = word(packet, 12) - 2;  // R: the run-length bytes
    // From the link word on: link 2, start command 1, colours 3, alpha 3, area 7, field offsets 5
    // and end mark 1 make 22, and the second sequence adds 6. A forced caption has one command
    // byte more.
    const int control = forced ? 29 : 28;  // L
    QCOMPARE(packet.size(), 14 + rle + control);
    // "SP", then the start of 90000 ticks (0x00015f90) with its low byte first, then four zero
    // bytes. The words inside the unit are high byte first.
    QCOMPARE(packet.left(10).toHex(), QByteArray("5350905f010000000000"));
    QCOMPARE(word(packet, 10), control + rle + 4);
    const QByteArray controlBytes = packet.mid(14 + rle);
    // The link leads to the second sequence, which takes up the last 6 bytes of the unit: the size
    // rle + 32 minus 6 is rle + 26 for a caption that is not forced.
    QCOMPARE(word(controlBytes, 0), rle + 26 + (forced ? 1 : 0));
    // 01 starts the display. In a forced caption the 00 command comes right after it, otherwise
    // the colour command 03 does.
    QCOMPARE(controlBytes.mid(2, 2).toHex(), forced ? QByteArray("0100") : QByteArray("0103"));
    const QByteArray second = controlBytes.right(6);
    // The stop date counts units of 1024 ticks: 180000 / 1024 is 175, rounded down. The sequence's
    // link equals its own offset, which marks it as the last one, and 02 ff stops the display and
    // ends the commands.
    QCOMPARE(word(second, 0), 180000 / 1024);
    QCOMPARE(word(second, 2), rle + 26 + (forced ? 1 : 0));
    QCOMPARE(second.right(2).toHex(), QByteArray("02ff"));
}

void TestSupDvd::templateReusedAcrossCaptions()
{
    const Bitmap bitmap = patternBitmap(50, 10, 7, 8);
    SubPictureDVD forced = makeCaption(bitmap, 1000, 50000, true);
    SubPictureDVD plain = makeCaption(bitmap, 1000, 50000, false);
    LoggingProcessor logging;
    SubtitleProcessor& processor = logging.processor;
    const FormatContext context = processor.formatContext();
    // The result is dropped on purpose. The call is there so that a forced caption has been
    // encoded before the plain ones, whose packets must carry no trace of it.
    SupDVD::encodeSupPacket(&forced, bitmap, context);
    QCOMPARE(SupDVD::encodeSupPacket(&plain, bitmap, context), SupDVD::encodeSupPacket(&plain, bitmap, context));
    QCOMPARE(SupDVD::encodeSupPacket(&forced, bitmap, context).size(),
             SupDVD::encodeSupPacket(&plain, bitmap, context).size() + 1);
}

void TestSupDvd::fieldsThatDoNotFit_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<int>("x");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("timeStamp");
    QTest::addColumn<int>("stopDate");
    QTest::addColumn<int>("warnings");
    QTest::newRow("largest time stamp") << qint64(0xffffffffLL) << qint64(90000) << 10 << "" << QByteArray("ffffffff")
                                        << 87 << 0;
    // Writing only the low 32 bits would give a valid packet with a wrong time.
    QTest::newRow("start at 2^32") << (qint64(1) << 32) << qint64(90000) << 10
                                   << "Caption at 13:15:21.859 has a start time that a DVD SUP time stamp cannot hold."
                                   << QByteArray() << 0 << 0;
    QTest::newRow("negative start") << qint64(-90000) << qint64(90000) << 10
                                    << "Caption at -00:00:01.000 has a start time that a DVD SUP time stamp cannot hold."
                                    << QByteArray() << 0 << 0;
    // The duration is 70000 units, more than a 16-bit stop date can hold, so it is capped at
    // 0xffff with one warning and no exception.
    QTest::newRow("longer than the stop date holds") << qint64(90000) << qint64(1024) * 70000 << 10 << ""
                                                     << QByteArray("905f0100") << 0xffff << 1;
    // The right edge is x + width - 1: 4080 + 19 is 4099. For this 20-pixel bitmap 4076 would be
    // the last position that fits.
    QTest::newRow("right edge beyond 4095") << qint64(90000) << qint64(90000) << 4080 << "does not fit the DVD display area"
                                            << QByteArray() << 0 << 0;
}

void TestSupDvd::fieldsThatDoNotFit()
{
    QFETCH(qint64, start);
    QFETCH(qint64, duration);
    QFETCH(int, x);
    QFETCH(QString, message);
    QFETCH(QByteArray, timeStamp);
    QFETCH(int, stopDate);
    QFETCH(int, warnings);
    const Bitmap bitmap = patternBitmap(20, 4, 5, 9);
    SubPictureDVD caption = makeCaption(bitmap, start, start + duration, false);
    caption.setXOffset(x);
    LoggingProcessor logging;
    QString thrown;
    QByteArray packet;
    try {
        packet = bytesOf(SupDVD::encodeSupPacket(&caption, bitmap, logging.processor.formatContext()));
    } catch (const QString& text) {
        thrown = text;
    }
    QCOMPARE(logging.processor.warnings, warnings);
    // An empty message means that the caption must be encoded; otherwise the text has to appear in
    // the thrown string. The warning count above is checked in both cases.
    if (message.isEmpty()) {
        QCOMPARE(thrown, QString());
        QCOMPARE(packet.mid(2, 4).toHex(), timeStamp);
        // The last six bytes are the second control sequence, which begins with the stop date.
        QCOMPARE(word(packet, packet.size() - 6), stopDate);
    } else {
        QVERIFY2(thrown.contains(message), qPrintable(thrown));
    }
}

void TestSupDvd::unitEqualsTheVobSubUnit_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("maxRun");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<int>("packs");
    QTest::newRow("one pack") << 200 << 40 << 30 << false << 1;
    // Short runs compress badly, so a small maxRun is what pushes the unit over the size of one or
    // two packs.
    QTest::newRow("two packs, forced") << 600 << 26 << 6 << true << 2;
    QTest::newRow("three packs") << 700 << 38 << 5 << false << 3;
}

void TestSupDvd::unitEqualsTheVobSubUnit()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, maxRun);
    QFETCH(bool, forced);
    QFETCH(int, packs);
    const Bitmap bitmap = patternBitmap(width, height, maxRun, 10 + width);
    SubPictureDVD caption = makeCaption(bitmap, 123456, 234567, forced);
    LoggingProcessor logging;
    SubtitleProcessor& processor = logging.processor;
    // A crop offset other than zero is in force for both encoders, so a difference in how they
    // apply it would make the units differ.
    processor.cropOfsY = 3;
    const QByteArray packet = bytesOf(SupDVD::encodeSupPacket(&caption, bitmap, processor.formatContext()));
    const QByteArray subFrame = bytesOf(SubDVD::createSubFrame(&caption, bitmap, processor.formatContext()));
    QCOMPARE(subFrame.size(), 2048 * packs);
    // Everything from byte 10 of the SUP packet is the unit. The VobSub frame is padded to whole
    // packs, so its unit has to be collected from the packets first.
    QCOMPARE(packet.mid(10).toHex(), unitInPacks(subFrame).toHex());
}

void TestSupDvd::ffmpegDecodesTheUnits()
{
    REQUIRE_PEER("ffmpeg");
    // Frame palettes map the pixel values to vivid entries of the IFO palette given to ffmpeg.
    Palette palette(16, true);
    const QVector<QRgb> colors = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff, 0x00ffff};
    for (int i = 0; i < 16; ++i) {
        palette.setRGB(i, colors[i % colors.size()]);
    }
    const QVector<Bitmap> bitmaps = {patternBitmap(300, 50, 40, 11), patternBitmap(640, 90, 4, 12)};
    QVector<SubPictureDVD> captions = {makeCaption(bitmaps[0], 90000, 180000, false),
                                       makeCaption(bitmaps[1], 270000, 360000, true)};
    // Value 0 maps to entry 9, which is yellow because 9 % 6 is 3. It is transparent, so the black
    // background must show there, and a decoder that ignored the alpha would paint yellow.
    captions[0].palette = {9, 0, 1, 2};
    captions[1].palette = {9, 3, 4, 5};
    const QString supName = work.filePath("peer.sup");
    writeSup(supName, captions, bitmaps);

    LoggingProcessor logging;
    SupDVD stream(supName, QString(), logging.processor.formatContext());
    stream.readAllSupPackets();
    const QString ifoName = work.filePath("peer.ifo");
    SupDVD::writeIfo(ifoName, &captions[0], palette, logging.processor.formatContext());
    QFile file(supName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray sup = file.readAll();
    QVector<QByteArray> units;
    QVector<qint64> starts;
    for (int i = 0; i < stream.frameCount(); ++i) {
        const int offset = int(stream.startOffset(i));
        // The word at offset + 10 is the unit's size and counts itself, so the slice starts at
        // that word.
        units << sup.mid(offset + 10, word(sup, offset + 10));
        starts << stream.startTime(i);
    }
    const QString mpegName = work.filePath("peer.mpg");
    writeFile(mpegName, programStreamOf(units, starts));

    for (int i = 0; i < captions.size(); ++i) {
        // Half a second into each caption, which lasts one second: 1.5 s for the first and 3.5 s
        // for the second. Both lie within the 6 seconds of the black background.
        const double at = (captions[i].startTime + 45000) / 90000.0;
        const PeerResult rendered = runPeer(
            "ffmpeg", {"-v", "error", "-copyts", "-f", "lavfi", "-i", "color=c=black:s=720x576:r=25:d=6",
                       "-ifo_palette", ifoName, "-f", "mpeg", "-i", mpegName, "-filter_complex",
                       "[0:v]format=rgb24[b];[b][1:s]overlay=format=rgb", "-ss", QString::number(at),
                       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        QVERIFY2(rendered.exitCode == 0, rendered.standardError.constData());
        QVERIFY2(rendered.standardError.isEmpty(), rendered.standardError.constData());
        QCOMPARE(rendered.standardOutput.size(), 720 * 576 * 3);
        // QImage uses the buffer without copying it, so rendered has to outlive frame. Rows follow
        // each other without padding, 2160 bytes apart.
        const QImage frame(reinterpret_cast<const uchar*>(rendered.standardOutput.constData()), 720, 576, 720 * 3,
                           QImage::Format_RGB888);
        const Bitmap& bitmap = bitmaps[i];
        int wrong = 0;
        QString first;
        for (int y = 0; y < bitmap.height(); ++y) {
            for (int x = 0; x < bitmap.width(); ++x) {
                const int value = bitmap.constScanLine(y)[x];
                const QRgb expected = value == 0 ? 0 : palette.argb(captions[i].palette[value]);
                const QRgb shown = frame.pixel(captions[i].xOffset() + x, captions[i].yOffset() + y);
                // The colours pass through the YCbCr palette of the IFO file, so a rounding
                // difference of up to 3 per channel is accepted.
                if (qAbs(qRed(shown) - qRed(expected)) > 3 || qAbs(qGreen(shown) - qGreen(expected)) > 3 ||
                    qAbs(qBlue(shown) - qBlue(expected)) > 3) {
                    // The first differing pixel is kept for the message while the loop goes on to
                    // count the others.
                    if (wrong++ == 0) {
                        first = QString("(%1, %2): %3, expected %4").arg(x).arg(y).arg(hex(shown), hex(expected));
                    }
                }
            }
        }
        QVERIFY2(wrong == 0, qPrintable(QString("caption %1: %2 pixels differ, first %3").arg(i).arg(wrong).arg(first)));
    }
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included after it.
QTEST_MAIN(TestSupDvd)
#include "test_supdvd.moc"
