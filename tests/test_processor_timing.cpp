/*
 * Checks how SubtitleProcessor turns source captions into target captions: times, forced flags,
 * screen geometry and erase patches, plus its static helpers for frame rates and resolutions. A
 * test fills a fake stream, sets the processor's fields directly, calls buildTargetCaptions() and
 * compares the resulting list or the logged warnings with exact values. The rebuild tests go one
 * step further: they change settings after a build and pass the old ones to
 * rebuildTargetCaptions(), which needs both to convert the present list. Times are integer ticks
 * of 90 kHz, so 90000 is one second and one frame at 25 fps is 3600. The fixture's settings must
 * be in place before the build, because the build reads them.
 */
#include "fakestream.h"
#include "processor/subtitleprocessor.h"

#include <QTest>
#include <QTextStream>

#include <limits>

using Times = QVector<qint64>; // start, end, start, end, ...

// The macro has to stay in the global namespace and ahead of the first use of Times as a test
// column, since it specializes a Qt template.
Q_DECLARE_METATYPE(Times)

namespace {

// A processor that logs into a buffer, with a stream of 1920x1080 captions at the given times.
struct Fixture
{
    // Times are read in pairs, so an empty list gives a stream without captions and an unpaired
    // last value is dropped. The geometry is the same for each caption; tests that need another
    // one call setCaptions() afterwards.
    explicit Fixture(const Times& times = Times())
        : processor(nullptr, nullptr, false)
    {
        // The stream the processor was constructed with is freed before its pointer is
        // overwritten, otherwise it would leak. From here on the warnings land in log, where
        // repairMessages() compares them word for word.
        delete processor.consoleStream;
        processor.consoleStream = new QTextStream(&log);
        QVector<SubPicture> captions;
        for (int i = 0; i + 1 < times.size(); i += 2)
            captions.append(makeCaption(1920, 1080, 560, 900, 800, 100, times[i], times[i + 1]));
        setCaptions(captions);
    }

    // Can be called again after construction to replace the stream, as the geometry tests do. It
    // has to come before buildTargetCaptions(), which takes its captions from the processor's
    // substream.
    void setCaptions(const QVector<SubPicture>& captions)
    {
        stream = new FakeStream(captions);
        // The shared pointer takes ownership of the new stream. The raw pointer kept in the
        // fixture only gives the tests access to the fake's captions, and must not be deleted.
        processor.substream = QSharedPointer<Substream>(stream);
    }

    // Flattens the target list into the same start, end, start, end layout as the source times, so
    // one QCOMPARE covers the number of captions as well as each time.
    Times targetTimes() const
    {
        Times times;
        for (const SubPicture* caption : processor.targetCaptions)
            times << caption->startTime << caption->endTime;
        return times;
    }

