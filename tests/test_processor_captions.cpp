/*
 * Checks how the processor moves captions on the screen and how it describes them as text. The
 * data rows give a caption, the move modes and the offsets, then the expected position and the
 * exact warnings. Each slot builds its own processor, whose console output is collected in a
 * string, so log text and warning counter start fresh. The later slots cover the verbose messages
 * and the description of a caption before and after conversion to another resolution.
 */
#include "fakestream.h"
#include "processor/subtitleprocessor.h"

#include <QTest>
#include <QTextStream>

#include <limits>

namespace {

// A processor in console mode whose log goes into a buffer.
struct LoggedProcessor
{
    LoggedProcessor() : processor(nullptr, nullptr, false)
    {
        // The stream made by the processor is deleted before its pointer is replaced, otherwise it
        // would leak.
        delete processor.consoleStream;
        processor.consoleStream = new QTextStream(&log);
    }
    // Must stay declared before the processor: members are destroyed in reverse order, so the
    // string outlives the processor, whose stream holds a pointer to it.
    QString log;
    SubtitleProcessor processor;
};

} // namespace

class TestProcessorCaptions : public QObject
{
    Q_OBJECT

private slots:
    // Positions follow from the screen size, the image size and the bar height. Rows with an empty
    // log expect a move, or no move, without any warning.
    void moveCaptionToBounds_data()
    {
        QTest::addColumn<QVector<int>>("caption"); // screen width, height, x, y, width, height
        // Converted to the enum by the test: 0 keeps x, 1 adds the offset, 2 centres, 3 aligns
        // left and 4 aligns right. Renumbering the enum would change what the rows test.
        QTest::addColumn<int>("modeX");
        // 0 keeps y, 1 adds the offset, 2 moves inside the bar limits and 3 moves outside them,
        // towards the screen edge.
        QTest::addColumn<int>("modeY");
        QTest::addColumn<int>("offsetX");
        QTest::addColumn<int>("offsetY");
        // Smallest distance kept from the upper or lower screen edge when the caption is moved
        // vertically.
        QTest::addColumn<int>("cropOfsY");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<QString>("log"); // its warnings
        const QString tooLarge = QStringLiteral("WARNING: Caption 1 not moved (too large)\n");
        // Builds the expected warning from the setting at fault and the position used instead,
        // both including the axis or setting name.
        const auto pushedOut = [](const char* value, const char* movedTo) {
            return QStringLiteral("WARNING: Caption 1: %1 puts the image outside the screen, moved to %2\n")
                .arg(QLatin1String(value), QLatin1String(movedTo));
        };

        // The bar of the factor 5/42 on each screen height, seen through an upper caption moved inside it.
        QTest::newRow("bar of 1080 lines") << QVector<int>{1920, 1080, 0, 50, 600, 60} << 0 << 2 << 0 << 0 << 0
                                           << 0 << 129 << QString();
        // The bar height is rounded to the nearest line: 720 * 5 / 42 is 85.7, so 86. With offset
        // 0 an upper caption starts right below the bar.
        QTest::newRow("bar of 720 lines") << QVector<int>{1280, 720, 0, 50, 600, 60} << 0 << 2 << 0 << 0 << 0 << 0
                                          << 86 << QString();
        QTest::newRow("bar of 576 lines") << QVector<int>{720, 576, 0, 50, 600, 60} << 0 << 2 << 0 << 0 << 0 << 0
                                          << 69 << QString();
        QTest::newRow("bar of 480 lines") << QVector<int>{720, 480, 0, 50, 600, 60} << 0 << 2 << 0 << 0 << 0 << 0
                                          << 57 << QString();
        // The lower edge of the image ends 10 lines above the lower bar: 1080 - 129 - 10 - 100 =
        // 841.
        QTest::newRow("lower, inside") << QVector<int>{1920, 1080, 0, 900, 600, 100} << 0 << 2 << 0 << 10 << 0 << 0
                                       << 841 << QString();
        // Outside, the bar height is left out of the sum: 1080 - 10 - 100 = 970.
        QTest::newRow("lower, outside") << QVector<int>{1920, 1080, 0, 900, 600, 100} << 0 << 3 << 0 << 10 << 0
                                        << 0 << 970 << QString();
        // The margin of 132 is larger than the offset of 10 and replaces it, they are not added:
        // 1080 - 132 - 100 = 848.
        QTest::newRow("lower, outside, crop margin")
            << QVector<int>{1920, 1080, 0, 900, 600, 100} << 0 << 3 << 0 << 10 << 132 << 0 << 848 << QString();
        QTest::newRow("lower, by offset") << QVector<int>{1920, 1080, 0, 900, 600, 100} << 0 << 1 << 0 << 10 << 0
                                          << 0 << 910 << QString();
        QTest::newRow("upper, inside") << QVector<int>{1920, 1080, 0, 50, 600, 60} << 0 << 2 << 0 << 10 << 0 << 0
                                       << 139 << QString();
        QTest::newRow("upper, outside") << QVector<int>{1920, 1080, 0, 50, 600, 60} << 0 << 3 << 0 << 10 << 0 << 0
                                        << 10 << QString();
        QTest::newRow("upper, by offset") << QVector<int>{1920, 1080, 0, 50, 600, 60} << 0 << 1 << 0 << 10 << 0
                                          << 0 << 60 << QString();
        // Same rule at the top: the offset alone would give 10, the margin raises it to 40.
        QTest::newRow("upper, crop margin") << QVector<int>{1920, 1080, 0, 50, 600, 60} << 0 << 3 << 0 << 10 << 40
                                            << 0 << 40 << QString();
        QTest::newRow("across the middle stays") << QVector<int>{1920, 1080, 0, 500, 600, 100} << 0 << 2 << 0 << 10
                                                 << 0 << 0 << 500 << tooLarge;
        // Boundary case: a top equal to 1080 / 2 does not yet count as the lower half.
        QTest::newRow("top exactly at the middle stays")
            << QVector<int>{1920, 1080, 0, 540, 600, 100} << 0 << 3 << 0 << 10 << 0 << 0 << 540 << tooLarge;
        QTest::newRow("vertical keep ignores the crop margin")
            << QVector<int>{1920, 1080, 0, 1000, 600, 80} << 0 << 0 << 0 << 10 << 132 << 0 << 1000 << QString();
        QTest::newRow("right") << QVector<int>{1920, 1080, 0, 900, 600, 100} << 4 << 0 << 10 << 0 << 0 << 1310
                               << 900 << QString();
        // The image leaves 1920 - 600 = 1320 columns, less than the offset of 1400. It is then
        // centred at 660, without a warning.
        QTest::newRow("right, offset too large") << QVector<int>{1920, 1080, 0, 900, 600, 100} << 4 << 0 << 1400
                                                 << 0 << 0 << 660 << 900 << QString();
        QTest::newRow("left") << QVector<int>{1920, 1080, 500, 900, 600, 100} << 3 << 0 << 10 << 0 << 0 << 10
                              << 900 << QString();
        QTest::newRow("left, offset too large") << QVector<int>{1920, 1080, 0, 900, 600, 100} << 3 << 0 << 1400
                                                << 0 << 0 << 660 << 900 << QString();
        // The free width is odd, 720 - 101 = 619, and half of it is rounded down to 309.
        QTest::newRow("centre") << QVector<int>{720, 576, 0, 400, 101, 50} << 2 << 0 << 0 << 0 << 0 << 309 << 400
                                << QString();
        QTest::newRow("by offset") << QVector<int>{1920, 1080, 100, 900, 200, 100} << 1 << 0 << 10 << 0 << 0 << 110
                                   << 900 << QString();

        // Values the user gives that would put the image outside the screen: it stays at the edge.
        QTest::newRow("by offset, below 0") << QVector<int>{1920, 1080, 100, 900, 600, 100} << 1 << 0 << -150 << 0
                                            << 0 << 0 << 900 << pushedOut("x offset -150", "x position 0");
        // 1800 + 10 would end at 2010, so x is limited to 1920 - 200 = 1720.
        QTest::newRow("by offset, beyond the edge")
            << QVector<int>{1920, 1080, 1800, 900, 200, 100} << 1 << 0 << 10 << 0 << 0 << 1720 << 900
            << pushedOut("x offset 10", "x position 1720");
        QTest::newRow("left, negative offset") << QVector<int>{1920, 1080, 500, 900, 600, 100} << 3 << 0 << -5000
                                               << 0 << 0 << 0 << 900 << pushedOut("x offset -5000", "x position 0");
        QTest::newRow("right, negative offset") << QVector<int>{1920, 1080, 500, 900, 600, 100} << 4 << 0 << -5000
                                                << 0 << 0 << 1320 << 900
                                                << pushedOut("x offset -5000", "x position 1320");
        // Negating the lowest int overflows, so the sum 1920 - 600 - offset has to be done in a
        // wider type to end at the right edge.
        QTest::newRow("right, lowest offset")
            << QVector<int>{1920, 1080, 500, 900, 600, 100} << 4 << 0 << std::numeric_limits<int>::min() << 0 << 0
            << 1320 << 900 << pushedOut("x offset -2147483648", "x position 1320");
        QTest::newRow("upper, inside, negative offset") << QVector<int>{1920, 1080, 0, 50, 600, 60} << 0 << 2 << 0
                                                        << -5000 << 0 << 0 << 0
                                                        << pushedOut("y offset -5000", "y position 0");
        QTest::newRow("upper, outside, below the screen")
            << QVector<int>{1920, 1080, 0, 50, 600, 60} << 0 << 3 << 0 << 2000 << 0 << 0 << 1020
            << pushedOut("y offset 2000", "y position 1020");
        QTest::newRow("lower, outside, negative offset")
            << QVector<int>{1920, 1080, 0, 900, 600, 100} << 0 << 3 << 0 << -5000 << 0 << 0 << 980
            << pushedOut("y offset -5000", "y position 980");
        // The other extreme: 1080 - 129 - 100 minus the highest int is far below 0 and is limited
        // to the top.
        QTest::newRow("lower, inside, highest offset")
            << QVector<int>{1920, 1080, 0, 900, 600, 100} << 0 << 2 << 0 << std::numeric_limits<int>::max() << 0 << 0
            << 0 << pushedOut("y offset 2147483647", "y position 0");
        QTest::newRow("lower, by offset, below the screen")
            << QVector<int>{1920, 1080, 0, 900, 600, 100} << 0 << 1 << 0 << 500 << 0 << 0 << 980
            << pushedOut("y offset 500", "y position 980");
        // Pushed off by the offset and kept on the screen, then kept clear of the crop margin.
        QTest::newRow("lower, outside, negative offset, crop margin")
            << QVector<int>{1920, 1080, 0, 900, 600, 100} << 0 << 3 << 0 << -5000 << 132 << 0 << 848
            << pushedOut("y offset -5000", "y position 980");
        // A crop margin wider than the room the image leaves.
        QTest::newRow("upper, crop beyond the screen") << QVector<int>{1920, 1080, 0, 50, 600, 60} << 0 << 3 << 0
                                                       << 10 << 2000 << 0 << 1020
                                                       << pushedOut("crop offset 2000", "y position 1020");
        // The room is 1080 - 100 = 980, less than the margin of 1000. The expected y is that
        // largest position, and the warning names the crop offset, not the y offset.
        QTest::newRow("lower, crop beyond the screen") << QVector<int>{1920, 1080, 0, 900, 600, 100} << 0 << 3 << 0
                                                       << 10 << 1000 << 0 << 980
                                                       << pushedOut("crop offset 1000", "y position 980");
        // 1080 - 600 - 100 = 380. This is less than 600 from the top, yet the caption is not
        // pushed down again and nothing is logged.
        QTest::newRow("crop wider than half the room stays on the screen")
            << QVector<int>{1920, 1080, 0, 900, 600, 100} << 0 << 3 << 0 << 10 << 600 << 0 << 380 << QString();
    }

