// VobSub IDX/SUB: the index reader and writer, the pack writer and the SUB reader.

#include "tests/subdvd_fixtures.h"
#include "tests/support/support.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// The run-length data is encoded in two separate passes, one per flag value, so the size of a
// caption's data is the sum of both. This is the figure the reader reports as rleSize.
int rleSizeOf(const Bitmap& bitmap)
{
    return SubstreamDVD::encodeRleLines(bitmap, true).size() + SubstreamDVD::encodeRleLines(bitmap, false).size();
}

// A file that cannot be opened gives an empty array, not an error.
QByteArray readFile(const QString& name)
{
    QFile file(name);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// WriteOnly truncates, so a test can write the same name again to replace what was there. The file
// is closed when the function returns, before a reader opens it.
void writeFile(const QString& name, const QByteArray& bytes)
{
    QFile file(name);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// Reads a 16-bit big-endian number; at + 1 must lie inside the array. The casts to uchar matter
// because a plain char may be signed, and a byte such as 0xec would then spread its sign over the
// high bits. Bytes 07 ec give 2028, the packet length of a PES packet that fills its pack: 2048 -
// 20.
int word(const QByteArray& bytes, int at)
{
    return uchar(bytes[at]) << 8 | uchar(bytes[at + 1]);
}

// Serves both ways: the writer's output must start with it, and hand-written indexes are given it
// as their first line.
const QString idxHeader = "# VobSub index file, v7 (do not modify this line!)\n";

// Turns a thrown QString into a value that QCOMPARE can check; an empty result means nothing was
// thrown. An exception of another type is not caught here and ends the test as unexpected.
QString threwOrEmpty(const std::function<void()>& action)
{
    try {
        action();
    } catch (const QString& message) {
        return message;
    }
    return QString();
}

}  // namespace

// Qt Test runs the private slots as tests and takes the rows of a test from the slot of the same
// name ending in _data. The class has no fields and the tests that write files do so in their own
// temporary directory, so no test depends on another having run.
class TestSubDvd : public QObject
{
    Q_OBJECT

private slots:
    void writesPacksAndReadsThemBack_data();
    void writesPacksAndReadsThemBack();
    void indexRoundTrip();
    void readsIndex_data();
    void readsIndex();
    void readsTheChosenOfTwoInterleavedStreams();
    void subReaderErrors();
    void captionsCutShortByTheNextOne();
    void damagedFilesFailCleanly();
    void streamObject();
};

// The rows sit on the sizes where the layout of a pack changes. In the sum T, 14 is the pack
// header and 19 is what comes before the run-length data in the first pack: 6 bytes of start code
// and length, 3 of flags and header length, 5 of time stamp, 1 of stream id and 4 of unit size and
// control offset.
void TestSubDvd::writesPacksAndReadsThemBack_data()
{
    QTest::addColumn<int>("rleBytes");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<int>("packs");
    QTest::addColumn<int>("stuffing");  // first PES header; -1 for a multi-pack caption

    // T = 14 + 19 + L + R with L = 28 (29 forced).
    QTest::newRow("small") << 200 << false << 1 << 0;
    // 33 + 28 + 1981 = 2042 leaves 6 bytes, exactly the start code and length field of a padding
    // packet with nothing in it.
    QTest::newRow("T 2042: padding packet of length 0") << 1981 << false << 1 << 0;
    // With 1 to 5 bytes left a padding packet does not fit, so the gap has to be closed by
    // stuffing inside the PES header.
    for (int stuffing = 1; stuffing <= 5; ++stuffing) {
        QTest::newRow(qPrintable(QString("T %1: stuffing %2").arg(2048 - stuffing).arg(stuffing)))
            << 1987 - stuffing << false << 1 << stuffing;
    }
    // 33 + 28 + 1987 = 2048: neither stuffing nor padding is needed.
    QTest::newRow("T 2048 exactly") << 1987 << false << 1 << 0;
    // The forced flag costs one more control byte, so the run-length data that still fits is one
    // byte shorter.
    QTest::newRow("forced, T 2048") << 1986 << true << 1 << 0;
    // 33 + 29 + 1987 = 2049, which takes a second pack for a single byte.
    QTest::newRow("forced, one byte longer than the pack") << 1987 << true << 2 << -1;
    // The first pack has 2048 - 33 = 2015 bytes for data. After 2000 bytes of run-length data, 15
    // of the 28 control bytes fit and 13 go to the second pack.
    QTest::newRow("two packs, control bytes split") << 2000 << false << 2 << -1;
    // 2015 of the 3000 bytes fit in the first pack; the other 985 follow in the second, together
    // with all control bytes.
    QTest::newRow("two packs, run-length data split") << 3000 << false << 2 << -1;
    // A continuation pack has no time stamp and no unit header, so it spends 14 + 9 + 1 = 24 bytes
    // on headers and holds 2024. Two packs hold 2015 + 2024 = 4039 bytes, less 28 control bytes:
    // 4011 of run-length data. The loop covers gaps too small for a padding packet and the first
    // one that fits it.
    for (int spare = 1; spare <= 6; ++spare) {
        QTest::newRow(qPrintable(QString("two packs, %1 bytes to spare").arg(spare)))
            << 4011 - spare << false << 2 << -1;
    }
    // 5000 + 28 is more than the 4039 bytes of two packs and less than the 6063 of three.
    QTest::newRow("three packs") << 5000 << false << 3 << -1;
    QTest::newRow("three packs, control bytes split") << 6030 << false << 3 << -1;
    // 7000 + 29 = 7029 goes beyond the 6063 bytes of three packs.
    QTest::newRow("four packs") << 7000 << true << 4 << -1;
}

// Writes one caption, checks the raw bytes of each pack against the expected layout, then reads
// the files back and compares the caption with what was written. The byte checks are needed
// because a writer and a reader with the same mistake would still agree with each other.
void TestSubDvd::writesPacksAndReadsThemBack()
{
    QFETCH(int, rleBytes);
    QFETCH(bool, forced);
    QFETCH(int, packs);
    QFETCH(int, stuffing);

    const Bitmap bitmap = bitmapWithRle(rleBytes);
    // The expected pack counts and stuffing hold only for the exact size, so the fixture's bitmap
    // is checked first.
    QCOMPARE(rleSizeOf(bitmap), rleBytes);
    QTemporaryDir dir;
    const QString base = dir.filePath("one");
    LoggedProcessor processor;
    CaptionToWrite caption;
    caption.bitmap = bitmap;
    // Deliberately not a whole number of milliseconds: 123456789 = 1371742 * 90 + 9, so the loss
    // of the 9 ticks in the index shows up below.
    caption.startTime = 123456789;
    caption.endTime = caption.startTime + 3 * 90000;
    caption.x = 20;
    caption.y = 30;
    caption.forced = forced;
    // Four different colours, so that a swapped order would be noticed.
    caption.palette = {3, 7, 11, 15};
    caption.alpha = {0, 15, 8, 15};
    writeVobSub(base, {caption}, processor.get(), 4096, 576);

    const QByteArray sub = readFile(base + ".sub");
    QCOMPARE(sub.size(), packs * 2048);
    // The same 14 bytes are expected in front of each pack, whatever its position in the file.
    const QByteArray packHeader = QByteArray::fromHex("000001ba4402c48204a90189c3f8");
    for (int pack = 0; pack < packs; ++pack) {
        const int at = pack * 2048;
        QCOMPARE(sub.mid(at, 14), packHeader);
        QCOMPARE(sub.mid(at + 14, 4), QByteArray::fromHex("000001bd"));
        // Byte 22 counts the header bytes that follow it, time stamp and stuffing included. The
        // payload therefore starts at 23 plus that count, and its first byte is the stream id,
        // 0x20 for stream 0.
        const int headerLength = uchar(sub[at + 22]);
        QCOMPARE(int(uchar(sub[at + 23 + headerLength])), 0x20);
        // The PES packet and a padding packet after it fill the pack exactly.
        int end = at + 20 + word(sub, at + 18);
        // A packet's length field does not count the start code and the length field itself, hence
        // the 20 above (14 + 6) and the 6 here. Going from packet to packet must end exactly on
        // the pack boundary, as the reader looks for the next pack there.
        if (end < at + 2048) {
            QCOMPARE(sub.mid(end, 4), QByteArray::fromHex("000001be"));
            end += 6 + word(sub, end + 4);
        }
        QCOMPARE(end, at + 2048);
        if (pack == 0) {
            // 0x80 announces a time stamp, which only the first pack of a caption carries; the
            // packs after it have 0x00.
            QCOMPARE(int(uchar(sub[at + 21])), 0x80);
            // 5 bytes of time stamp plus the stuffing. The -1 of the multi-pack rows counts as no
            // stuffing.
            QCOMPARE(headerLength, 5 + qMax(stuffing, 0));
            const int unitAt = at + 23 + headerLength + 1;
            // The unit size includes its own two 16-bit fields, hence the 4. For 200 bytes that
            // are not forced it is 200 + 28 + 4 = 232, and the control offset after it is 202.
            QCOMPARE(word(sub, unitAt), rleBytes + (forced ? 29 : 28) + 4);
            QCOMPARE(word(sub, unitAt + 2), rleBytes + 2);
        } else {
            QCOMPARE(int(uchar(sub[at + 21])), 0x00);
        }
    }
    // The stuffing comes straight after the time stamp: 14 bytes of pack header, then 9 of PES
    // header and 5 of time stamp.
    if (stuffing > 0) {
        QCOMPARE(sub.mid(14 + 14, stuffing), QByteArray(stuffing, char(0xff)));
    }

    const std::unique_ptr<SubDVD> stream = readVobSub(base, processor.get());
    QCOMPARE(stream->frameCount(), 1);
    QCOMPARE(stream->forcedFrameCount(), forced ? 1 : 0);
    SubPictureDVD* read = static_cast<SubPictureDVD*>(stream->subPicture(0));
    QCOMPARE(read->rleSize, rleBytes);
    // One fragment per pack is expected even where the last pack holds nothing but control bytes,
    // as with 2000 bytes in two packs.
    QCOMPARE(read->rleFragments.size(), packs);
    QCOMPARE(read->startTime, 123456789 / 90 * 90);  // the index holds milliseconds
    // The duration is stored in units of 1024 ticks and rounded down: 270000 / 1024 = 263, so
    // 269312 ticks come back. It is added to the start time that was already rounded to
    // milliseconds.
    QCOMPARE(read->endTime, read->startTime + 3 * 90000 / 1024 * 1024);
    QCOMPARE(read->forced, forced);
    QCOMPARE(read->palette, caption.palette);
    QCOMPARE(read->alpha, caption.alpha);
    stream->context.settings.alphaCrop = 0;  // keep the image uncropped
    stream->decode(0);
    QVERIFY(sameBitmap(*stream->bitmap(), bitmap));
    QCOMPARE(read->xOffset(), 20);
    QCOMPARE(read->yOffset(), 30);
    QCOMPARE(processor->warnings, 0);
    QCOMPARE(processor->errors, 0);
}

// Writes four captions with a language and a vertical crop set, checks the text of the index, then
// loads it with signal spies attached to check what is announced on the way.
void TestSubDvd::indexRoundTrip()
{
    QTemporaryDir dir;
    const QString base = dir.filePath("round");
    LoggedProcessor processor;
    processor->languageIdx = languageTable.indexOf({"Hebrew", "he", "heb"});
    // indexOf gives -1 for a missing entry, and 0 is the default language, which would make the
    // comparison after reading prove nothing.
    QVERIFY(processor->languageIdx > 0);
    QVector<CaptionToWrite> list;
    for (int i = 0; i < 4; ++i) {
        CaptionToWrite caption;
        caption.bitmap = captionLikeBitmap(300 + 40 * i, 50, i);
        // The extra 7 ms must survive and the extra i ticks must not. Caption 0 starts at 90630
        // ticks, which the index shows as 00:00:01:007.
        caption.startTime = 90000 * (i * 3 + 1) + 7 * 90 + i;
        caption.endTime = caption.startTime + 90000 + i * 45000;
        caption.x = 10 * i;
        caption.y = 400 + i;
        caption.forced = i == 2;
        list.append(caption);
    }
    // The crop is taken from the top and the bottom, so the index states a height of 576 - 2 * 8 =
    // 560.
    processor->cropOfsY = 8;
    writeVobSub(base, list, processor.get());

    const QString idx = QString::fromLatin1(readFile(base + ".idx"));
    QVERIFY(idx.startsWith(idxHeader + "# Created by " + programNameVersion + "\n\n# Frame size\nsize: 720x560\n"));
    QVERIFY(idx.contains("\npalette: 000000, f0f0f0, cccccc, 999999, 3333fa, 1111bb, fa3333, bb1111, 33fa33, "
                         "11bb11, fafa33, bbbb11, fa33fa, bb11bb, 33fafa, 11bbbb\n"));
    // The index number in the file is that of the stream, 0 here, and has nothing to do with the
    // position of Hebrew in the language table.
    QVERIFY(idx.contains("\nlangidx: 0\n\n# Hebrew\nid: he, index: 0\n"));
    QVERIFY(idx.contains("\ntimestamp: 00:00:01:007, filepos: 000000000\n"));

    // The offset belongs to writing; it is cleared so that the positions read back are those
    // stored in the file.
    processor->cropOfsY = 0;
    // Built by hand instead of with readVobSub, because the spies must be connected before the
    // index is read or they would miss its signals. readIdx has to come first, as it supplies the
    // captions that readAllSubFrames goes through.
    std::unique_ptr<SubDVD> stream(new SubDVD(base + ".sub", base + ".idx", processor->formatContext()));
    QSignalSpy announced(stream.get(), &SubDVD::addLanguage);
    QSignalSpy maximum(stream.get(), &SubDVD::maxProgressChanged);
    QSignalSpy progress(stream.get(), &SubDVD::currentProgressChanged);
    stream->readIdx(-1);
    stream->readAllSubFrames();
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced[0][0].toString(), QString("00 - Hebrew"));
    QCOMPARE(maximum.size(), 1);
    QCOMPARE(maximum[0][0].toLongLong(), qint64(4));
    // Five progress signals for four captions, the last of which reaches the announced maximum.
    QCOMPARE(progress.size(), 5);
    QCOMPARE(progress[4][0].toLongLong(), qint64(4));
    QCOMPARE(stream->languageIndex(), processor->languageIdx);
    QCOMPARE(stream->frameCount(), 4);
    QCOMPARE(stream->forcedFrameCount(), 1);
    QVERIFY(processor.log.contains("# 4\n"));
    QVERIFY(processor.log.contains("\nDetected 1 forced captions.\n"));
    // Colour 1 of the palette line, f0f0f0, with a zero alpha byte: the index stores no alpha.
    QCOMPARE(uint(stream->importedPalette()->argb(1)), 0x00f0f0f0u);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(stream->startTime(i), list[i].startTime / 90 * 90);
        QCOMPARE(stream->isForced(i), list[i].forced);
        stream->decode(i);
        const SubPicture* caption = stream->subPicture(i);
        // The writer lifts the caption by the crop offset; the image is cropped to its visible part.
        QCOMPARE(caption->yOffset(), list[i].y - 8 + 4);
        // The fixture's image has 6 transparent columns on the left and right and 4 rows on top.
        // Caption 0 is written 300 wide at x 0 and read as 288 wide at x 6.
        QCOMPARE(caption->xOffset(), list[i].x + 6);
        QCOMPARE(stream->bitmap()->width(), list[i].bitmap.width() - 12);
    }
    const qint64 subSize = QFileInfo(base + ".sub").size();
    QCOMPARE(subSize % 2048, qint64(0));
    // Each caption starts in a pack of its own, so the offsets rise strictly and are multiples of
    // 2048.
    for (int i = 1; i < 4; ++i) {
        QVERIFY(stream->startOffset(i) > stream->startOffset(i - 1));
        QCOMPARE(stream->startOffset(i) % 2048, qint64(0));
    }
    QVERIFY(stream->startOffset(3) < subSize);
    QCOMPARE(processor->warnings, 0);
}

