// The shared DVD code: run-length coding, the subpicture unit's control bytes, the caption palette
// and the decoding of a caption with its crop.

#include "formats/dvd/subpictureunit.h"
#include "formats/dvd/supdvd.h"
#include "tests/subdvd_fixtures.h"
#include "tests/support/support.h"

#include <QTemporaryDir>
#include <QtTest>

// Lets a QVariant hold a Bitmap, which addColumn<Bitmap> and QFETCH need for the test tables. It
// has to stand outside any namespace.
Q_DECLARE_METATYPE(Bitmap)

namespace {

// Spaces are dropped before the digits are paired, so they are free for grouping: "5 0 0 1" is the
// two bytes 50 01, not four.
QVector<uchar> hexBytes(const QString& text)
{
    const QByteArray bytes = QByteArray::fromHex(QString(text).remove(' ').toLatin1());
    return QVector<uchar>(bytes.constBegin(), bytes.constEnd());
}

QString toHex(const QVector<uchar>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.constData()), bytes.size()).toHex(' ');
}

// Writes the run-length data of bitmap to a file and returns a caption whose fragments point at it.
SubPictureDVD captionOnFile(const Bitmap& bitmap, const QString& fileName, int originalX, int originalY)
{
    // The even rows (0, 2, ...) are stored first and the odd rows after them, so the odd field
    // starts where the even one ends. The two offsets set below depend on this order.
    const QVector<uchar> even = SubstreamDVD::encodeRleLines(bitmap, true);
    const QVector<uchar> rle = even + SubstreamDVD::encodeRleLines(bitmap, false);
    QFile file(fileName);
    file.open(QIODevice::WriteOnly);
    file.write(reinterpret_cast<const char*>(rle.constData()), rle.size());
    file.close();
    SubPictureDVD caption;
    caption.screenWidth = 720;
    caption.screenHeight = 576;
    // A single fragment from the start of the file stands in for a caption that lies in one piece.
    RleFragment fragment;
    fragment.offset = 0;
    fragment.size = rle.size();
    caption.rleFragments.append(fragment);
    caption.rleSize = rle.size();
    caption.evenOffset = 0;
    caption.oddOffset = even.size();
    // The original values keep the geometry as read, while the image size and offsets set below
    // are the working ones that a crop changes. Both start out equal, and a later decode can
    // return to the first.
    caption.originalWidth = bitmap.width();
    caption.originalHeight = bitmap.height();
    caption.originalX = originalX;
    caption.originalY = originalY;
    caption.setImageWidth(bitmap.width());
    caption.setImageHeight(bitmap.height());
    caption.setXOffset(originalX);
    caption.setYOffset(originalY);
    caption.palette = {0, 1, 2, 3};
    caption.alpha = {0, 15, 15, 15};
    return caption;
}

// Control bytes with a control offset of 100: a next value pointing at control position p is p + 102.
constexpr int kOffset = 100;
// Four hex digits, thus two bytes: next(20) is 122, "007a". The 2 covers the first sequence's
// date, which sits at the control offset itself, ahead of the control bytes; position 0 is
// therefore already that sequence's next field.
QString next(int position)
{
    return QString("%1").arg(position + kOffset + 2, 4, 16, QChar('0'));
}

}  // namespace

class TestSubDvdSpu : public QObject
{
    Q_OBJECT

private slots:
    // Qt pairs a slot ending in _data with the slot of the same name and runs the latter once per
    // row.
    void encodesRows_data();
    void encodesRows();
    void decodesWhatItEncodes();
    void decodeContinuesRunsOnTheNextRowAndStopsSafely();
    void interpretsControlBytes_data();
    void interpretsControlBytes();
    void changeColourAndContrastWinsByItsSum();
    void zeroAlphaRepair();
    void buildsUnitsTheReaderUnderstands();
    void buildClampsOrRefusesValuesOutsideTheirFields();
    void captionPalette_data();
    void captionPalette();
    void decodeCropsAndRestoresGeometry();
    void rejectsFieldsOutsideTheUnit_data();
    void rejectsFieldsOutsideTheUnit();
    void streamInterfaceDefaults();
};