    void moveCaptionToBounds()
    {
        QFETCH(QVector<int>, caption);
        QFETCH(int, modeX);
        QFETCH(int, modeY);
        QFETCH(int, offsetX);
        QFETCH(int, offsetY);
        QFETCH(int, cropOfsY);
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(QString, log);

        LoggedProcessor p;
        SubPicture c = makeCaption(caption[0], caption[1], caption[2], caption[3], caption[4], caption[5], 90000,
                                   180000);
        // The second argument is the number printed in the messages, so 1 here matches "Caption 1"
        // in the expected logs.
        p.processor.moveCaptionToBounds(&c, 1, 5.0 / 42.0, offsetX, offsetY, SubtitleProcessor::MoveModeX(modeX),
                                        SubtitleProcessor::MoveModeY(modeY), cropOfsY);
        QCOMPARE(c.xOffset(), x);
        QCOMPARE(c.yOffset(), y);
        // A move must change the position only, neither the image size nor the start time.
        QCOMPARE(c.imageWidth(), caption[4]);
        QCOMPARE(c.imageHeight(), caption[5]);
        QCOMPARE(c.startTime, qint64(90000));
        QCOMPARE(p.log, log);
        // The counter has to rise once for each warning line in the log.
        QCOMPARE(p.processor.warnings, log.count(QStringLiteral("WARNING: ")));
    }