void TestSubDvd::readsIndex_data()
{
    QTest::addColumn<QString>("body");
    // The stream asked for by the caller; -1 leaves the choice to the file's langidx line.
    QTest::addColumn<int>("streamIndex");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QVector<qint64>>("starts");  // in milliseconds
    QTest::addColumn<int>("streamId");
    // Names announced by addLanguage. Rows that end in an error list them too, since id lines
    // before the bad line have already been announced.
    QTest::addColumn<QStringList>("languages");
    // The complete log, line by line; an extra message fails the row as much as a missing one.
    QTest::addColumn<QStringList>("logged");

    const QString en0 = "id: en, index: 0\n";
    const QString de1 = "id: de, index: 1\n";
    // Writes a time stamp line for times below one minute, with the file position in hexadecimal
    // as the format wants it: ts(2500, 0x800) gives 00:00:02:500 and 000000800.
    const auto ts = [](int ms, int pos) {
        return QString("timestamp: 00:00:%1:%2, filepos: %3\n")
            .arg(ms / 1000, 2, 10, QChar('0'))
            .arg(ms % 1000, 3, 10, QChar('0'))
            .arg(pos, 9, 16, QChar('0'));
    };
    const QStringList en{"00 - English"};
    const QStringList both{"00 - English", "01 - German"};
    const QStringList none;

    QTest::newRow("plain") << en0 + ts(1000, 0) + ts(2500, 0x800) << -1 << "" << QVector<qint64>{1000, 2500} << 0
                           << en << none;
    // A plain number is taken as milliseconds and added to each time stamp: 1000 + 500.
    QTest::newRow("time offset in ms") << "time offset: 500\n" + en0 + ts(1000, 0) << -1 << ""
                                       << QVector<qint64>{1500} << 0 << en << none;
    QTest::newRow("time offset as time stamp") << "time offset: 00:00:01:500\n" + en0 + ts(1000, 0) << -1 << ""
                                               << QVector<qint64>{2500} << 0 << en << none;
    // The message shows -1, not the -500 of the line. Reading stops there, so the language after
    // it is not announced.
    QTest::newRow("negative time offset in ms") << "time offset: -500\n" + en0 + ts(1000, 0) << -1
                                                << "Illegal time offset: -1" << QVector<qint64>() << 0 << none << none;
    // Keys are matched without regard to case. That the value is really used is checked in
    // readsIndex by the screen height of 480.
    QTest::newRow("key in capitals") << "SIZE: 720x480\n" + en0 + ts(0, 0) << -1 << "" << QVector<qint64>{0} << 0
                                     << en << none;
    QTest::newRow("size without height") << "size: 720\n" << -1 << "Illegal size: 720" << QVector<qint64>() << 0
                                         << none << none;
    QTest::newRow("width 1") << "size: 1x576\n" << -1 << "Illegal screen width: 1" << QVector<qint64>() << 0 << none
                             << none;
    QTest::newRow("17 palette entries") << "palette: " + QString("000000, ").repeated(16) + "000000\n" << -1
                                        << "Illegal palette definition: " + QString("000000, ").repeated(16) + "000000"
                                        << QVector<qint64>() << 0 << none << none;
    // The text is split at the commas and quoted untrimmed, which is why the expected message has
    // two spaces before zz.
    QTest::newRow("palette entry not hex") << "palette: 000000, zz\n" << -1 << "Illegal palette entry:  zz"
                                           << QVector<qint64>() << 0 << none << none;
    // Both languages are announced, but only the time stamps of the active block become captions.
    QTest::newRow("langidx 1 of two blocks") << "langidx: 1\n" + en0 + ts(1000, 0) + de1 + ts(2000, 0x800) << -1 << ""
                                             << QVector<qint64>{2000} << 1 << both
                                             << QStringList{"WARNING: Language id en(index:0) inactive -> ignored"};
    // The choice has to hold for blocks that stand before the langidx line as well, so it cannot
    // be settled while the id lines are first met.
    QTest::newRow("langidx after the id lines") << en0 + ts(1000, 0) + de1 + ts(2000, 0x800) + "langidx: 1\n" << -1
                                                << "" << QVector<qint64>{2000} << 1 << both
                                                << QStringList{"WARNING: Language id en(index:0) inactive -> ignored"};
    // The caller's stream wins over the langidx line of the file.
    QTest::newRow("stream 1 asked, file says 0") << "langidx: 0\n" + en0 + ts(1000, 0) + de1 + ts(2000, 0x800) << 1
                                                 << "" << QVector<qint64>{2000} << 1 << both
                                                 << QStringList{"WARNING: Language id en(index:0) inactive -> ignored"};
    QTest::newRow("stream 1 asked, no langidx line") << en0 + ts(1000, 0) + de1 + ts(2000, 0x800) << 1 << ""
                                                     << QVector<qint64>{2000} << 1 << both
                                                     << QStringList{"WARNING: Language id en(index:0) inactive -> ignored"};
    // Time stamps in front of the first id line are kept with the active stream, provided that an
    // id line follows; without one the index is refused, as a later row shows.
    QTest::newRow("time stamps before any id line are read") << ts(500, 0) + en0 + ts(1000, 0x800) << -1 << ""
                                                             << QVector<qint64>{500, 1000} << 0 << en << none;
    QTest::newRow("deprecated code iw") << "id: iw, index: 0\n" + ts(0, 0) << -1 << "" << QVector<qint64>{0} << 0
                                        << QStringList{"00 - Hebrew"}
                                        << QStringList{"WARNING: IDX file uses deprecated language code: 'iw'. Changing to 'he'."};
    // An unknown code costs only the name: the stream is announced with a question mark and its
    // captions are read.
    QTest::newRow("code missing from the table") << "id: xx, index: 0\n" + ts(0, 0) << -1 << "" << QVector<qint64>{0}
                                                 << 0 << QStringList{"00 - ?"}
                                                 << QStringList{"WARNING: Illegal language id: xx"};
    // The line still opens a block of its own with index 1. Otherwise the caption at 2000 ms would
    // be added to the English ones.
    QTest::newRow("bad code does not join the block before")
        << en0 + ts(1000, 0) + "id: eng, index: 1\n" + ts(2000, 0x800) << -1 << "" << QVector<qint64>{1000} << 0
        << QStringList{"00 - English", "01 - ?"}
        << QStringList{"WARNING: Illegal language id: eng", "WARNING: Language id eng(index:1) inactive -> ignored"};
    QTest::newRow("undetermined language, as mkvextract writes it")
        << "id: und, index: 0\n" + ts(0, 0) << -1 << "" << QVector<qint64>{0} << 0 << QStringList{"00 - ?"}
        << QStringList{"WARNING: Illegal language id: und"};
    // An "id" line without its index is passed over: the time stamps after it stay with the block
    // before it, so no later caption is lost.
    QTest::newRow("missing index is passed over")
        << en0 + ts(1000, 0) + "id: de\n" + ts(2000, 0x800) + ts(3000, 0x1000) << -1 << ""
        << QVector<qint64>{1000, 2000, 3000} << 0 << en << QStringList{"WARNING: Missing index key: de (line 4) -> ignored"};
    // This is logged as an error but nothing is thrown, and the lines after it are read as usual.
    QTest::newRow("line without colon") << "nonsense\n" + en0 + ts(0, 0) << -1 << "" << QVector<qint64>{0} << 0 << en
                                        << QStringList{"ERROR: Illegal key: nonsense"};
    QTest::newRow("timestamp without comma") << en0 + "timestamp: 00:00:01:000 filepos: 0\n" << -1
                                             << "Illegal timestamp entry: 00:00:01:000 filepos: 0" << QVector<qint64>()
                                             << 0 << en << none;
    QTest::newRow("filepos not hex") << en0 + "timestamp: 00:00:01:000, filepos: zz\n" << -1 << "Illegal filepos: zz"
                                     << QVector<qint64>() << 0 << en << none;
    // The stream asked for is named in the message as langidx, although the file has no such line.
    QTest::newRow("no active block") << en0 + ts(0, 0) << 3
                                     << "langidx: 3 does not match an index in the IDX file. Unable to read any subpictures."
                                     << QVector<qint64>() << 0 << en
                                     << QStringList{"WARNING: Language id en(index:0) inactive -> ignored"};
    QTest::newRow("empty index") << "" << -1 << "No subtitle stream (\"id:\" line) was detected in IDX file."
                                 << QVector<qint64>() << 0 << none << none;
    QTest::newRow("time stamps without any id line")
        << "size: 720x576\n" + ts(1000, 0) << -1 << "No subtitle stream (\"id:\" line) was detected in IDX file."
        << QVector<qint64>() << 0 << none << none;
    // The largest 32-bit integer still parses as a number, so it is the range check that has to
    // refuse it.
    QTest::newRow("width beyond 4096") << "size: 2147483647x576\n" << -1 << "Illegal screen width: 2147483647"
                                       << QVector<qint64>() << 0 << none << none;
    QTest::newRow("active block without time stamps") << en0 << -1 << "No subpictures were detected in IDX file."
                                                      << QVector<qint64>() << 0 << en << none;
}