void TestSubDvdSpu::encodesRows_data()
{
    QTest::addColumn<Bitmap>("bitmap");
    QTest::addColumn<QString>("even");
    QTest::addColumn<QString>("odd");

    // A code is the run length times 4 plus the value, in one nibble for runs up to 3, two up to
    // 15, three up to 63 and four up to 255. A length of 0 in four nibbles fills the rest of the
    // row. Each field ends with 00 00, which is all that is left of an odd field without rows.
    QTest::newRow("720 of value 0: fill to end") << Bitmap(720, 1, 0) << "00 00 00 00" << "00 00";
    // 100 * 4 + 2 = 402 = 0x0192. The 620 pixels reach the end of the row, so they become the fill
    // code 0001 instead of three long runs.
    QTest::newRow("100 of 2 then 620 of 1")
        << makeBitmap(720, 1, [](int x, int) { return x < 100 ? 2 : 1; }) << "01 92 00 01 00 00" << "00 00";
    // 255 * 4 + 1 = 0x03fd, then 45 * 4 + 1 = 0x0b5 and 20 * 4 + 0 = 0x050 in three nibbles each.
    // Packed without a gap these two give 0b 50 50.
    QTest::newRow("300 of 1 then 20 of 0: 255 + 45")
        << makeBitmap(320, 1, [](int x, int) { return x < 300 ? 1 : 0; }) << "03 fd 0b 50 50 00 00" << "00 00";
    // 63 * 4 + 3 = 0xff takes three nibbles, 0ff, and one nibble fills up the byte. The fill code
    // would need four, so it is used for a last run of 64 or more.
    QTest::newRow("last run of 63 keeps its length") << Bitmap(63, 1, 3) << "0f f0 00 00" << "00 00";
    // 3 of value 1 is d and 5 of value 2 is 16: three nibbles, so the row is padded to d1 60
    // because every row begins on a whole byte. The odd row, 8 of value 3, is 23 and needs no
    // padding.
    QTest::newRow("short runs, padded row")
        << makeBitmap(8, 2, [](int x, int y) { return y == 0 ? (x < 3 ? 1 : 2) : 3; }) << "d1 60 00 00"
        << "23 00 00";
}

void TestSubDvdSpu::encodesRows()
{
    QFETCH(Bitmap, bitmap);
    QFETCH(QString, even);
    QFETCH(QString, odd);
    QCOMPARE(toHex(SubstreamDVD::encodeRleLines(bitmap, true)), even);
    QCOMPARE(toHex(SubstreamDVD::encodeRleLines(bitmap, false)), odd);
}

void TestSubDvdSpu::decodesWhatItEncodes()
{
    // The widths lie around the limits of the code lengths: 63 and 64 differ in how the last run
    // is written, and 300 exceeds the longest run of 255. Odd heights give the even field one row
    // more than the odd one, and a height of 1 leaves the odd field empty.
    const QVector<QSize> sizes = {{1, 1}, {1, 7}, {5, 1}, {63, 3}, {64, 4}, {300, 9}, {720, 80}, {1920, 11}};
    quint32 seed = 1;
    for (const QSize& size : sizes) {
        for (int maximumRun : {3, 20, 400}) {
            const Bitmap source = randomBitmap(size.width(), size.height(), seed++, maximumRun);
            const QVector<uchar> even = SubstreamDVD::encodeRleLines(source, true);
            const QVector<uchar> odd = SubstreamDVD::encodeRleLines(source, false);
            const QVector<uchar> data = even + odd;
            Bitmap decoded(size.width(), size.height(), 0);
            const int w = size.width();
            const int h = size.height();
            // After the bitmap come the field's first row, the width and the number of pixels it
            // may write. For a height of 7 that is 4 rows of even and 3 rows of odd lines.
            SubstreamDVD::decodeRleField(data, 0, even.size(), decoded, 0, w, (h + 1) / 2 * w);
            SubstreamDVD::decodeRleField(data, even.size(), odd.size(), decoded, 1, w, h / 2 * w);
            QVERIFY2(sameBitmap(source, decoded), qPrintable(QString("%1x%2 run %3").arg(w).arg(h).arg(maximumRun)));
        }
    }
}