    // Declared before processor on purpose: members are destroyed in reverse order, so the buffer
    // outlives the processor whose console stream points to it.
    QString log;
    SubtitleProcessor processor;
    // Not owned, see setCaptions(). Tests change source captions through it between constructing
    // the fixture and building.
    FakeStream* stream = nullptr;
};

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to get its rows. Each test makes its own Fixture, so no processor state passes from one
// test or row to the next.
class TestProcessorTiming : public QObject
{
    Q_OBJECT

private slots:
    // Rates fall into two groups. At 23.976, 24, 25 and 29.97 fps a time goes to the nearest
    // frame; at 50, 59.94 and 23.975 fps it goes to the frame at or before it. The rows sit on
    // either side of the switching points, so a change in rounding by one tick shows up.
    void snapToFrameGrid_data()
    {
        QTest::addColumn<qint64>("pts");
        QTest::addColumn<double>("fps");
        QTest::addColumn<qint64>("expected");

        QTest::newRow("25: just below half a frame") << qint64(1799) << 25.0 << qint64(0);
        QTest::newRow("25: half a frame rounds up") << qint64(1800) << 25.0 << qint64(3600);
        QTest::newRow("25: -1 is 0") << qint64(-1) << 25.0 << qint64(0);
        // 2^33 is 8589934592, or 2386092.94 frames of 3600 ticks, which rounds to 2386093 frames.
        // The value does not fit in 32 bits, so the calculation has to stay in 64 bits throughout.
        QTest::newRow("25: 33-bit time") << (qint64(1) << 33) << 25.0 << qint64(8589934800);
        // A frame lasts 3003 ticks here and half of it is 1501.5, so 1501 still belongs to frame 0
        // and 1502 to frame 1.
        QTest::newRow("29.97: 1501") << qint64(1501) << 30000.0 / 1001.0 << qint64(0);
        QTest::newRow("29.97: 1502") << qint64(1502) << 30000.0 / 1001.0 << qint64(3003);
        QTest::newRow("23.976: 1876") << qint64(1876) << 24000.0 / 1001.0 << qint64(0);
        // A frame lasts 3753.75 ticks and half of it is 1876.875, so 1877 goes to frame 1. Its
        // start is cut to 3753, not rounded to 3754.
        QTest::newRow("23.976: 1877") << qint64(1877) << 24000.0 / 1001.0 << qint64(3753);
        // 24 frames of 3753.75 ticks are exactly 90090, so the fractions must not add up to an
        // error over several frames.
        QTest::newRow("23.976: 24 frames") << qint64(90090) << 24000.0 / 1001.0 << qint64(90090);
        QTest::newRow("24: 1875") << qint64(1875) << 24.0 << qint64(3750);
        QTest::newRow("50 rounds down: 3599") << qint64(3599) << 50.0 << qint64(1800);
        // 3002 is just under two frames of 1501.5 ticks, so it falls back to frame 1. Unlike at
        // 23.976 fps, the fractional frame start is rounded up here, to 1502.
        QTest::newRow("59.94 rounds down: 3002") << qint64(3002) << 60000.0 / 1001.0 << qint64(1502);
        // A frame lasts about 3753.91 ticks. 3753 lies before the start of frame 1 and drops to 0,
        // while 3754 lies after it and stays, as the start itself rounds to 3754.
        QTest::newRow("23.975 rounds down: 3753") << qint64(3753) << 23.975 << qint64(0);
        QTest::newRow("23.975 rounds down: 3754") << qint64(3754) << 23.975 << qint64(3754);
        // Negative times (negative delays) keep whole frames.
        QTest::newRow("25: -200 ms") << qint64(-18000) << 25.0 << qint64(-18000);
        QTest::newRow("25: -1799") << qint64(-1799) << 25.0 << qint64(0);
        // -5399 is -1.4997 frames and the nearest whole frame is -1, hence -3600. Cutting off the
        // fraction after adding half a frame works the same way for -1799 above: it leaves 1 tick,
        // which is frame 0.
        QTest::newRow("25: -5399") << qint64(-5399) << 25.0 << qint64(-3600);
        QTest::newRow("23.976: -24 frames") << qint64(-90090) << 24000.0 / 1001.0 << qint64(-90090);
        QTest::newRow("50: -200 ms") << qint64(-18000) << 50.0 << qint64(-18000);
    }

    void snapToFrameGrid()
    {
        QFETCH(qint64, pts);
        QFETCH(double, fps);
        QFETCH(qint64, expected);
        QCOMPARE(SubtitleProcessor::snapToFrameGrid(pts, fps), expected);
    }