// Only the index file is written: readIdx has to work without the SUB file, which does not exist
// here.
void TestSubDvd::readsIndex()
{
    QFETCH(QString, body);
    QFETCH(int, streamIndex);
    QFETCH(QString, error);
    QFETCH(QVector<qint64>, starts);
    QFETCH(int, streamId);
    QFETCH(QStringList, languages);
    QFETCH(QStringList, logged);

    QTemporaryDir dir;
    const QString idx = dir.filePath("t.idx");
    writeFile(idx, (idxHeader + body).toLatin1());
    LoggedProcessor processor;
    SubDVD stream(dir.filePath("t.sub"), idx, processor->formatContext());
    QSignalSpy announced(&stream, &SubDVD::addLanguage);
    // Rows without an error expect an empty string, so this also checks that nothing was thrown.
    QCOMPARE(threwOrEmpty([&] { stream.readIdx(streamIndex); }), error);
    QStringList names;
    for (const QList<QVariant>& arguments : announced) {
        names << arguments[0].toString();
    }
    QCOMPARE(names, languages);
    QCOMPARE(processor.log.split('\n', Qt::SkipEmptyParts), logged);
    // After an error the captions and the stream number say nothing, so only the messages are
    // checked for such rows.
    if (!error.isEmpty()) {
        return;
    }
    QCOMPARE(stream.frameCount(), starts.size());
    for (int i = 0; i < starts.size(); ++i) {
        // The table is in milliseconds, the captions in ticks of 90 kHz.
        QCOMPARE(stream.startTime(i), starts[i] * 90);
    }
    QCOMPARE(stream.streamId, streamId);
    QCOMPARE(stream.activeLangIdx, streamId);
    if (body.contains("SIZE")) {
        QCOMPARE(stream.subPicture(0)->screenHeight, 480);
    }
    if (body.contains("iw")) {
        QCOMPARE(languageTable[stream.languageIndex()][1], QString("he"));
    }
}