void TestSubDvdSpu::decodeContinuesRunsOnTheNextRowAndStopsSafely()
{
    // Width 4, field rows 0 and 2: a run of 6 of value 1 (nibbles 1 9) spills two pixels into row 2,
    // then 2 of value 2 (nibble a) complete it.
    Bitmap bitmap(4, 3, 0);
    // The limit of 8 pixels is two rows of 4. Row 1 belongs to the other field and has to stay 0,
    // which the expected bitmap checks as well.
    SubstreamDVD::decodeRleField(hexBytes("19 a0"), 0, 2, bitmap, 0, 4, 8);
    const Bitmap expected = makeBitmap(4, 3, [](int x, int y) { return y == 0 ? 1 : y == 2 ? (x < 2 ? 1 : 2) : 0; });
    QVERIFY(sameBitmap(bitmap, expected));

    // A four-nibble code cut off by the end of the field is dropped, not read past the data; a run
    // beyond the pixel budget writes nothing below the field's last row.
    Bitmap small(4, 2, 0);
    // Only the first byte, 50, belongs to the field. Nibble 5 is one pixel of value 1; the 0 after
    // it opens a longer code whose other nibbles lie beyond the field.
    SubstreamDVD::decodeRleField(hexBytes("5 0 0 1"), 0, 1, small, 0, 4, 4);
    QCOMPARE(int(small.constScanLine(0)[0]), 1);
    QCOMPARE(int(small.constScanLine(0)[1]), 0);
    // A run of 255 against a limit of 4 pixels: row 0 is filled and row 1 must keep its 0.
    SubstreamDVD::decodeRleField(hexBytes("03 fd"), 0, 2, small, 0, 4, 4);
    QCOMPARE(int(small.constScanLine(1)[0]), 0);
    // Start and length outside the data do nothing.
    SubstreamDVD::decodeRleField(hexBytes("55"), 1, 5, small, 0, 4, 4);
    // Nothing is compared after these calls; they have to return without touching memory outside
    // the one byte.
    SubstreamDVD::decodeRleField(hexBytes("55"), -1, 1, small, 0, 4, 4);
}

void TestSubDvdSpu::interpretsControlBytes_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<qint64>("endTicks");  // end time less start time; -1: none (end = start)
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<bool>("forced");

    // Sequence 1 at position 0 (its next field), sequence 2 at position 20.
    const QString commands = "00 01 03 32 10 04 ff f0 05 00 00 ff 00 00 1f 06 00 04 00 10 ff";
    // Dropping the first three characters removes the forced start. The next field's 2 bytes plus
    // 20 command bytes put the second sequence at position 22. Its date 00 20 gives 32 units of
    // 1024 ticks, and its next field points to itself, which ends the chain.
    QTest::newRow("start and stop") << next(22) + " " + commands.mid(3) + " 00 20 " + next(22) + " 02 ff" << qint64(32 * 1024)
                                    << QStringList() << false;
    // With the forced start kept, everything after it moves by one byte, hence position 23.
    QTest::newRow("forced start") << next(23) + " " + commands + " 00 20 " + next(23) + " 02 ff"
                                  << qint64(32 * 1024) << QStringList() << true;
    // The next field leads back to position 0, where its own two bytes are read as a date: 100 + 2
    // = 102 units. As no command sets a contrast, alpha stays zero.
    QTest::newRow("first next at position 0: no commands, end from the chain")
        << next(0) + next(0) << qint64((kOffset + 2) * 1024)
        << QStringList{"Invisible caption due to zero alpha (not fixed due to user setting)."} << false;
    // 7f 00 lies far past the data, so there is no end time, but the commands of the first
    // sequence are still read: its contrast prevents the zero alpha warning.
    QTest::newRow("next beyond the control bytes") << "7f 00 01 04 ff f0 ff" << qint64(-1)
                                                   << QStringList{"Invalid end sequence offset -> no end time"}
                                                   << false;
    // The sequences start at positions 0, 8 and 14. The end time comes from the last one, 0x40 =
    // 64 units, not from the 0x10 in the middle.
    QTest::newRow("three sequences")
        << next(8) + " 01 04 ff f0 ff ff 00 10 " + next(14) + " 01 ff 00 40 " + next(14) + " 02 ff"
        << qint64(64 * 1024) << QStringList{"Control sequence(s) ignored - result may be erratic."} << false;
    // The sequence at 14 points back to the one at 8. Without a stop on repeated positions the
    // walk would not end.
    QTest::newRow("chain looping back ends the walk")
        << next(8) + " 01 04 ff f0 ff ff 00 10 " + next(14) + " 02 ff 00 40 " + next(8) + " 02 ff" << qint64(-1)
        << QStringList{"Invalid end sequence offset -> no end time"} << false;
    QTest::newRow("chain leaving the control bytes")
        << next(8) + " 01 04 ff f0 ff ff 00 10 7f 00 02 ff" << qint64(-1)
        << QStringList{"Invalid end sequence offset -> no end time"} << false;
    // The data are 7 bytes long, so position 6 leaves one byte where a date and a next field need
    // four.
    QTest::newRow("end position too close to the end to hold a sequence")
        << next(6) + " 04 ff f0 ff 00" << qint64(-1) << QStringList{"Invalid end sequence offset -> no end time"}
        << false;
    // The display area takes 6 bytes and 2 are there. The order of the messages counts in the
    // comparison: the chain is walked before the commands are read.
    QTest::newRow("display area cut off") << "7f 00 04 ff f0 05 00 00" << qint64(-1)
                                          << QStringList{"Invalid end sequence offset -> no end time",
                                                         "Control command 05 cut off by the end of the control data"}
                                          << false;
    QTest::newRow("no control bytes") << "" << qint64(-1)
                                      << QStringList{"Invalid end sequence offset -> no end time",
                                                     "Invisible caption due to zero alpha (not fixed due to user setting)."}
                                      << false;
    QTest::newRow("one control byte") << "00" << qint64(-1)
                                      << QStringList{"Invalid end sequence offset -> no end time",
                                                     "Invisible caption due to zero alpha (not fixed due to user setting)."}
                                      << false;
    // Command 09 is skipped as a single byte and the contrast behind it still takes effect. The
    // date of the second sequence is 0, so here an end equal to the start is a valid result,
    // reported without the end sequence warning.
    QTest::newRow("unknown command") << next(7) + " 09 04 ff f0 ff 00 00 " + next(7) + " 02 ff" << qint64(0)
                                     << QStringList{"Unknown control sequence 09 skipped"} << false;
}

