/*
 * Checks conversions between time text and 64-bit ticks, where 90 ticks make one millisecond, in
 * both directions and with malformed input. Qt Test runs each slot once per row of the matching
 * _data slot, so QFETCH names and types must agree with the columns. Calls carry a leading ::
 * because the slots share names with the free functions and would otherwise call themselves.
 */
#include "core/timeutil.h"

#include <QtTest>

class TestTimeUtil : public QObject
{
    Q_OBJECT

private slots:
    void parseTimestamp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("ticks");
        QTest::addColumn<bool>("ok");
        QTest::newRow("dot") << "01:02:03.004" << qint64(335070360) << true;
        QTest::newRow("colon") << "01:02:03:400" << qint64(335106000) << true;
        // Digits after the last separator count as whole milliseconds, so .5 is 5 ms: 1005 ms * 90
        // = 90450 ticks.
        QTest::newRow("milliseconds, not a fraction") << "0:00:01.5" << qint64(90450) << true;
        QTest::newRow("negative zero") << "-0:00:00.000" << qint64(0) << true;
        QTest::newRow("negative") << "-0:00:01.000" << qint64(-90000) << true;
        // Failure yields -1, which no valid text can produce because parsed results are multiples
        // of 90.
        QTest::newRow("empty") << "" << qint64(-1) << false;
        QTest::newRow("three groups") << "01:02:03" << qint64(-1) << false;
        QTest::newRow("trailing blank") << "01:02:03.004 " << qint64(-1) << false;
        QTest::newRow("group beyond int") << "99999999999:00:00.000" << qint64(-1) << false;
        // The cast comes first so that the product, 324000000000000, is computed in 64 bits.
        QTest::newRow("hours in 64 bits") << "1000000:00:00.000" << qint64(1000000) * 3600 * 90000 << true;
    }
    void parseTimestamp()
    {
        QFETCH(QString, text);
        QFETCH(qint64, ticks);
        QFETCH(bool, ok);
        // Starts as the opposite of the expected flag, so a parser that never writes it fails the
        // row.
        bool parsed = !ok;
        QCOMPARE(::parseTimestamp(text, &parsed), ticks);
        QCOMPARE(parsed, ok);
    }

    void parseFrameTimecode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("fps");
        QTest::addColumn<qint64>("ticks");
        // 12 frames at 25 fps last 480 ms, so 1480 * 90 = 133200.
        QTest::newRow("1480 ms") << "00:00:01:12" << 25.0 << qint64(133200);
        QTest::newRow("hours") << "01:02:03:24" << 25.0 << qint64(335156400);
        QTest::newRow("frame at fps adds a second") << "00:00:00:25" << 25.0 << qint64(90000);
        // One frame lasts about 41.7 ms and is rounded to 42 ms before scaling to ticks.
        QTest::newRow("23.976") << "00:00:00:01" << 24000.0 / 1001 << qint64(42 * 90);
        QTest::newRow("sign is no match") << "-00:00:01:00" << 25.0 << qint64(-1);
        QTest::newRow("fps zero") << "00:00:01:12" << 0.0 << qint64(-1);
        QTest::newRow("fps negative") << "00:00:01:12" << -25.0 << qint64(-1);
        QTest::newRow("group beyond int") << "00:00:01:99999999999" << 25.0 << qint64(-1);
    }
    void parseFrameTimecode()
    {
        QFETCH(QString, text);
        QFETCH(double, fps);
        QFETCH(qint64, ticks);
        QCOMPARE(::parseFrameTimecode(text, fps), ticks);
    }

    void formatTimestamp_data()
    {
        QTest::addColumn<qint64>("ticks");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("idx");
        // Ticks round to the nearest millisecond: 44 gives 0 and 45, exactly half, gives 1.
        QTest::newRow("44 ticks") << qint64(44) << "00:00:00.000" << "00:00:00:000";
        QTest::newRow("45 ticks") << qint64(45) << "00:00:00.001" << "00:00:00:001";
        // The sign comes from the ticks, not from the rounded value, so it survives a result of
        // zero.
        QTest::newRow("-44 ticks keeps the sign") << qint64(-44) << "-00:00:00.000" << "-00:00:00:000";
        QTest::newRow("-90 ticks") << qint64(-90) << "-00:00:00.001" << "-00:00:00:001";
        QTest::newRow("100 hours") << qint64(100) * 3600 * 90000 << "100:00:00.000" << "100:00:00:000";
        QTest::newRow("hms") << qint64(335070360) << "01:02:03.004" << "01:02:03:004";
    }
    void formatTimestamp()
    {
        QFETCH(qint64, ticks);
        QFETCH(QString, display);
        QFETCH(QString, idx);
        QCOMPARE(::formatTimestamp(ticks), display);
        QCOMPARE(::formatIdxTimestamp(ticks), idx);
    }

    void formatXmlTimecode_data()
    {
        QTest::addColumn<qint64>("ticks");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QString>("text");
        QTest::newRow("1480 ms") << qint64(133200) << 25.0 << "00:00:01:12";
        // 88200 ticks are 980 ms, or 24.5 frames, which rounds to 25 and must become the next
        // second rather than frame 25.
        QTest::newRow("last half frame carries") << qint64(88200) << 25.0 << "00:00:01:00";
        QTest::newRow("carry into minutes and hours") << qint64((3599 * 1000 + 990) * 90) << 25.0
                                                      << "01:00:00:00";
        // 999 ms is about 23.95 frames; the carry happens at 24, the rate rounded up, while the
        // next row's 23.5 or so stays at 23.
        QTest::newRow("23.976 last frame") << qint64(999 * 90) << 24000.0 / 1001 << "00:00:01:00";
        QTest::newRow("23.976 frame 23") << qint64(980 * 90) << 24000.0 / 1001 << "00:00:00:23";
        QTest::newRow("59.94") << qint64(500 * 90) << 60000.0 / 1001 << "00:00:00:30";
        QTest::newRow("fps zero") << qint64(90000) << 0.0 << QString();
    }
    void formatXmlTimecode()
    {
        QFETCH(qint64, ticks);
        QFETCH(double, fps);
        QFETCH(QString, text);
        QCOMPARE(::formatXmlTimecode(ticks, fps), text);
    }

    void xmlRoundTripAtCommonRates()
    {
        for (double fps : {24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001, 50.0, 60000.0 / 1001}) {
            for (int frame = 0; frame < 60; ++frame) {
                // int(fps) truncates, so 23.976 gives frames 0 to 22. The frame number stays below
                // the rate, since a carried frame would come back as different text.
                const QString text = QString("00:00:05:%1").arg(frame % int(fps), 2, 10, QChar('0'));
                const qint64 ticks = ::parseFrameTimecode(text, fps);
                QCOMPARE(::formatXmlTimecode(ticks, fps), text);
            }
        }
    }

    void splitMilliseconds()
    {
        QCOMPARE(::splitMilliseconds(3723004), QVector<int>({1, 2, 3, 4}));
    }
};

QTEST_APPLESS_MAIN(TestTimeUtil)
#include "test_timeutil.moc"