    // Frame-rate conversion, delay, grid and timing repairs of a whole list, in exact ticks.
    void buildTimes_data()
    {
        QTest::addColumn<bool>("convertFPS");
        QTest::addColumn<double>("fpsSrc");
        QTest::addColumn<double>("fpsTrg");
        QTest::addColumn<int>("delay");
        QTest::addColumn<int>("minTime");
        QTest::addColumn<bool>("fixShort");
        QTest::addColumn<Times>("source");
        QTest::addColumn<Times>("expected");
        QTest::addColumn<int>("warnings");

        const double ntscFilm = 24000.0 / 1001.0;
        const double ntsc = 30000.0 / 1001.0;
        QTest::newRow("unchanged") << false << ntscFilm << 25.0 << 0 << 45000 << false
                                   << Times{90000, 180000, 270000, 360000} << Times{90000, 180000, 270000, 360000}
                                   << 0;
        // 90090 x 23.976 / 25 is 86400. Both are 24 frames, at the source and at the target rate,
        // so the conversion keeps frame numbers and changes the time they stand for.
        QTest::newRow("23.976 to 25") << true << ntscFilm << 25.0 << 0 << 45000 << false << Times{90090, 180180}
                                      << Times{86400, 172800} << 0;
        QTest::newRow("25 to 23.976") << true << 25.0 << ntscFilm << 0 << 45000 << false << Times{86400, 172800}
                                      << Times{90090, 180180} << 0;
        QTest::newRow("25 to 29.97") << true << 25.0 << ntsc << 0 << 45000 << false << Times{90000, 180000}
                                     << Times{75075, 150150} << 0;
        // Without conversion the source rate has no effect, but the target grid still applies:
        // 90000 is 23.976 frames of 3753.75 ticks, and the nearest frame, 24, starts at 90090.
        QTest::newRow("conversion off keeps times on the 23.976 grid")
            << false << 25.0 << ntscFilm << 0 << 45000 << false << Times{90000, 180000} << Times{90090, 180180} << 0;
        QTest::newRow("24 grid") << false << ntscFilm << 24.0 << 0 << 45000 << false << Times{90000, 180000}
                                 << Times{90000, 180000} << 0;
        QTest::newRow("50 grid rounds down") << false << ntscFilm << 50.0 << 0 << 45000 << false
                                             << Times{90000, 181799} << Times{90000, 180000} << 0;
        // 90000 + 2000 is 25.56 frames and goes up to frame 26 at 93600. The next row adds 1000
        // instead, which is 25.28 frames and goes back to 90000, so a small delay can vanish
        // altogether.
        QTest::newRow("delay to the next frame") << false << ntscFilm << 25.0 << 2000 << 45000 << false
                                                 << Times{90000, 180000} << Times{93600, 183600} << 0;
        QTest::newRow("delay below half a frame") << false << ntscFilm << 25.0 << 1000 << 45000 << false
                                                  << Times{90000, 180000} << Times{90000, 180000} << 0;
        // The start would be -10000 and is raised, with the one warning. The end is not tied to
        // that repair: 180000 - 100000 is 80000, or 22.2 frames, and snaps to 79200.
        QTest::newRow("negative start raised to -1 and snapped")
            << false << ntscFilm << 25.0 << -100000 << 45000 << false << Times{90000, 180000} << Times{0, 79200} << 1;
        // An end of 0 counts as missing. The replacement is the start plus 450000 ticks, here
        // 540000, as long as the next caption does not start earlier; in the next row it does, at
        // 360000, and that start becomes the end.
        QTest::newRow("missing end: 5 s") << false << ntscFilm << 25.0 << 0 << 45000 << false
                                          << Times{90000, 0, 900000, 990000} << Times{90000, 540000, 900000, 990000}
                                          << 1;
        QTest::newRow("missing end: up to the next start")
            << false << ntscFilm << 25.0 << 0 << 45000 << false << Times{90000, 0, 360000, 450000}
            << Times{90000, 360000, 360000, 450000} << 1;
        QTest::newRow("missing end of the last caption") << false << ntscFilm << 25.0 << 0 << 45000 << false
                                                         << Times{90000, 0} << Times{90000, 540000} << 1;
        // An end at or before the start is treated like a missing one: 180000 + 450000 gives
        // 630000.
        QTest::newRow("reversed end") << false << ntscFilm << 25.0 << 0 << 45000 << false << Times{180000, 90000}
                                      << Times{180000, 630000} << 1;
        QTest::newRow("overlap") << false << ntscFilm << 25.0 << 0 << 45000 << false
                                 << Times{90000, 360000, 270000, 450000} << Times{90000, 270000, 270000, 450000} << 1;
        QTest::newRow("short, reported only") << false << ntscFilm << 25.0 << 0 << 45000 << false
                                              << Times{90000, 108000} << Times{90000, 108000} << 1;
        // 90000 plus the minimum of 45000 is 135000, which is 37.5 frames and snaps up to 38
        // frames, 136800. The grid may therefore make a caption slightly longer than the minimum.
        QTest::newRow("short, lengthened") << false << ntscFilm << 25.0 << 0 << 45000 << true
                                           << Times{90000, 108000} << Times{90000, 136800} << 1;
        // The next start outranks the minimum time: 136800 would overlap the second caption, so
        // the end stops at 118800 and the caption stays shorter than 500 ms.
        QTest::newRow("short, lengthened up to the next start")
            << false << ntscFilm << 25.0 << 0 << 45000 << true << Times{90000, 108000, 118800, 360000}
            << Times{90000, 118800, 118800, 360000} << 1;
        QTest::newRow("minimum time 0") << false << ntscFilm << 25.0 << 0 << 0 << true << Times{90000, 93600}
                                        << Times{90000, 93600} << 0;
        // Out of order: the next start lies before this start and must not become this caption's end.
        QTest::newRow("out of order") << false << ntscFilm << 25.0 << 0 << 45000 << false
                                      << Times{360000, 450000, 90000, 180000} << Times{360000, 450000, 450000, 900000}
                                      << 2;
        QTest::newRow("out of order, missing end")
            << false << ntscFilm << 25.0 << 0 << 45000 << false << Times{360000, 0, 90000, 180000}
            << Times{360000, 810000, 810000, 1260000} << 3;
        // A start later than the captions that follow (a damaged time stamp) moves no other caption:
        // the caption is put after the one before it, and gets an end before the next one.
        QTest::newRow("damaged start in the middle")
            << false << ntscFilm << 25.0 << 0 << 45000 << false
            << Times{90000, 180000, 17100000, 360000, 450000, 540000, 630000, 720000}
            << Times{90000, 180000, 180000, 360000, 450000, 540000, 630000, 720000} << 1;
        // Only the start at 450000 can be relied on as a limit, not the damaged 17100000. The
        // first two captions share the room from 90000 to 450000 and meet half way, at 270000.
        QTest::newRow("damaged start and end in the middle")
            << false << ntscFilm << 25.0 << 0 << 45000 << false
            << Times{90000, 0, 17100000, 17190000, 450000, 540000}
            << Times{90000, 270000, 270000, 450000, 450000, 540000} << 3;
        // There is no caption before it to start after, so the start is derived from its end:
        // 180000 - 45000 is 135000, which snaps to 136800. That leaves 43200 ticks, below the
        // minimum of 45000, which accounts for the second warning.
        QTest::newRow("damaged start of the first caption")
            << false << ntscFilm << 25.0 << 0 << 45000 << false
            << Times{17100000, 180000, 270000, 360000, 450000, 540000}
            << Times{136800, 180000, 270000, 360000, 450000, 540000} << 2;
        // The first caption is lengthened to 378000's replacement 405000, which snaps to 406800;
        // the next start of 90000 is no limit because it lies before this caption. The second
        // caption then starts there and gets 450000 ticks.
        QTest::newRow("out of order, short and lengthened")
            << false << ntscFilm << 25.0 << 0 << 45000 << true << Times{360000, 378000, 90000, 180000}
            << Times{360000, 406800, 406800, 856800} << 3;
    }