void TestSubDvdSpu::interpretsControlBytes()
{
    QFETCH(QString, control);
    QFETCH(qint64, endTicks);
    QFETCH(QStringList, warnings);
    QFETCH(bool, forced);

    LoggedProcessor processor;
    DvdStream stream(processor.get());
    SubPictureDVD caption;
    caption.startTime = 90000;
    QCOMPARE(stream.interpret(caption, hexBytes(control), kOffset), forced);
    QCOMPARE(caption.forced, forced);
    // Where no end time is found the caption ends as it starts, so -1 and 0 ask for the same time
    // here and differ by their warnings.
    QCOMPARE(caption.endTime, caption.startTime + qMax<qint64>(endTicks, 0));
    QStringList logged;
    for (const QString& line : processor.log.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("WARNING: ")) {
            // 9 is the length of "WARNING: ".
            logged << line.mid(9);
        }
    }
    QCOMPARE(logged, warnings);
    // Only the first two rows carry the full set of commands; they are recognised by where their
    // second sequence lies, as no other row uses 22 or 23.
    if (control.startsWith(next(22)) || control.startsWith(next(23))) {
        QCOMPARE(caption.palette, QVector<int>({0, 1, 2, 3}));
        QCOMPARE(caption.alpha, QVector<int>({0, 15, 15, 15}));
        QCOMPARE(caption.xOffset(), 0);
        QCOMPARE(caption.imageWidth(), 256);
        QCOMPARE(caption.yOffset(), 0);
        QCOMPARE(caption.imageHeight(), 32);
        QCOMPARE(caption.evenOffset, 0);
        QCOMPARE(caption.oddOffset, 12);
        QCOMPARE(caption.originalAlpha, caption.alpha);
    }
}

void TestSubDvdSpu::changeColourAndContrastWinsByItsSum()
{
    LoggedProcessor processor;
    DvdStream stream(processor.get());
    SubPictureDVD caption;
    caption.startTime = 0;
    // Set contrast sums 15; the change command's contrast (bytes 11, 12: ff ff) sums 60 and wins with its
    // colours (bytes 9, 10). The next sequence's commands are read too: its stop command is unknown here.
    const QString control = next(20) + " 04 00 0f 07 00 0e 00 00 00 00 00 00 76 54 ff ff 00 00 00 10 " + next(26) +
                            " 02 ff 00 30 " + next(26) + " 02 ff";
    stream.interpret(caption, hexBytes(control), kOffset);
    QCOMPARE(caption.alpha, QVector<int>({15, 15, 15, 15}));
    QCOMPARE(caption.palette, QVector<int>({4, 5, 6, 7}));
    QVERIFY(processor.log.contains("Palette update/alpha fading detected - result may be erratic.\n"));
    QVERIFY(processor.log.contains("Unknown control sequence 02 skipped\n"));
    // The chain runs from 20 to 26, and the date of its last sequence counts, not the 0x10 of the
    // one before.
    QCOMPARE(caption.endTime, qint64(0x30) * 1024);
}