void TestSubDvd::readsTheChosenOfTwoInterleavedStreams()
{
    // Two captions of three packs each, one per stream, their packs interleaved; both streams also
    // have their own palette line, and the second stream's pack pieces sit between the first's.
    QTemporaryDir dir;
    LoggedProcessor processor;
    const Bitmap first = randomBitmap(400, 60, 11, 6);
    const Bitmap second = randomBitmap(400, 60, 12, 6);
    // Two packs hold at most 4011 bytes of run-length data, so more than 4100 makes sure of a
    // third; the file sizes below confirm it.
    QVERIFY(rleSizeOf(first) > 4100);
    CaptionToWrite a;
    a.bitmap = first;
    a.startTime = 90000;
    a.endTime = 180000;
    CaptionToWrite b = a;
    b.bitmap = second;
    b.y = 100;
    writeVobSub(dir.filePath("a"), {a}, processor.get());
    writeVobSub(dir.filePath("b"), {b}, processor.get());
    const QByteArray subA = readFile(dir.filePath("a.sub"));
    QByteArray subB = readFile(dir.filePath("b.sub"));
    QCOMPARE(subA.size(), 3 * 2048);
    QCOMPARE(subB.size(), 3 * 2048);
    // The writer marks its packs as stream 0. Each pack carries the id behind its variable-length
    // header, so all three must be changed for the caption to belong to stream 1.
    for (int pack = 0; pack < 3; ++pack) {
        const int headerLength = uchar(subB[pack * 2048 + 22]);
        subB[pack * 2048 + 23 + headerLength] = char(0x21);
    }
    // The pack order is b, a, b, a, b, a. The German caption therefore starts at 0 and the English
    // one at 0x800, as the index below says.
    QByteArray mixed;
    for (int pack = 0; pack < 3; ++pack) {
        mixed += subB.mid(pack * 2048, 2048);
        mixed += subA.mid(pack * 2048, 2048);
    }
    writeFile(dir.filePath("m.sub"), mixed);
    writeFile(dir.filePath("m.idx"), (idxHeader + "id: en, index: 0\ntimestamp: 00:00:01:000, filepos: 000000800\n"
                                                  "id: de, index: 1\ntimestamp: 00:00:01:000, filepos: 000000000\n")
                                         .toLatin1());
    processor->alphaCrop = 0;
    // Both rounds use the same processor, so the warnings checked after the loop are the sum of
    // the two loads.
    for (int streamIndex : {0, 1}) {
        const std::unique_ptr<SubDVD> stream = readVobSub(dir.filePath("m"), processor.get(), streamIndex);
        QCOMPARE(stream->streamId, streamIndex);
        QCOMPARE(stream->frameCount(), 1);
        stream->decode(0);
        QVERIFY(sameBitmap(*stream->bitmap(), streamIndex == 0 ? first : second));
        QCOMPARE(stream->subPicture(0)->yOffset(), streamIndex == 0 ? 0 : 100);
    }
    QCOMPARE(processor->errors, 0);
    // The inactive-language warnings, and one for the other stream's last pack, which ends in a
    // padding packet: the reader goes on at the next pack boundary.
    QCOMPARE(processor->warnings, 3);
    // The last pack of stream 1 is the fifth, at 0x2000. Reading stream 0 passes over it and must
    // continue at 0x2800, where its own last pack starts.
    QVERIFY(processor.log.contains("WARNING: Offset to next fragment is invalid. Fixed to: 00002800\n"));
}