    // Tells the two kinds of output apart: a successful move is reported only in verbose mode, a
    // refused move also without it, as the data rows above show.
    void moveLogs()
    {
        LoggedProcessor p;
        SubPicture lower = makeCaption(1920, 1080, 0, 900, 600, 100);
        SubPicture middle = makeCaption(1920, 1080, 0, 500, 600, 100);
        p.processor.moveCaptionToBounds(&lower, 2, 5.0 / 42.0, 10, 10, SubtitleProcessor::MoveXKeep,
                                        SubtitleProcessor::MoveYInside, 0);
        QCOMPARE(p.log, QString()); // print is verbose output only
        p.processor.verbatim = true;
        // The first call already moved the caption to 841, so it is put back for the second call
        // to have something to move.
        lower.setYOffset(900);
        p.processor.moveCaptionToBounds(&lower, 2, 5.0 / 42.0, 10, 10, SubtitleProcessor::MoveXKeep,
                                        SubtitleProcessor::MoveYInside, 0);
        p.processor.moveCaptionToBounds(&middle, 3, 5.0 / 42.0, 10, 10, SubtitleProcessor::MoveXKeep,
                                        SubtitleProcessor::MoveYInside, 0);
        QCOMPARE(p.log, QStringLiteral("Caption 2 moved to y position 841\n"
                                       "WARNING: Caption 3 not moved (too large)\n"));
        // Only the refused move counts as a warning, the normal move message does not.
        QCOMPARE(p.processor.warnings, 1);
    }