void TestSubDvdSpu::zeroAlphaRepair()
{
    // The first sequence takes 6 bytes: next field, contrast and end mark. The two units differ
    // only in their contrast.
    const QVector<uchar> visible = hexBytes(next(6) + " 04 ff f0 ff 00 00 " + next(6) + " 02 ff");
    const QVector<uchar> invisible = hexBytes(next(6) + " 04 00 00 ff 00 00 " + next(6) + " 02 ff");
    for (bool fix : {false, true}) {
        for (bool subReader : {false, true}) {
            LoggedProcessor processor;
            processor->fixZeroAlpha = fix;
            DvdStream stream(processor.get());
            SubPictureDVD first;
            SubPictureDVD second;
            SubPictureDVD third;
            // All three go through one stream, as a repair can draw on the caption before. The
            // first has no visible one before it, the third has one with alpha {0, 15, 15, 15};
            // the repaired value is the same for both.
            stream.interpret(first, invisible, kOffset, subReader);
            stream.interpret(second, visible, kOffset, subReader);
            stream.interpret(third, invisible, kOffset, subReader);
            const QVector<int> none{0, 0, 0, 0};
            QCOMPARE(first.alpha, fix ? QVector<int>({0, 15, 15, 15}) : none);
            QCOMPARE(third.alpha, fix ? QVector<int>({0, 15, 15, 15}) : none);
            QCOMPARE(second.alpha, QVector<int>({0, 15, 15, 15}));
            // The VobSub reader keeps the repaired alpha as the original one, the SUP reader what was read.
            QCOMPARE(third.originalAlpha, subReader ? third.alpha : none);
            // One warning for each of the two invisible captions, whether they are repaired or
            // left alone.
            QCOMPARE(processor->warnings, 2);
        }
    }
}

void TestSubDvdSpu::buildsUnitsTheReaderUnderstands()
{
    LoggedProcessor processor;
    for (bool forced : {false, true}) {
        SubPictureDVD caption;
        caption.screenWidth = 720;
        caption.screenHeight = 576;
        caption.startTime = 900000;
        caption.endTime = 900000 + 2 * 90000;
        caption.forced = forced;
        caption.setXOffset(100);
        caption.setYOffset(400);
        caption.setImageWidth(200);
        caption.setImageHeight(40);
        // Four different values in each list, so that a swapped or reversed nibble order cannot go
        // unnoticed.
        caption.palette = {1, 6, 9, 14};
        caption.alpha = {0, 7, 11, 15};
        const Bitmap bitmap = captionLikeBitmap(200, 40, 1);
        const SubPictureUnit unit = SubPictureUnit::build(caption, bitmap, 0, *processor->formatContext().log);
        const int rleBytes = unit.rleData.size();
        // The first sequence has 22 bytes: next field 2, start 1, colours 3, contrast 3, area 7,
        // field offsets 5, end mark 1. The stop sequence adds 6: date, next field, command and end
        // mark. The forced start is the 29th byte.
        QCOMPARE(unit.controlData.size(), forced ? 29 : 28);
        QCOMPARE(unit.size(), rleBytes + unit.controlData.size() + 4);
        // The run-length data follow 4 header bytes and end at rleBytes + 3, so the control offset
        // points at their last two bytes. These are the odd field's closing 00 00 and serve as the
        // first sequence's date of 0.
        QCOMPARE(unit.controlOffset(), rleBytes + 2);
        const QVector<uchar> bytes = unit.bytes();
        QCOMPARE(bytes.size(), unit.size());
        QCOMPARE(bytes[0] << 8 | bytes[1], unit.size());
        // Both next fields point at the second sequence, which points to itself.
        const int second = rleBytes + 26 + (forced ? 1 : 0);
        QCOMPARE(bytes[rleBytes + 4] << 8 | bytes[rleBytes + 5], second);
        QCOMPARE(bytes[second + 2] << 8 | bytes[second + 3], second);
        QCOMPARE(bytes[rleBytes + 6], uchar(0x01));
        if (forced) {
            QCOMPARE(bytes[rleBytes + 7], uchar(0x00));
        }

        DvdStream stream(processor.get());
        SubPictureDVD read;
        read.startTime = caption.startTime;
        // interpret() expects the bytes behind the first date, so two are skipped, and it gets the
        // control offset to turn next values into positions.
        const QVector<uchar> control = bytes.mid(unit.controlOffset() + 2);
        QCOMPARE(stream.interpret(read, control, unit.controlOffset()), forced);
        QCOMPARE(read.palette, caption.palette);
        QCOMPARE(read.alpha, caption.alpha);
        QCOMPARE(read.xOffset(), 100);
        QCOMPARE(read.yOffset(), 400);
        QCOMPARE(read.imageWidth(), 200);
        QCOMPARE(read.imageHeight(), 40);
        QCOMPARE(read.evenOffset, 0);
        QCOMPARE(read.oddOffset, SubstreamDVD::encodeRleLines(bitmap, true).size());
        // 180000 ticks / 1024 = 175 units, cut toward zero.
        QCOMPARE(read.endTime, caption.startTime + 175 * 1024);
    }
    // Covers both passes: neither building nor reading back may complain about an ordinary
    // caption.
    QCOMPARE(processor->warnings, 0);
}