    // The processor's fields are all set after the fixture is made and before the single build.
    // The count of warnings is compared too, so a repair that gives the right times but reports
    // too much or too little fails as well.
    void buildTimes()
    {
        QFETCH(bool, convertFPS);
        QFETCH(double, fpsSrc);
        QFETCH(double, fpsTrg);
        QFETCH(int, delay);
        QFETCH(int, minTime);
        QFETCH(bool, fixShort);
        QFETCH(Times, source);
        QFETCH(Times, expected);
        QFETCH(int, warnings);

        Fixture f(source);
        f.processor.convertFPS = convertFPS;
        f.processor.fpsSrc = fpsSrc;
        f.processor.fpsTrg = fpsTrg;
        f.processor.delayPTS = delay;
        f.processor.minTimePTS = minTime;
        f.processor.fixShortFrames = fixShort;
        f.processor.buildTargetCaptions();
        QCOMPARE(f.targetTimes(), expected);
        QCOMPARE(f.processor.warnings, warnings);
        for (const SubPicture* caption : f.processor.targetCaptions)
            QVERIFY(caption->endTime >= caption->startTime);
        // The source records are left alone.
        for (int i = 0; i < f.stream->captions.size(); ++i)
            QCOMPARE(f.stream->captions[i].startTime, source[2 * i]);
    }

    // Fixes the exact text, number and order of the warnings. Frame numbers in them count from 1,
    // and limits are given in milliseconds.
    void repairMessages()
    {
        // The end of frame 2 is cut from 100000 to 90000, the start of frame 3. That leaves it no
        // duration, so the length check, which comes after the overlap check, reports it as well.
        Fixture overlap(Times{0, 0, 90000, 100000, 90000, 200000});
        overlap.processor.buildTargetCaptions();
        QCOMPARE(overlap.log, QStringLiteral("WARNING: missing end time of frame 1 -> fixed\n"
                                             "WARNING: end time of frame 2 > start time of next frame -> fixed\n"
                                             "WARNING: duration of frame 2 is shorter than 500ms\n"));

        Fixture outOfOrder(Times{360000, 450000, 90000, 180000});
        outOfOrder.processor.buildTargetCaptions();
        QCOMPARE(outOfOrder.log, QStringLiteral("WARNING: start time of frame 2 < end of last frame -> fixed\n"
                                                "WARNING: end time of frame 2 <= start time -> fixed\n"));

        // One message is enough for the late start: frame 2 moves behind frame 1 and its end of
        // 360000 is still valid, so no further repair follows.
        Fixture damaged(Times{90000, 180000, 17100000, 360000, 450000, 540000});
        damaged.processor.buildTargetCaptions();
        QCOMPARE(damaged.log,
                 QStringLiteral("WARNING: start time of frame 2 is later than the start of the next frame -> fixed\n"));

        // Both replaced ends lie far beyond the minimum of 4500 ticks, so lengthening is switched
        // on here but must not add a third message.
        Fixture missing(Times{90000, 0, 360000, 270000});
        missing.processor.minTimePTS = 4500;
        missing.processor.fixShortFrames = true;
        missing.processor.buildTargetCaptions();
        QCOMPARE(missing.log, QStringLiteral("WARNING: missing end time of frame 1 -> fixed\n"
                                             "WARNING: end time of frame 2 <= start time -> fixed\n"));

        // 1800 ticks are 20 ms, below the minimum of 4500 ticks or 50 ms. With lengthening on, the
        // text says "was shorter" and ends in "fixed", unlike the plain report for the overlap
        // above.
        Fixture shortOne(Times{90000, 91800});
        shortOne.processor.minTimePTS = 4500;
        shortOne.processor.fixShortFrames = true;
        shortOne.processor.buildTargetCaptions();
        QCOMPARE(shortOne.log, QStringLiteral("WARNING: duration of frame 1 was shorter than 50ms -> fixed\n"));
    }