    void captionInfo()
    {
        LoggedProcessor p;
        // Times are in ticks of 90 kHz: 60 * 90000 is one minute, and the extra 45000 ticks are
        // half a second, giving the end 00:01:02.500.
        SubPicture caption = makeCaption(1920, 1080, 560, 900, 800, 100, 60 * 90000, 62 * 90000 + 45000);
        SubPicture unset = makeCaption(720, 576, 0, 0, 0, 0);
        unset.forced = true;
        // The shared pointer takes ownership of the stream. The indexes used below start at 0 and
        // follow the order of this list.
        p.processor.substream = QSharedPointer<Substream>(new FakeStream({caption, unset}));
        QCOMPARE(p.processor.sourceCaptionInfo(0),
                 QStringLiteral("screen size: 1920x1080    image size: 800x100    pos: (560,900) - (1360,1000)    "
                                "start: 00:01:00.000    end: 00:01:02.500    forced: no"));
        QCOMPARE(p.processor.sourceCaptionInfo(1),
                 QStringLiteral("screen size: 720x576    image size: 0x0    pos: (0,0) - (0,0)    "
                                "start: -00:00:00.000    end: 00:00:00.000    forced: yes"));

        p.processor.convertResolution = true;
        p.processor.resolutionTrg = SubtitleProcessor::ResolutionPAL;
        // Has to come after the two settings above and before targetCaptionInfo, since it computes
        // the target captions from them.
        p.processor.buildTargetCaptions();
        // Both axes are scaled separately: 800 * 720 / 1920 = 300 wide, 100 * 576 / 1080 = 53.3,
        // so 53 high, at 210,480. The end moves from 62.500 to 62.520 because PAL frames last 40
        // ms and 62.500 lies halfway between two of them; the start is already on a frame.
        QCOMPARE(p.processor.targetCaptionInfo(0),
                 QStringLiteral("screen size: 720x576    image size: 300x53    pos: (210,480) - (510,533)    "
                                "start: 00:01:00.000    end: 00:01:02.520    forced: no"));
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProcessorCaptions)
#include "test_processor_captions.moc"