void TestSubDvdSpu::buildClampsOrRefusesValuesOutsideTheirFields()
{
    LoggedProcessor processor;
    const Bitmap bitmap = captionLikeBitmap(100, 20, 0);
    const auto caption = [](int x, int y, qint64 duration) {
        SubPictureDVD c;
        c.screenWidth = 720;
        c.screenHeight = 576;
        c.startTime = 1000;
        c.endTime = 1000 + duration;
        c.setXOffset(x);
        c.setYOffset(y);
        c.setImageWidth(100);
        c.setImageHeight(20);
        c.alpha = {0, 15, 15, 15};
        return c;
    };
    // Builds the unit and reads it back, so the results are what a reader finds. With a start of 0
    // the end time equals the stored display time in ticks.
    const auto areaAndDate = [&](const SubPictureDVD& c, int cropOfsY) {
        const SubPictureUnit unit = SubPictureUnit::build(c, bitmap, cropOfsY, *processor->formatContext().log);
        DvdStream stream(processor.get());
        SubPictureDVD read;
        read.startTime = 0;
        stream.interpret(read, unit.bytes().mid(unit.controlOffset() + 2), unit.controlOffset());
        return QVector<qint64>{read.yOffset(), read.endTime};
    };
    // Above the crop offset: top 0; too low: the lowest position on the cropped screen.
    QCOMPARE(areaAndDate(caption(10, 30, 0), 40)[0], qint64(0));
    // Cropping takes 40 lines off the top and 40 off the bottom and leaves 496. The 20 line image
    // can start at 476 at the latest, while 570 - 40 would be 530.
    QCOMPARE(areaAndDate(caption(10, 570, 0), 40)[0], qint64(576 - 20 - 80));
    // An image taller than the cropped screen starts at the top rather than at a negative line.
    QCOMPARE(areaAndDate(caption(10, 300, 0), 290)[0], qint64(0));

    // A display time the stop date cannot hold is shortened to the longest one, with a warning.
    const int before = processor->warnings;
    // 800 s are 72000000 ticks or 70312 units, more than the 65535 a 16-bit date holds. The
    // longest display time is about 745.6 s.
    QCOMPARE(areaAndDate(caption(10, 10, qint64(800) * 90000), 0)[1], qint64(65535) * 1024);
    QCOMPARE(processor->warnings, before + 1);
    // The extra 1023 ticks are less than a unit and drop out in the division. The date is exactly
    // 65535 and fits, so no second warning may come.
    QCOMPARE(areaAndDate(caption(10, 10, qint64(65535) * 1024 + 1023), 0)[1], qint64(65535) * 1024);
    QCOMPARE(processor->warnings, before + 1);

    // True only if build() throws a message with the expected part. A build that succeeds and one
    // refused for another reason both give false.
    const auto refuses = [&](const SubPictureDVD& c, const Bitmap& image, const QString& part) {
        try {
            SubPictureUnit::build(c, image, 0, *processor->formatContext().log);
        } catch (const QString& message) {
            return message.contains(part);
        }
        return false;
    };
    // The area's coordinates have 12 bits, at most 4095. From x = 4000 the right edge of 100
    // pixels is 4099.
    QVERIFY(refuses(caption(4000, 10, 0), bitmap, "does not fit the DVD display area"));
    QVERIFY(refuses(caption(-1, 10, 0), bitmap, "does not fit the DVD display area"));
    QVERIFY(refuses(caption(10, 10, -1), bitmap, "ends before it starts"));
    SubPictureDVD large = caption(0, 0, 0);
    // The unit states its own size in two bytes, so it cannot exceed 65535. Short random runs keep
    // this image from compressing below that.
    QVERIFY(refuses(large, randomBitmap(720, 400, 7, 2), "too large for a DVD subpicture unit"));
}