    // On a grid that rounds down, a repaired end equal to the start can snap to the frame before it.
    void repairedEndNeverBeforeStart()
    {
        Fixture f;
        f.processor.fpsTrg = 23.975;
        // At 23.975 fps frame 6 starts at 22523.46 ticks and is stored as 22523. That is just
        // below the true start, so rounding down finds frame 5.
        const qint64 start = 22523; // a frame start of 23.975 fps that the grid puts one frame earlier
        QVERIFY(SubtitleProcessor::snapToFrameGrid(start, 23.975) < start);
        SubPicture caption = makeCaption(1920, 1080, 0, 0, 10, 10, start, 0);
        SubPicture next = makeCaption(1920, 1080, 0, 0, 10, 10, start, start + 90000);
        // The missing end is limited by the next start, which equals this start. Snapping it would
        // give a frame earlier, so the end has to be held at the start; a duration of zero is
        // accepted, a negative one is not.
        f.processor.validateCaptionTimes(0, &caption, &next, nullptr);
        QCOMPARE(caption.startTime, start);
        QCOMPARE(caption.endTime, start);
    }

    // With no caption there is no source size to take over, so the build must leave the chosen
    // resolution alone and give an empty list.
    void emptyStream()
    {
        Fixture f;
        f.processor.resolutionTrg = SubtitleProcessor::Resolution720p;
        f.processor.buildTargetCaptions();
        QVERIFY(f.processor.targetCaptions.isEmpty());
        QCOMPARE(f.processor.resolutionTrg, SubtitleProcessor::Resolution720p);
    }

    // The modes are plain numbers that forcedOverride() casts to ForceAllMode: 0 keeps the source
    // flag, 1 sets it, 2 clears it. If the enum is reordered, these rows have to follow.
    void forcedOverride_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("sourceForced");
        QTest::addColumn<bool>("expected");
        QTest::newRow("keep forced") << 0 << true << true;
        QTest::newRow("keep unforced") << 0 << false << false;
        QTest::newRow("set all") << 1 << false << true;
        QTest::newRow("clear all") << 2 << true << false;
    }

    void forcedOverride()
    {
        QFETCH(int, mode);
        QFETCH(bool, sourceForced);
        QFETCH(bool, expected);
        Fixture f(Times{90000, 180000});
        f.stream->captions[0].forced = sourceForced;
        f.processor.forceAll = SubtitleProcessor::ForceAllMode(mode);
        f.processor.buildTargetCaptions();
        QCOMPARE(f.processor.targetCaptions[0]->forced, expected);
    }

    // Screen, image size and position of a target caption from a 1920x1080 caption with an 800x100
    // image at (560, 900).
    void buildGeometry_data()
    {
        QTest::addColumn<bool>("convertResolution");
        QTest::addColumn<int>("resolution");
        QTest::addColumn<double>("freeScale");
        QTest::addColumn<QVector<int>>("source"); // x, y, width, height
        QTest::addColumn<QVector<int>>("expected"); // screen width, height, x, y, width, height

        QTest::newRow("kept") << false << 1 << 1.0 << QVector<int>{560, 900, 800, 100}
                              << QVector<int>{1920, 1080, 560, 900, 800, 100};
        // The factors are 720/1920 = 0.375 across and 576/1080 = 0.533 down. So 560 becomes 210,
        // 900 becomes 480, 800 becomes 300, and 53.33 is cut to 53. The two directions scale
        // independently.
        QTest::newRow("to PAL") << true << 1 << 1.0 << QVector<int>{560, 900, 800, 100}
                                << QVector<int>{720, 576, 210, 480, 300, 53};
        // The centre stays at (960, 950). The image grows to 1200x150, so its corner moves to 960
        // - 600 = 360 and 950 - 75 = 875.
        QTest::newRow("free scale around the centre") << false << 1 << 1.5 << QVector<int>{560, 900, 800, 100}
                                                      << QVector<int>{1920, 1080, 360, 875, 1200, 150};
        // 1200 x 2 would be 2400, so the width is held at 1920 and x becomes 0. The height is not
        // affected: it doubles to 200 around the centre at 950.
        QTest::newRow("wider than the screen") << false << 1 << 2.0 << QVector<int>{360, 900, 1200, 100}
                                               << QVector<int>{1920, 1080, 0, 850, 1920, 200};
        // The two directions are judged separately: the width still grows to 960, while the height
        // of 6 is left as it is, and so is y.
        QTest::newRow("below minDim keeps its size") << false << 1 << 1.2 << QVector<int>{560, 900, 800, 6}
                                                     << QVector<int>{1920, 1080, 480, 900, 960, 6};
        // Around the centre (1400, 1040) the corner would be (800, 980), and the image would reach
        // 2000 and 1100. It is moved, not cut: 1920 - 1200 is 720 and 1080 - 120 is 960.
        QTest::newRow("pushed back into the screen") << false << 1 << 1.5 << QVector<int>{1000, 1000, 800, 80}
                                                     << QVector<int>{1920, 1080, 720, 960, 1200, 120};
        // Positions and sizes at the int limits come out on the screen, without an int overflowing on the way.
        const int most = std::numeric_limits<int>::max();
        const int least = std::numeric_limits<int>::min();
        QTest::newRow("positions at the int limits") << true << 1 << 1.0 << QVector<int>{most, least, 800, 100}
                                                     << QVector<int>{720, 576, 420, 0, 300, 53};
        QTest::newRow("positions at the int limits, scaled") << false << 1 << 1.5 << QVector<int>{least, most, 800, 80}
                                                             << QVector<int>{1920, 1080, 0, 960, 1200, 120};
        QTest::newRow("width at the int limit") << false << 1 << 1.5 << QVector<int>{10, 20, most, 100}
                                                << QVector<int>{1920, 1080, 0, 0, 1920, 150};
    }