void TestSubDvd::subReaderErrors()
{
    // A damage costs the caption it hits; the load fails with the first damage only when no caption
    // is left.
    QTemporaryDir dir;
    CaptionToWrite caption;
    caption.bitmap = captionLikeBitmap(200, 30, 0);
    caption.startTime = 90000;
    caption.endTime = 180000;
    const QString base = dir.filePath("e");
    {
        // A processor of its own, so that nothing logged while writing counts for the checks
        // below.
        LoggedProcessor processor;
        writeVobSub(base, {caption, caption}, processor.get());
    }
    const QByteArray good = readFile(base + ".sub");
    // Each damage at its place in a caption's pack, and where it is found there.
    struct Damage
    {
        const char* name;
        int at;
        QVector<uchar> bytes;
        const char* damage;
        int found;
    };
    const QVector<Damage> damages = {
        {"pack start code", 3, {0xbb}, "Missing packet identifier at ofs %1", 0},
        {"PES start code", 14 + 3, {0xbe}, "Missing packet identifier at ofs %1", 14},
        // SPU size smaller than control offset + 2.
        {"unit size", 14 + 15, {0, 4}, "Invalid control buffer size at ofs %1", 0},
    };
    // Offsets appear in messages as eight hexadecimal digits: 2048 + 14 becomes 0000080e.
    const auto offset = [](int at) { return QString("%1").arg(at, 8, 16, QChar('0')); };
    for (const Damage& damage : damages) {
        // The second caption's pack, then both captions' packs.
        for (const QVector<int>& packs : {QVector<int>{2048}, QVector<int>{0, 2048}}) {
            QByteArray bytes = good;
            for (int pack : packs) {
                for (int i = 0; i < damage.bytes.size(); ++i) {
                    bytes[pack + damage.at + i] = char(damage.bytes[i]);
                }
            }
            writeFile(base + ".sub", bytes);
            LoggedProcessor processor;
            // With both packs damaged, the message must be about the earlier one.
            const QString first = QString(damage.damage).arg(offset(packs[0] + damage.found));
            if (packs.size() == 2) {
                QCOMPARE(threwOrEmpty([&] { readVobSub(base, processor.get()); }), first);
                continue;
            }
            const std::unique_ptr<SubDVD> stream = readVobSub(base, processor.get());
            // The undamaged first caption must remain, while the second is dropped with a single
            // warning.
            QVERIFY2(stream->frameCount() == 1, damage.name);
            QCOMPARE(stream->subPicture(0)->imageWidth(), 200);
            QCOMPARE(processor->warnings, 1);
            QVERIFY2(processor.log.contains("WARNING: " + first + ": caption 2 at 00:00:01.000 is skipped\n"),
                     qPrintable(processor.log));
        }
    }

    LoggedProcessor processor;
    // The SUB file goes first while the index still exists. Once both are gone the error is about
    // the index, because that is read first.
    QFile::remove(base + ".sub");
    QCOMPARE(threwOrEmpty([&] { readVobSub(base, processor.get()); }),
             QString("File: '%1' can not be opened for reading.").arg(base + ".sub"));
    QFile::remove(base + ".idx");
    QCOMPARE(threwOrEmpty([&] { readVobSub(base, processor.get()); }),
             QString("Idx file '%1' can not be opened for reading.").arg(base + ".idx"));
}