void TestSubDvdSpu::captionPalette_data()
{
    QTest::addColumn<QVector<int>>("alpha");
    QTest::addColumn<int>("alphaCrop");
    QTest::addColumn<QVector<uint>>("colors");

    const Palette stream(defaultPaletteRed, defaultPaletteGreen, defaultPaletteBlue, defaultPaletteAlpha, true);
    // The stream's colour with the alpha replaced. A 4-bit alpha is widened by 17, so 15 becomes
    // 255 and 2 becomes 34.
    const auto rgb = [&](int index, int alpha) { return (stream.argb(index) & 0xffffffu) | uint(alpha) << 24; };
    // Alpha 0 lies below the crop, and the whole entry becomes 0, colour included.
    QTest::newRow("usual alpha, crop 14") << QVector<int>{0, 15, 15, 15} << 14
                                          << QVector<uint>{0, rgb(5, 255), rgb(6, 255), rgb(7, 255)};
    // Nothing is below 0, so the transparent entry keeps its colour. A comparison of alpha alone
    // would miss the difference.
    QTest::newRow("crop 0 keeps even alpha 0") << QVector<int>{0, 15, 15, 15} << 0
                                               << QVector<uint>{rgb(4, 0), rgb(5, 255), rgb(6, 255), rgb(7, 255)};
    // The crop works on the widened value: 1 is 17 and falls below 18, 2 is 34 and stays.
    QTest::newRow("alpha 1 below crop 18") << QVector<int>{1, 2, 15, 15} << 18
                                           << QVector<uint>{0, rgb(5, 34), rgb(6, 255), rgb(7, 255)};
}

void TestSubDvdSpu::captionPalette()
{
    QFETCH(QVector<int>, alpha);
    QFETCH(int, alphaCrop);
    QFETCH(QVector<uint>, colors);
    SubPictureDVD caption;
    // These are indexes into the stream's 16 colours, so pixel value 0 takes colour 4 and so on,
    // as the expected rows assume.
    caption.palette = {4, 5, 6, 7};
    caption.alpha = alpha;
    const Palette stream(defaultPaletteRed, defaultPaletteGreen, defaultPaletteBlue, defaultPaletteAlpha, true);
    const Palette palette = SubstreamDVD::captionPalette(caption, stream, alphaCrop);
    QCOMPARE(palette.size(), 4);
    QVERIFY(palette.usesBT601());
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(uint(palette.argb(i)), colors[i]);
    }
}

void TestSubDvdSpu::decodeCropsAndRestoresGeometry()
{
    QTemporaryDir dir;
    LoggedProcessor processor;
    DvdStream stream(processor.get());
    // Pixel value 1 only at (5, 7), value 2 everywhere else.
    const Bitmap image = makeBitmap(40, 20, [](int x, int y) { return x == 5 && y == 7 ? 1 : 2; });
    const QString file = dir.filePath("caption.rle");
    stream.captions.append(captionOnFile(image, file, 100, 300));
    stream.open(file);
    // A reference into the stream's own list: nothing may be appended to captions from here on, or
    // it could dangle.
    SubPictureDVD& caption = stream.captions[0];

    caption.alpha = {0, 15, 0, 0};  // only the single pixel is visible
    stream.decode(&caption);
    // One visible pixel, but a crop does not go below 2 x 2. The position moves by the pixel's
    // place in the image: 100 + 5 and 300 + 7.
    QCOMPARE(stream.bitmap().width(), 2);
    QCOMPARE(stream.bitmap().height(), 2);
    QCOMPARE(caption.imageWidth(), 2);
    QCOMPARE(caption.xOffset(), 105);
    QCOMPARE(caption.yOffset(), 307);

    // The same caption decoded again with everything visible: size and position as read, not the
    // stale crop.
    stream.frameAlpha(0) = {0, 15, 15, 0};
    stream.decode(&caption);
    QCOMPARE(stream.bitmap().width(), 40);
    QCOMPARE(stream.bitmap().height(), 20);
    QCOMPARE(caption.imageWidth(), 40);
    QCOMPARE(caption.imageHeight(), 20);
    QCOMPARE(caption.xOffset(), 100);
    QCOMPARE(caption.yOffset(), 300);
    QVERIFY(sameBitmap(stream.bitmap(), image));
    // Changing the frame's alpha leaves the original one alone; it is all zero because
    // captionOnFile() does not set it.
    QCOMPARE(stream.originalFrameAlpha(0), QVector<int>({0, 0, 0, 0}));

    // Nothing visible: the 2 x 2 corner at the position as read.
    stream.frameAlpha(0) = {0, 0, 0, 0};
    stream.decode(&caption);
    QCOMPARE(caption.imageWidth(), 2);
    QCOMPARE(caption.xOffset(), 100);
    QCOMPARE(caption.yOffset(), 300);
    QCOMPARE(processor->warnings, 0);

    // Larger than the screen: decoded at full size with a warning.
    caption.screenWidth = 20;
    stream.frameAlpha(0) = {0, 15, 15, 0};
    stream.decode(&caption);
    QCOMPARE(stream.bitmap().width(), 40);
    QVERIFY(processor.log.contains("Subpicture too large: 40x20 at offset 00000000\n"));
}