    void buildGeometry()
    {
        QFETCH(bool, convertResolution);
        QFETCH(int, resolution);
        QFETCH(double, freeScale);
        QFETCH(QVector<int>, source);
        QFETCH(QVector<int>, expected);

        Fixture f;
        f.setCaptions({makeCaption(1920, 1080, source[0], source[1], source[2], source[3], 90000, 180000)});
        f.processor.convertResolution = convertResolution;
        f.processor.resolutionTrg = SubtitleProcessor::Resolution(resolution);
        f.processor.applyFreeScale = freeScale != 1.0;
        f.processor.freeScaleX = freeScale;
        f.processor.freeScaleY = freeScale;
        f.processor.buildTargetCaptions();
        const SubPicture* t = f.processor.targetCaptions[0];
        QCOMPARE(QVector<int>({t->screenWidth, t->screenHeight, t->xOffset(), t->yOffset(), t->imageWidth(),
                               t->imageHeight()}),
                 expected);
        // Without conversion the build replaces the target resolution with the one that fits the
        // source, whatever the row asked for.
        if (!convertResolution)
            QCOMPARE(f.processor.resolutionTrg, SubtitleProcessor::Resolution1080p);
    }

    // Excluded captions stay in the target list with their flag set, and the composition number
    // and erase patches are copied along.
    void buildKeepsFlagsOfTheCopy()
    {
        Fixture f(Times{90000, 180000});
        f.stream->captions[0].excluded = true;
        f.stream->captions[0].compositionNumber = 7;
        f.stream->captions[0].erasePatches.append(ErasePatch(1, 2, 3, 4));
        f.processor.buildTargetCaptions();
        const SubPicture* t = f.processor.targetCaptions[0];
        QVERIFY(t->excluded);
        QCOMPARE(t->compositionNumber, 7);
        QCOMPARE(t->erasePatches.size(), 1);
        QCOMPARE(t->erasePatches[0].height, 4);
        // A second build replaces (and frees) the first list.
        f.processor.buildTargetCaptions();
        QCOMPARE(f.processor.targetCaptions.size(), 1);
    }

    void rebuildKeepsForcedFlags()
    {
        Fixture f(Times{90000, 180000, 270000, 360000});
        f.processor.forceAll = SubtitleProcessor::ForceSet;
        f.processor.buildTargetCaptions();
        // With ForceKeep, the rebuild has to carry over the flags that the first build set.
        // ForceClear further down still overrides them.
        f.processor.forceAll = SubtitleProcessor::ForceKeep;
        f.processor.rebuildTargetCaptions(f.processor.resolutionTrg, 25.0, 0, false, 1.0, 1.0);
        QVERIFY(f.processor.targetCaptions[0]->forced);
        QVERIFY(f.processor.targetCaptions[1]->forced);
        f.processor.forceAll = SubtitleProcessor::ForceClear;
        f.processor.rebuildTargetCaptions(f.processor.resolutionTrg, 25.0, 0, false, 1.0, 1.0);
        QVERIFY(!f.processor.targetCaptions[0]->forced);
    }

    // The columns starting with "old" describe the settings the present times were made with, the
    // others those to change to. The rebuild has no source times to hand in these rows' terms: it
    // takes the old delay off, scales, adds the new delay and snaps.
    void rebuildTimes_data()
    {
        QTest::addColumn<bool>("oldConvert");
        QTest::addColumn<double>("oldFps");
        QTest::addColumn<int>("oldDelay");
        QTest::addColumn<bool>("convertFPS");
        QTest::addColumn<double>("fpsSrc");
        QTest::addColumn<double>("fpsTrg");
        QTest::addColumn<int>("delay");
        QTest::addColumn<Times>("present");
        QTest::addColumn<Times>("expected");

        const double ntscFilm = 24000.0 / 1001.0;
        QTest::newRow("delay changed") << false << 25.0 << 3600 << false << ntscFilm << 25.0 << 7200
                                       << Times{93600, 183600} << Times{97200, 187200};
        QTest::newRow("conversion switched on") << false << 25.0 << 0 << true << ntscFilm << 25.0 << 0
                                                << Times{90090, 180180} << Times{86400, 172800};
        // Scaling back gives 86400 x 25 / 23.976 = 90090, but the grid remains that of 25 fps, so
        // the result is 90000.
        QTest::newRow("conversion switched off") << true << 25.0 << 0 << false << ntscFilm << 25.0 << 0
                                                 << Times{86400, 172800} << Times{90000, 180000};
        QTest::newRow("target rate changed") << true << 25.0 << 0 << true << 25.0 << ntscFilm << 0
                                             << Times{86400, 172800} << Times{90090, 180180};
        // The old delay comes off after scaling: 180090 x 23.976/25 + 0.5 - 90000 = 82714 (before
        // scaling it would give 86400).
        QTest::newRow("rate and delay changed") << true << ntscFilm << 90000 << true << ntscFilm << 25.0 << 0
                                                << Times{180090, 270180} << Times{82800, 169200};
    }

