/*
 * Writes small streams built from the fixtures' packet specs into a temporary folder and checks
 * what SupHD makes of them. Usually buildPacket gives the bytes, writeFile stores them,
 * readAllCaptions collects the caption records, and decode turns one record into the bitmap and
 * palette to compare. Damage is done to the packet bytes before reading, or to the caption record
 * between reading and decoding. The bit reader and the run-length decoder are also driven
 * directly, without a file. Each test gets a fresh processor, which holds the counters, the log
 * stream and the cancel flag.
 */
#include "formats/bluray/bitreader.h"
#include "formats/bluray/suphd.h"
#include "processor/subtitleprocessor.h"
#include "tests/suphd_fixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace suphd_fixtures;

class TestSupHD : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files stay between tests; rows of one data function
    // reuse a name and overwrite it.
    QTemporaryDir dir;
    // The streams take their context from here. They are locals of the tests and are gone before
    // cleanup() deletes the processor.
    SubtitleProcessor* processor = nullptr;
    QString log;

    QString writeFile(const QString& name, const QByteArray& data)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        // Comparing the written count catches short writes too. qFatal ends the run, since QFAIL
        // expands to a plain return and cannot be used in a function with a result.
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

    // Needs at least one row, as the width is taken from rows[0]. A failing check returns from
    // this helper only: the test is marked failed, but its caller runs on.
    void compare(const Bitmap& bitmap, const Rows& rows)
    {
        QCOMPARE(bitmap.height(), rows.size());
        QCOMPARE(bitmap.width(), rows[0].size());
        for (int y = 0; y < rows.size(); ++y) {
            for (int x = 0; x < rows[y].size(); ++x) {
                if (bitmap.constScanLine(y)[x] != rows[y][x]) {
                    QFAIL(qPrintable(QString("pixel (%1, %2) is %3, expected %4")
                                         .arg(x).arg(y).arg(bitmap.constScanLine(y)[x]).arg(rows[y][x])));
                }
            }
        }
    }