void TestSubDvd::captionsCutShortByTheNextOne()
{
    // The index puts a second caption inside the first one's three packs: the first caption ends
    // before its control bytes, the second starts with a continuation packet. Neither has field
    // offsets, so both are skipped; the caption after them is read.
    QTemporaryDir dir;
    LoggedProcessor processor;
    CaptionToWrite caption;
    caption.bitmap = randomBitmap(400, 60, 3, 6);
    caption.startTime = 90000;
    caption.endTime = 180000;
    CaptionToWrite after;
    after.bitmap = captionLikeBitmap(100, 20, 1);
    after.startTime = 270000;
    after.endTime = 360000;
    const QString base = dir.filePath("c");
    writeVobSub(base, {caption, after}, processor.get());
    // Replaces the index from the writer. The first caption fills the packs from 0 up to 0x1800,
    // so 0x800 points at its second pack and 0x1800 at the caption that follows it.
    writeFile(base + ".idx", (idxHeader + "id: en, index: 0\ntimestamp: 00:00:01:000, filepos: 000000000\n"
                                          "timestamp: 00:00:02:000, filepos: 000000800\n"
                                          "timestamp: 00:00:03:000, filepos: 000001800\n")
                                 .toLatin1());
    const std::unique_ptr<SubDVD> stream = readVobSub(base, processor.get());
    QCOMPARE(stream->frameCount(), 1);
    QCOMPARE(stream->startTime(0), qint64(270000));
    QVERIFY(processor.log.contains("WARNING: Control buffer size inconsistent.\n"));
    QVERIFY(processor.log.contains("WARNING: Invalid fragment skipped at ofs 00000800\n"));
    QVERIFY(processor.log.contains(
        "WARNING: Corrupt buffer offset information at ofs 00000000: caption 1 at 00:00:01.000 is skipped\n"));
    QVERIFY(processor.log.contains(
        "WARNING: Corrupt buffer offset information at ofs 00000800: caption 2 at 00:00:02.000 is skipped\n"));
    QVERIFY(processor.log.endsWith("\nDetected 0 forced captions.\n"));

    // A caption that still fails when decoded is named in the error.
    static_cast<SubPictureDVD*>(stream->subPicture(0))->oddOffset = -10;
    QCOMPARE(threwOrEmpty([&] { stream->decode(0); }),
             QString("Caption 1 at 00:00:03.000: Corrupt buffer offset information"));
}