    void rebuildTimes()
    {
        QFETCH(bool, oldConvert);
        QFETCH(double, oldFps);
        QFETCH(int, oldDelay);
        QFETCH(bool, convertFPS);
        QFETCH(double, fpsSrc);
        QFETCH(double, fpsTrg);
        QFETCH(int, delay);
        QFETCH(Times, present);
        QFETCH(Times, expected);

        Fixture f(present);
        f.processor.buildTargetCaptions(); // the present list equals the source times
        QCOMPARE(f.targetTimes().size(), present.size());
        // The build may have snapped or repaired the times, so they are overwritten to make the
        // rebuild start from exactly these ticks. 90090, for example, is not a whole frame at 25
        // fps. The size check before this keeps the indices in range.
        for (int i = 0; i < f.processor.targetCaptions.size(); ++i) {
            f.processor.targetCaptions[i]->startTime = present[2 * i];
            f.processor.targetCaptions[i]->endTime = present[2 * i + 1];
        }
        f.processor.convertFPS = convertFPS;
        f.processor.fpsSrc = fpsSrc;
        f.processor.fpsTrg = fpsTrg;
        f.processor.delayPTS = delay;
        // The new settings are read from the processor's fields and the old ones come in as
        // arguments: resolution, target rate, delay, conversion flag and the two free scale
        // factors.
        f.processor.rebuildTargetCaptions(f.processor.resolutionTrg, oldFps, oldDelay, oldConvert, 1.0, 1.0);
        QCOMPARE(f.targetTimes(), expected);
    }

    void rebuildResolutionAndPatches()
    {
        Fixture f;
        f.setCaptions({makeCaption(1920, 1080, 560, 900, 800, 100, 90000, 180000)});
        f.processor.convertResolution = true;
        f.processor.resolutionTrg = SubtitleProcessor::ResolutionPAL;
        f.processor.buildTargetCaptions();
        SubPicture* t = f.processor.targetCaptions[0];
        // Patches and the excluded flag are added to the target caption itself, so they exist only
        // in the list the rebuild replaces. They are lost if it does not carry them over.
        t->erasePatches.append(ErasePatch(10, 12, 30, 24));
        t->excluded = true;

        f.processor.resolutionTrg = SubtitleProcessor::ResolutionNTSC;
        f.processor.rebuildTargetCaptions(SubtitleProcessor::ResolutionPAL, 25.0, 0, false, 1.0, 1.0);
        // The rebuild makes new captions, so the pointer has to be fetched again. The position
        // comes out as from a direct conversion: 900 x 480/1080 is 400 and 44.44 is cut to 44.
        t = f.processor.targetCaptions[0];
        QCOMPARE(QVector<int>({t->screenWidth, t->screenHeight, t->xOffset(), t->yOffset(), t->imageWidth(),
                               t->imageHeight()}),
                 QVector<int>({720, 480, 210, 400, 300, 44}));
        QVERIFY(t->excluded);
        QCOMPARE(t->erasePatches.size(), 1);
        const ErasePatch patch = t->erasePatches[0];
        // Patches are scaled from the old target screen to the new one. PAL and NTSC are both 720
        // wide, so x and width stay, while 12 and 24 shrink by 480/576 to 10 and 20.
        QCOMPARE(QVector<int>({patch.x, patch.y, patch.width, patch.height}), QVector<int>({10, 10, 30, 20}));
    }