private slots:
    void init()
    {
        processor = new SubtitleProcessor(nullptr, nullptr, false);
        // Reading needs this flag set: with it cleared, readAllCaptions throws "Cancelled by
        // user!", as emptyFileAndCancel shows.
        processor->runFlag = true;
        log.clear();
        // The stream keeps the address of log, so the member must outlive the processor and is
        // cleared, not replaced.
        processor->consoleStream->setString(&log);
    }
    void cleanup() { delete processor; }

    void bitReader()
    {
        // 0xa5 is 1010 0101: the first three bits, 101, give 5, and aligning drops the other five,
        // so the next read starts at 0x0f.
        BitReader reader(QVector<uchar>{0xa5, 0x0f});
        QCOMPARE(reader.readBits(0), 0);
        QCOMPARE(reader.readBits(3), 5);
        reader.alignToByte();
        QCOMPARE(reader.readBits(8), 0x0f);
        QCOMPARE(reader.bitsRemaining(), 0);
        QCOMPARE(reader.readBits(4), 0);  // past the end bits read as 0
        // The count goes below zero by the bits read past the end, which lets a caller tell real
        // zeros from missing data.
        QVERIFY(reader.bitsRemaining() < 0);
    }

    void readsAndDecodesTwoCaptions()
    {
        PacketSpec first;
        first.rows = pattern(400, 7);  // odd height: 4 even and 3 odd lines
        // Delays count in steps of 1024 ticks and add up: the start is 90000 + 10 * 1024 = 100240,
        // the end 90000 + 210 * 1024 = 305040.
        first.delay0 = 10;
        first.delay1 = 200;
        PacketSpec second;
        second.pts = 900000;
        second.rows = pattern(3, 2);
        second.x = 0;
        second.y = 0;
        // Kept apart because its size is the file position of the second packet, needed for the
        // offset check below.
        const QByteArray one = buildPacket(first);
        const QString path = writeFile("two.sup", one + buildPacket(second));

        SupHD stream(path, processor->formatContext());
        QSignalSpy progress(&stream, &SupHD::currentProgressChanged);
        stream.readAllCaptions();
        QCOMPARE(stream.frameCount(), 2);
        QCOMPARE(progress.size(), 3);
        // The last progress value must be the file size, otherwise a progress bar would stop short
        // of its end.
        QCOMPARE(progress.last().at(0).toLongLong(), QFileInfo(path).size());
        QCOMPARE(processor->errors + processor->warnings, 0);

        const SubPictureHD* caption = static_cast<SubPictureHD*>(stream.subPicture(0));
        QCOMPARE(caption->startTime, 90000 + 10 * 1024);
        QCOMPARE(caption->endTime, 90000 + (10 + 200) * 1024);
        QCOMPARE(caption->screenWidth, 1920);
        QCOMPARE(caption->screenHeight, 1080);
        QCOMPARE(caption->imageWidth(), 400);
        QCOMPARE(caption->imageHeight(), 7);
        QCOMPARE(caption->xOffset(), 100);
        QCOMPARE(caption->yOffset(), 800);
        // The four-byte control offset sits at bytes 16 to 19 of the packet, so the image data
        // starts at 20.
        QCOMPARE(caption->evenOffset, 20);
        QCOMPARE(stream.startOffset(0), 20);
        QCOMPARE(stream.subPicture(1)->startTime, 900000);
        // Offsets in the record count from the start of the file, not of the packet.
        QCOMPARE(static_cast<SubPictureHD*>(stream.subPicture(1))->evenOffset, one.size() + 20);
        QCOMPARE(stream.forcedFrameCount(), 0);
        QVERIFY(!stream.isForced(0));

        stream.decode(0);
        compare(*stream.bitmap(), first.rows);
        QCOMPARE(stream.palette()->size(), 256);
        QVERIFY(!stream.palette()->usesBT601());
        stream.decode(1);
        compare(*stream.bitmap(), second.rows);

        try {
            // Two captions have the indexes 0 and 1, so 2 is the first index out of bounds.
            stream.decode(2);
            QFAIL("no exception");
        } catch (const QString& message) {
            QCOMPARE(message, QString("Index: 2 out of bounds.\n"));
        }
    }

    void palette_data()
    {
        QTest::addColumn<bool>("swap");
        QTest::newRow("Cr first") << false;
        QTest::newRow("Cb first") << true;
    }
    void palette()
    {
        QFETCH(bool, swap);
        PacketSpec spec;
        spec.rows = pattern(200, 2);
        QByteArray alpha = alphaTable(0);
        // The stream stores the inverse of opacity: 255 - 128 gives the alpha of 127 checked
        // below.
        alpha[1] = static_cast<char>(128);
        alpha[2] = static_cast<char>(242);  // opacity 13: below the crop, black but keeps its opacity
        spec.alphas = {alpha};
        SupHD stream(writeFile("palette.sup", buildPacket(spec)), processor->formatContext());
        stream.readAllCaptions();
        // Set after reading and before decoding, so the order of the colour components must be
        // applied by decode.
        stream.context.settings.swapCrCb = swap;
        stream.decode(0);
        const Palette* palette = stream.palette();
        // These formulas must match the palette the fixture writes. Entry 5, for example, holds
        // 21, 105 and 135. Entry 2 is left out because its low opacity turns it black.
        for (int i : {1, 5, 200}) {
            const int y = 16 + i % 200;
            const int second = 100 + i % 50;
            const int third = 140 - i % 40;
            const QRgb rgb = swap ? Palette::ycbcrToRgb(y, second, third, false) : Palette::ycbcrToRgb(y, third, second, false);
            // Only the colour bits are compared here; the alpha is checked on its own below.
            QCOMPARE(palette->argb(i) & 0xffffff, rgb & 0xffffff);
        }
        QCOMPARE(palette->alpha(0), 0);
        QCOMPARE(palette->alpha(1), 127);
        QCOMPARE(palette->argb(2), qRgba(0, 0, 0, 13));
        QCOMPARE(palette->getYCbCr(2), (QVector<int>{16, 128, 128}));
        QCOMPARE(stream.bitmap()->constScanLine(0)[0], uchar(0));  // transparent entry 0 fills the background
    }

    void controlCommands_data()
    {
        QTest::addColumn<QVector<QByteArray>>("alphas");
        QTest::addColumn<bool>("start");
        QTest::addColumn<bool>("stop");
        // Index of the table that must win, counted from 0 in the order of the packet.
        QTest::addColumn<int>("alphaTable");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<qint64>("endTime");
        // The packets use a second delay of 300, so the caption ends at 90000 + 307200 = 397200.
        // Without a stop command the end time stays 0.
        const qint64 end = 90000 + 300 * 1024;
        QTest::newRow("later table more opaque") << QVector<QByteArray>{alphaTable(10), alphaTable(0)} << false << true << 1 << 0 << end;
        QTest::newRow("later table faded") << QVector<QByteArray>{alphaTable(0), alphaTable(10)} << false << true << 0 << 1 << end;
        // A later table replaces the current one only if it is more opaque; a tie keeps the first
        // and counts as a warning.
        QTest::newRow("equal tables keep the first") << QVector<QByteArray>{alphaTable(3), alphaTable(3)} << false << true << 0 << 1 << end;
        QTest::newRow("second start ignored") << QVector<QByteArray>{alphaTable(0)} << true << true << 0 << 1 << end;
        QTest::newRow("stop missing") << QVector<QByteArray>{alphaTable(0)} << false << false << 0 << 1 << qint64(0);
    }
    void controlCommands()
    {
        QFETCH(QVector<QByteArray>, alphas);
        QFETCH(bool, start);
        QFETCH(bool, stop);
        // This local hides the fixture function of the same name, so the tables have to be built
        // in the data function.
        QFETCH(int, alphaTable);
        QFETCH(int, warnings);
        QFETCH(qint64, endTime);
        PacketSpec spec;
        spec.rows = pattern(160, 4);
        spec.alphas = alphas;
        spec.startCommand = start;
        spec.stop = stop;
        spec.delay1 = 300;
        const QByteArray packet = buildPacket(spec);
        SupHD stream(writeFile("control.sup", packet), processor->formatContext());
        stream.readAllCaptions();
        QCOMPARE(stream.frameCount(), 1);
        QCOMPARE(processor->warnings, warnings);
        QCOMPARE(processor->errors, 0);
        const SubPictureHD* caption = static_cast<SubPictureHD*>(stream.subPicture(0));
        QCOMPARE(caption->endTime, endTime);
        // The palette takes 256 * 3 = 768 bytes and is followed by the alpha command byte. Each
        // further table lies 257 bytes on: one command byte and 256 entries.
        const int firstTable = caption->paletteOffset + 768 + 1;
        QCOMPARE(caption->alphaOffset, firstTable + 257 * alphaTable);
    }

    void selfPointingFirstSequence()
    {
        // The first sequence is its own successor: its commands are walked again from offset + 6,
        // where the start command of the first walk's skipped byte is met.
        PacketSpec spec;
        spec.rows = pattern(160, 2);
        QByteArray packet = buildPacket(spec);
        const int first = static_cast<int>(qFromBigEndian<quint32>(packet.constData() + 16));
        // The link to the next sequence lies 2 bytes into a sequence and counts from byte 10 of
        // the packet, so writing first there makes the sequence point to itself.
        putBE(packet, 10 + first + 2, first, 4);
        SupHD stream(writeFile("self.sup", packet), processor->formatContext());
        stream.readAllCaptions();
        QCOMPARE(stream.frameCount(), 1);
        // The stop command is in the second sequence, which is never reached now.
        QCOMPARE(stream.endTime(0), qint64(0));
        QCOMPARE(processor->warnings, 3);  // start ignored, faded alpha, stop missing
    }

    // A packet whose "SP" is missing loses the way to the next one: the read stops there. A damaged
    // packet whose size still leads on costs only its own caption, with a warning naming it.
    void damagedStreams_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("captions");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("stops");
        PacketSpec spec;
        spec.rows = pattern(160, 4);
        const QByteArray good = buildPacket(spec);
        const int first = 10 + static_cast<int>(qFromBigEndian<quint32>(good.constData() + 16));
        const int last = 10 + static_cast<int>(qFromBigEndian<quint32>(good.constData() + first + 2));
        // Past the 6 header bytes and the start command comes the palette command with its 768
        // bytes, 769 together; the alpha command follows.
        const int alphaCode = first + 7 + 769;
        // Eight hexadecimal digits with leading zeros, as in the messages: 20 becomes 00000014.
        auto hex = [](int value) { return QString("%1").arg(value, 8, 16, QChar('0')); };
        const QString skipped = ": caption 2 of the packet at index " + hex(good.size()) + " is skipped";

        QTest::newRow("no SP after a good packet") << good + QByteArray("XY0123456789") << 1
                                                   << "ID 'SP' missing at index " + hex(good.size()) << true;
        QTest::newRow("no SP at all") << QByteArray("XY0123456789") << 0 << QString("ID 'SP' missing at index 00000000")
                                      << true;
        // The cut falls into the palette: the next command lies beyond the end of the file.
        QTest::newRow("cut in the third packet")
            << good + good + good.left(alphaCode - 100) << 2
            << QString("Offset %1 out of bounds for file: '").arg(2 * good.size() + alphaCode) << false;

        QByteArray unknown = good;
        unknown[alphaCode] = '\x42';
        // The byte 0x42 is reported as decimal 66, and the index is the one after the command
        // byte. The good packets on both sides must survive.
        QTest::newRow("unknown command") << good + unknown + good << 2
                                         << "Unexpected command 66 at index " + hex(good.size() + alphaCode + 1) + skipped
                                         << false;

        // Two sequences that name each other, neither of them the last one.
        QByteArray loop = good;
        // The links are stored relative to byte 10, hence first - 10; the first sequence already
        // names the last one, which closes the loop.
        putBE(loop, last + 2, first - 10, 4);
        loop[last + 6] = '\xff';
        QTest::newRow("sequence loop") << good + loop + good << 2
                                       << "Control sequences form a loop at index " + hex(good.size() + last) + skipped
                                       << false;

        const QByteArray inverted = withReversedArea(good);
        const int area = areaOffset(good);
        QTest::newRow("inverted area")
            << good + inverted + good << 2
            << "Invalid caption area (100, 800) - (0, 803) at index " + hex(good.size() + area) + skipped << false;
    }
    void damagedStreams()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, captions);
        QFETCH(QString, message);
        QFETCH(bool, stops);
        SupHD stream(writeFile("damaged.sup", data), processor->formatContext());
        processor->verbatim = true;
        // With no caption read at all the error is thrown, not logged, so these rows take a path
        // of their own.
        if (captions == 0) {
            try {
                stream.readAllCaptions();
                QFAIL("no exception");
            } catch (const QString& thrown) {
                QVERIFY2(thrown.startsWith(message), qPrintable(thrown));
            }
            return;
        }
        stream.readAllCaptions();
        QCOMPARE(stream.frameCount(), captions);
        QCOMPARE(processor->errors, stops ? 1 : 0);
        QVERIFY2(log.contains((stops ? "ERROR: " : "WARNING: ") + message), qPrintable(log));
        QCOMPARE(log.endsWith("Probably not all caption imported due to error.\n"), stops);
        for (int i = 0; i < captions; ++i) {
            // The packets are copies of one another, so equal start times and a working decode
            // show that the survivors were not touched by the damage.
            QCOMPARE(stream.startTime(i), stream.startTime(0));
            stream.decode(i);
        }
    }

    void emptyFileAndCancel()
    {
        SupHD empty(writeFile("empty.sup", QByteArray()), processor->formatContext());
        QSignalSpy progress(&empty, &SupHD::currentProgressChanged);
        empty.readAllCaptions();
        QCOMPARE(empty.frameCount(), 0);
        QCOMPARE(progress.size(), 1);
        QCOMPARE(progress[0][0].toLongLong(), 0);

        PacketSpec spec;
        spec.rows = pattern(160, 2);
        SupHD cancelled(writeFile("cancel.sup", buildPacket(spec)), processor->formatContext());
        // Cleared after the file is in place, so the cancel flag is the only reason left to stop.
        processor->runFlag = false;
        try {
            cancelled.readAllCaptions();
            QFAIL("no exception");
        } catch (const QString& message) {
            QCOMPARE(message, QString("Cancelled by user!"));
        }
    }

    void damagedCaptions_data()
    {
        QTest::addColumn<int>("field");  // which record field to change
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("message");
        // The even field starts at 20 in this file, so an odd offset of 20 is not behind it.
        QTest::newRow("odd field not after even") << 0 << 20 << QString("Corrupt buffer offset information");
        QTest::newRow("fields beyond the file") << 1 << 0x7fff0000 << QString("Corrupt buffer offset information");
        QTest::newRow("negative even offset") << 2 << -100 << QString("Corrupt buffer offset information");
        QTest::newRow("wider than the screen") << 3 << 1921 << QString("Subpicture too large: 1921x4 at offset 00000014");
        QTest::newRow("no area") << 4 << 0 << QString("Subpicture without area: 160x0 at offset 00000014");
    }
    void damagedCaptions()
    {
        QFETCH(int, field);
        QFETCH(int, value);
        QFETCH(QString, message);
        PacketSpec spec;
        spec.rows = pattern(160, 4);
        SupHD stream(writeFile("caption.sup", buildPacket(spec)), processor->formatContext());
        // The file itself is intact. The damage goes into the record in memory, so decode has to
        // check the values it uses and not rely on the reader.
        stream.readAllCaptions();
        SubPictureHD* caption = static_cast<SubPictureHD*>(stream.subPicture(0));
        switch (field) {
        case 0: caption->oddOffset = value; break;
        case 1: caption->rleSize = value; break;
        case 2: caption->evenOffset = value; break;
        case 3: caption->setImageWidth(value); break;
        default: caption->setImageHeight(value); break;
        }
        try {
            stream.decode(0);
            QFAIL("no exception");
        } catch (const QString& thrown) {
            QCOMPARE(thrown, message);
        }
    }

    void runsAcrossLines()
    {
        // 3 pixels wide: a short run of 5 fills line 0 and carries 2 pixels into line 2; a long run
        // of 136 there fills line 2 and line 4 only, never more than one further line.
        BitWriter bits;
        putCode(bits, 1, 5);
        putCode(bits, 2, 1);
        bits.align();
        putCode(bits, 3, 136);
        putCode(bits, 5, 1);
        putCode(bits, 5, 2);
        bits.align();
        const QByteArray field = bits.bytes;
        Bitmap bitmap(3, 11, 9);
        BitReader reader(QVector<uchar>(field.begin(), field.end()));
        // Every second row is written and the odd ones keep the fill value 9. The run of 136 fills
        // rows 4 and 6 and its other 130 pixels are dropped; the two runs of colour 5 share row 8.
        SupHD::decodeRleLine(bitmap, 0, 3, 1000, reader);
        const Rows expected{{1, 1, 1}, {9, 9, 9}, {1, 1, 2}, {9, 9, 9}, {3, 3, 3}, {9, 9, 9},
                            {3, 3, 3}, {9, 9, 9}, {5, 5, 5}, {9, 9, 9}, {9, 9, 9}};
        compare(bitmap, expected);
    }
};

// Runs without a GUI application. The moc include has to follow, as the Q_OBJECT class is defined
// in a source file.
QTEST_GUILESS_MAIN(TestSupHD)
#include "test_suphd.moc"