void TestSubDvd::damagedFilesFailCleanly()
{
    // Random damage to a stream of one-, two- and three-pack captions: reading and decoding either
    // succeed or throw a message; never a read outside a buffer, a hang or a fragment of negative size.
    QTemporaryDir dir;
    LoggedProcessor processor;
    QVector<CaptionToWrite> list;
    for (int i = 0; i < 3; ++i) {
        CaptionToWrite caption;
        caption.bitmap = i == 0 ? captionLikeBitmap(300, 40, i) : randomBitmap(400, 20 + 30 * i, i, 6);
        caption.startTime = 90000 * (i + 1);
        caption.endTime = caption.startTime + 45000;
        caption.forced = i == 1;
        list.append(caption);
    }
    const QString base = dir.filePath("d");
    writeVobSub(base, list, processor.get());
    const QByteArray good = readFile(base + ".sub");
    // A fixed seed gives the same damage in each run, so a failure can be repeated.
    QRandomGenerator random(42);
    int failures = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray damaged = good;
        const int changes = 1 + random.bounded(6);
        for (int k = 0; k < changes; ++k) {
            // Mostly the headers and control bytes, where the structure lives.
            const int pack = random.bounded(damaged.size() / 2048);
            // One change in eight can hit any byte of the file; the others fall in the first 40
            // bytes of a pack.
            const int at = random.bounded(8) == 0 ? random.bounded(damaged.size()) : pack * 2048 + random.bounded(40);
            damaged[at] = char(random.bounded(256));
        }
        // Every seventh round also cuts the file short, possibly down to nothing.
        if (round % 7 == 0) {
            damaged.truncate(random.bounded(damaged.size()));
        }
        writeFile(base + ".sub", damaged);
        try {
            const std::unique_ptr<SubDVD> stream = readVobSub(base, processor.get());
            for (int i = 0; i < stream->frameCount(); ++i) {
                const SubPictureDVD* read = static_cast<SubPictureDVD*>(stream->subPicture(i));
                QVERIFY(read->rleSize >= 0);
                for (const RleFragment& fragment : read->rleFragments) {
                    QVERIFY(fragment.size >= 0);
                }
                // Caught separately, so that a caption that cannot be decoded does not keep the
                // ones after it from being tried.
                try {
                    stream->decode(i);
                } catch (const QString&) {
                    ++failures;
                }
            }
        } catch (const QString&) {
            ++failures;
        }
    }
    // If no round had failed, the damage would have missed the structure and the test would prove
    // nothing.
    QVERIFY(failures > 0);
}