    void rebuildFreeScale()
    {
        Fixture f;
        f.setCaptions({makeCaption(1920, 1080, 560, 900, 800, 100, 90000, 180000)});
        f.processor.buildTargetCaptions();
        f.processor.targetCaptions[0]->erasePatches.append(ErasePatch(100, 10, 200, 20));
        f.processor.applyFreeScale = true;
        f.processor.freeScaleX = 1.5;
        f.processor.freeScaleY = 1.5;
        f.processor.rebuildTargetCaptions(f.processor.resolutionTrg, 25.0, 0, false, 1.0, 1.0);
        SubPicture* t = f.processor.targetCaptions[0];
        QCOMPARE(QVector<int>({t->xOffset(), t->yOffset(), t->imageWidth(), t->imageHeight()}),
                 QVector<int>({360, 875, 1200, 150}));
        ErasePatch patch = t->erasePatches[0];
        QCOMPARE(QVector<int>({patch.x, patch.y, patch.width, patch.height}), QVector<int>({150, 15, 300, 30}));

        // Wider than the screen: clamped, and the patches follow the free scale that fits.
        f.processor.freeScaleX = 3.0;
        // The old factors are now 1.5, as the patches already carry that scale. The 800 wide image
        // can grow by at most 1920/800 = 2.4, so 2.4 and not 3.0 applies to the patches.
        f.processor.rebuildTargetCaptions(f.processor.resolutionTrg, 25.0, 0, false, 1.5, 1.5);
        t = f.processor.targetCaptions[0];
        QCOMPARE(t->imageWidth(), 1920);
        QCOMPARE(t->xOffset(), 0);
        patch = t->erasePatches[0];
        QCOMPARE(patch.x, 240); // 150 x 2.4 / 1.5
        QCOMPARE(patch.width, 480);
    }

    // Names, an ending such as p or i and surrounding blanks are accepted, and text that is no
    // rate gives -1. A number very close to a standard rate becomes that rate exactly: 25.0009 is
    // 0.0009 away and snaps, while 23.975 is about 0.00102 from 24000/1001 and keeps its value.
    void parseFps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("PAL with blanks") << " PAL " << 25.0;
        QTest::newRow("25p") << "25p" << 25.0;
        QTest::newRow("ntsc") << "NTSC" << 30000.0 / 1001.0;
        QTest::newRow("29.970") << "29.970" << 30000.0 / 1001.0;
        QTest::newRow("24p") << "24p" << 24000.0 / 1001.0;
        QTest::newRow("23.975") << "23.975" << 23.975;
        QTest::newRow("24") << "24" << 24.0;
        QTest::newRow("50i") << "50i" << 50.0;
        QTest::newRow("59.94") << "59.94" << 60000.0 / 1001.0;
        QTest::newRow("23.9761 snaps") << "23.9761" << 24000.0 / 1001.0;
        QTest::newRow("59.9401 snaps") << "59.9401" << 60000.0 / 1001.0;
        QTest::newRow("25.0009 snaps") << "25.0009" << 25.0;
        QTest::newRow("30 is not snapped") << "30" << 30.0;
        QTest::newRow("not a number") << "fast" << -1.0;
        QTest::newRow("empty") << "" << -1.0;
    }

    void parseFps()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        QCOMPARE(SubtitleProcessor::parseFps(text), expected);
    }

    // A size maps to the first resolution that is large enough in both directions, so one extra
    // line or column moves it up a step, and anything too large ends at 1080p. Names are case
    // sensitive, and an unknown name or enum value also falls back to 1080p.
    void resolutions()
    {
        using P = SubtitleProcessor;
        QCOMPARE(P::resolutionForSize(720, 480), P::ResolutionNTSC);
        QCOMPARE(P::resolutionForSize(720, 481), P::ResolutionPAL);
        QCOMPARE(P::resolutionForSize(1280, 720), P::Resolution720p);
        QCOMPARE(P::resolutionForSize(1281, 720), P::Resolution1440x1080);
        QCOMPARE(P::resolutionForSize(1921, 1080), P::Resolution1080p);
        QCOMPARE(P::resolutionFromName(QStringLiteral("480i")), P::ResolutionNTSC);
        QCOMPARE(P::resolutionFromName(QStringLiteral("576i")), P::ResolutionPAL);
        QCOMPARE(P::resolutionFromName(QStringLiteral("720p")), P::Resolution720p);
        QCOMPARE(P::resolutionFromName(QStringLiteral("1440x1080")), P::Resolution1440x1080);
        QCOMPARE(P::resolutionFromName(QStringLiteral("576I")), P::Resolution1080p);
        QCOMPARE(P::resolutionSize(P::Resolution720p), QVector<int>({1280, 720}));
        QCOMPARE(P::resolutionSize(P::Resolution(9)), QVector<int>({1920, 1080}));
        QCOMPARE(P::resolutionDimensions(P::Resolution1080p), QVector<int>({1920, 1080}));
        QCOMPARE(P::defaultFpsForResolution(P::ResolutionNTSC), 30000.0 / 1001.0);
        QCOMPARE(P::defaultFpsForResolution(P::ResolutionPAL), 25.0);
        QCOMPARE(P::defaultFpsForResolution(P::Resolution720p), 24000.0 / 1001.0);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output has to be
// included after the class, because Q_OBJECT is used in a source file here.
QTEST_GUILESS_MAIN(TestProcessorTiming)
#include "test_processor_timing.moc"