void TestSubDvdSpu::rejectsFieldsOutsideTheUnit_data()
{
    QTest::addColumn<int>("evenOffset");
    QTest::addColumn<int>("oddOffset");
    QTest::addColumn<bool>("valid");
    // The run-length data below are 12 bytes: even field 0..5, odd field 6..11.
    QTest::newRow("as written") << 0 << 6 << true;
    // The fields may be stored in either order: the one that starts first ends where the other
    // begins.
    QTest::newRow("odd field stored first") << 6 << 0 << true;
    // Two fields with one start would leave one of them without data.
    QTest::newRow("equal starts") << 6 << 6 << false;
    // 12 is the length of the data, so the last valid start is 11.
    QTest::newRow("odd start at the end") << 0 << 12 << false;
    QTest::newRow("even start beyond the end") << 40 << 6 << false;
    QTest::newRow("negative start") << -4 << 6 << false;
    QTest::newRow("negative odd start, even first") << 0 << -2 << false;
}

void TestSubDvdSpu::rejectsFieldsOutsideTheUnit()
{
    QFETCH(int, evenOffset);
    QFETCH(int, oddOffset);
    QFETCH(bool, valid);
    QTemporaryDir dir;
    LoggedProcessor processor;
    DvdStream stream(processor.get());
    // Each row holds eight runs of one pixel, a nibble each: 4 bytes plus the closing 00 00. Two
    // fields of 6 bytes give the 12 that the table of offsets is based on, which is checked below.
    const Bitmap image = makeBitmap(8, 2, [](int x, int) { return x % 4; });
    SubPictureDVD caption = captionOnFile(image, dir.filePath("rle"), 0, 0);
    stream.open(dir.filePath("rle"));
    QCOMPARE(caption.rleSize, 12);
    caption.evenOffset = evenOffset;
    caption.oddOffset = oddOffset;
    try {
        const Bitmap decoded = stream.decodeImage(caption, 0);
        // Reached only when nothing was thrown, so a bad pair of offsets that decodes anyway fails
        // here.
        QVERIFY(valid);
        if (evenOffset < oddOffset) {
            QVERIFY(sameBitmap(decoded, image));
        }
    } catch (const QString& message) {
        // Errors are thrown as plain QString messages. A valid row must not get here, and an
        // invalid one has to name the offsets as the cause.
        QVERIFY(!valid);
        QCOMPARE(message, QString("Corrupt buffer offset information"));
    }
}

void TestSubDvdSpu::streamInterfaceDefaults()
{
    LoggedProcessor processor;
    DvdStream stream(processor.get());
    const Palette expected(defaultPaletteRed, defaultPaletteGreen, defaultPaletteBlue, defaultPaletteAlpha, true);
    QCOMPARE(stream.importedPalette()->colors(), expected.colors());
    QVERIFY(stream.importedPalette()->usesBT601());
    QCOMPARE(stream.languageIndex(), 0);
    // Before its first decode a DVD stream's current caption has the four colours of a DVD caption.
    SupDVD loaded(QString(), QString(), processor->formatContext());
    QCOMPARE(loaded.palette()->size(), 4);
    // The value before any caption has been read, so it is there for a first caption that has no
    // predecessor.
    QCOMPARE(stream.lastFrameAlpha(), QVector<int>({0, 15, 15, 15}));
    // The replacement is taken over whole, with its size and its colour matrix flag, not merged
    // into the default palette.
    stream.setImportedPalette(Palette(4, false));
    QCOMPARE(stream.importedPalette()->size(), 4);
    QVERIFY(!stream.importedPalette()->usesBT601());
}

QTEST_GUILESS_MAIN(TestSubDvdSpu)
#include "test_subdvd_spu.moc"