// Covers what the other tests leave out: the meta-object, index bounds, editable palettes beside
// their originals, and the limits of writeIdx and createSubFrame.
void TestSubDvd::streamObject()
{
    QTemporaryDir dir;
    LoggedProcessor processor;
    QVector<CaptionToWrite> list(3);
    for (int i = 0; i < 3; ++i) {
        list[i].bitmap = captionLikeBitmap(100, 20, i);
        list[i].startTime = i * 90000;
        list[i].endTime = i * 90000 + 45000;
    }
    const QString base = dir.filePath("s");
    writeVobSub(base, list, processor.get());
    const std::unique_ptr<SubDVD> stream = readVobSub(base, processor.get());
    QCOMPARE(stream->metaObject()->className(), "SubDVD");
    // qt_metacast finds a base class by name only if that class has its own meta-object, so this
    // checks the whole chain of inheritance.
    QVERIFY(stream->qt_metacast("Substream") != nullptr);
    QVERIFY(stream->qt_metacast("SubstreamDVD") != nullptr);
    QCOMPARE(threwOrEmpty([&] { stream->decode(3); }), QString("Index: 3 out of bounds.\n"));
    QCOMPARE(threwOrEmpty([&] { stream->decode(-1); }), QString("Index: -1 out of bounds.\n"));
    stream->decode(2);
    QCOMPARE(stream->palette()->size(), 4);
    QCOMPARE(stream->image().width(), stream->bitmap()->width());
    // frameAlpha hands out the caption's working values: the change is visible in the caption
    // itself, while the original alpha stays as it was read. The palette below behaves the same
    // way.
    stream->frameAlpha(1)[0] = 15;
    QCOMPARE(stream->originalFrameAlpha(1)[0], 0);
    QCOMPARE(static_cast<SubPictureDVD*>(stream->subPicture(1))->alpha[0], 15);
    stream->framePalette(1)[2] = 9;
    QCOMPARE(stream->originalFramePalette(1)[2], 2);

    SubDVD writer(QString(), QString(), processor->formatContext());
    QCOMPARE(writer.frameCount(), 0);
    QCOMPARE(writer.languageIndex(), 0);
    // The directory does not exist, so opening fails and the system's reason must be part of the
    // message.
    QCOMPARE(threwOrEmpty([&] { SubDVD::writeIdx(dir.filePath("missing/x.idx"), stream->subPicture(0), {0}, {0},
                                                *stream->importedPalette(), processor->formatContext()); }),
             QString("File: '%1' can not be opened for writing.\nNo such file or directory").arg(dir.filePath("missing/x.idx")));
    // The index is Latin-1, also for the one language name outside ASCII.
    int volapuk = 0;
    // The loop has no other end, so the table must contain the code vo.
    while (languageTable[volapuk][1] != "vo") {
        ++volapuk;
    }
    processor->languageIdx = volapuk;
    SubDVD::writeIdx(dir.filePath("vo.idx"), stream->subPicture(0), {0, 2048}, {0}, *stream->importedPalette(),
                     processor->formatContext());
    const QByteArray latin1 = readFile(dir.filePath("vo.idx"));
    // In Latin-1 the letter is the single byte fc; UTF-8 would take two. The escape ends before
    // the k, which is not a hexadecimal digit.
    QVERIFY(latin1.contains("\n# Volap\xfck\nid: vo, index: 0\n# Decomment"));
    QVERIFY(latin1.endsWith("\ntimestamp: 00:00:00:000, filepos: 000000000\n"));

    // The latest time stamp is the last tick of 32 bits; times beyond it are named as times, also those
    // whose low 32 bits would look like an early time.
    SubDVD::writeIdx(dir.filePath("latest.idx"), stream->subPicture(0), {0, 2048}, {2147483647},
                     *stream->importedPalette(), processor->formatContext());
    QVERIFY(readFile(dir.filePath("latest.idx")).endsWith("\ntimestamp: 06:37:40:929, filepos: 000000000\n"));
    // Seven hours are 2268000000 ticks, just past the limit. The second value has 90000 in its low
    // 32 bits and would pass for one second if it were cut to that width.
    const QVector<QPair<qint64, QString>> lateTimes = {{qint64(7) * 3600 * 90000, "07:00:00.000"},
                                                       {(qint64(1) << 32) + 90000, "13:15:22.859"}};
    for (const auto& late : lateTimes) {
        QCOMPARE(threwOrEmpty([&] { SubDVD::writeIdx(dir.filePath("late.idx"), stream->subPicture(0), {0, 2048, 4096},
                                                    {0, late.first}, *stream->importedPalette(),
                                                    processor->formatContext()); }),
                 QString("Caption 2 starts at %1, later than the latest time stamp of the index (06:37:40.929).")
                     .arg(late.second));
    }
    // The times are checked before the file is created, so a refused index leaves no partial file
    // behind.
    QVERIFY(!QFile::exists(dir.filePath("late.idx")));

    SubPictureDVD negative;
    // -90 ticks are one millisecond before zero, and the message has to keep the sign.
    negative.startTime = -90;
    QCOMPARE(threwOrEmpty([&] { SubDVD::createSubFrame(&negative, list[0].bitmap, processor->formatContext()); }),
             QString("Caption at -00:00:00.001 has a start time that a VobSub time stamp cannot hold."));
}

// Runs the tests with a core application only, so no display is needed. The class is declared in a
// source file, which is why the generated moc code is included after it.
QTEST_GUILESS_MAIN(TestSubDvd)
#include "test_subdvd.moc"
