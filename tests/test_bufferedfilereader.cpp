/*
 * Checks a random-access file reader by comparing what it returns with bytes each test has just
 * written. Every test writes its file through one helper into a temporary folder the tests share,
 * then opens a reader of its own on it. The expectations fix one contract: words are big-endian
 * unless asked otherwise, bytes missing at the end read as zero, and an offset below zero or
 * beyond the length throws. Failures are compared by their exact message.
 */
#include "core/bufferedfilereader.h"
#include "tests/support/support.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

class TestBufferedFileReader : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Returns the full path, ready for the reader's constructor. The folder is shared, so each
    // test uses a file name of its own; the rows of outOfBounds reuse "three", which is simply
    // replaced.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        return writeBinaryFile(dir.filePath(name), bytes);
    }

private slots:
    void oneByteFile()
    {
        BufferedFileReader reader(writeFile("one", QByteArray("\x7f", 1)));
        QCOMPARE(reader.length(), qint64(1));
        QCOMPARE(reader.readByte(0), 0x7f);
        QCOMPARE(reader.readWord(0), 0x7f00);
        // An offset equal to the length is still allowed and gives 0; only the one after it is
        // refused.
        QCOMPARE(reader.readByte(1), 0);
        QCOMPARE(reader.readByte(0), 0x7f);
    }

    void wordsAndBlocks()
    {
        // The explicit length is needed because the data holds zero bytes, where a plain C string
        // would end.
        BufferedFileReader reader(writeFile("words", QByteArray("\x80\x00\x00\x01\x01\x00\x00\x80\xaa\xbb", 10)));
        // 0x80000001 as a signed 32-bit value; the bytes 01 00 00 80 at offset 4 give the same
        // number read little-endian.
        QCOMPARE(reader.readDWord(0), -2147483647);
        QCOMPARE(reader.readDWordLE(4), -2147483647);
        QCOMPARE(reader.readWord(8), 0xaabb);
        QCOMPARE(reader.readDWord(8), int(0xaabb0000));
        QCOMPARE(reader.readDWord(0), -2147483647);

        QVector<uchar> block(6, 0x55);
        // Three bytes are left from offset 7, so two zeros fill up the five asked for, and the
        // sixth element keeps its 0x55.
        reader.readBlock(7, block, 5);
        QCOMPARE(block, QVector<uchar>({0x80, 0xaa, 0xbb, 0, 0, 0x55}));
        reader.readBlock(0, block, 0);
        QCOMPARE(block[0], uchar(0x80));
    }

    // A search's window holds far more than the usual one; every read through it, and the usual
    // window after it, gives the file's bytes, up to its end.
    void heldWindowReadsTheFile()
    {
        QByteArray bytes(100000, '\0');
        // The second term makes stretches 256 bytes apart differ: offset 0 holds 0, offset 256
        // holds 1. A read from the wrong place therefore shows.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + i / 256);
        BufferedFileReader reader(writeFile("held", bytes));
        const auto byte = [&](qint64 offset) { return int(uchar(bytes[int(offset)])); };
        for (const qint64 at : {qint64(10), qint64(50000), qint64(99990)}) {
            reader.hold(at, 20000, 30000);
            // Offsets on both sides of 4096 bytes into the window, and the last ones before 20000
            // and 50000. From 99990 only the first lies inside the file.
            for (const qint64 offset : {at, at + 4095, at + 4096, at + 19999, at + 49999}) {
                if (offset < bytes.size())
                    QCOMPARE(reader.readByte(offset), byte(offset));
            }
            QCOMPARE(reader.readByte(bytes.size()), 0);
        }
        QCOMPARE(reader.readWord(3), byte(3) << 8 | byte(4));
        QCOMPARE(reader.readByte(99999), byte(99999));
    }

    void outOfBounds_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::newRow("past the end") << qint64(4);
        QTest::newRow("negative") << qint64(-1);
        QTest::newRow("far negative") << qint64(-5000000000LL);
    }
    void outOfBounds()
    {
        QFETCH(qint64, offset);
        const QString path = writeFile("three", "abc");
        BufferedFileReader reader(path);
        // The length is 3, so 4 is the first offset refused.
        QCOMPARE(thrownMessage([&] { reader.readByte(offset); }),
                 QString("Offset %1 out of bounds for file: '%2'").arg(offset).arg(path));
        QCOMPARE(thrownMessage([&] { reader.readDWord(offset); }),
                 QString("Offset %1 out of bounds for file: '%2'").arg(offset).arg(path));
        // Still usable after the failure.
        QCOMPARE(reader.readByte(2), int('c'));
        QCOMPARE(reader.readByte(3), 0);
    }

    void unreadableFile()
    {
        const QString path = dir.filePath("missing");
        QCOMPARE(thrownMessage([&] { BufferedFileReader reader(path); }),
                 QString("File: '%1' can not be opened for reading.").arg(path));
    }

    // A file that shrinks while it is read: the failed refill leaves no window behind, so no later
    // read answers from stale data.
    void ioErrorLeavesNoStaleWindow()
    {
        const QString path = writeFile("shrinking", "0123456789");
        BufferedFileReader reader(path);
        // Reads at the end first, so that the later read of byte 0 needs a refill.
        QCOMPARE(reader.readDWord(8), int(0x38390000));
        QVERIFY(QFile::resize(path, 4));
        QCOMPARE(thrownMessage([&] { reader.readByte(0); }),
                 QString("IO error at offset +0 of file: '%1'").arg(path));
        // This byte was served before the file shrank, so a window left behind would still answer
        // '9'. The error is not "out of bounds" because the reader still goes by the length of 10.
        QCOMPARE(thrownMessage([&] { reader.readByte(9); }),
                 QString("IO error at offset +9 of file: '%1'").arg(path));
    }

    // A file too large for the in-memory window (a sparse file: it takes no disk space) is refused
    // with a message, not a crash.
    void fileTooLargeForMemory()
    {
        const QString path = writeFile("huge", QByteArray());
        // The cast comes before the shift because 3 << 30 does not fit a 32-bit int.
        QVERIFY(QFile::resize(path, qint64(3) << 30));
        QCOMPARE(thrownMessage([&] { BufferedFileReader reader(path); }),
                 QString("File: '%1' is too large to be read into memory.").arg(path));
        QFile::remove(path);
    }

    // A file many windows long: reads anywhere, in any order, and across the window's edges give
    // the file's bytes, also blocks read by several threads at once.
    void largeFileFromSeveralThreads()
    {
        QByteArray bytes(300000, 0);
        for (int i = 0; i < bytes.size(); ++i) {
            bytes[i] = char(i * 7 + i / 251);
        }
        const QString path = writeFile("large", bytes);
        BufferedFileReader reader(path);
        const auto byteAt = [&](qint64 offset) { return int(uchar(bytes[int(offset)])); };
        // The word at 4095 straddles offset 4096, and the one at 299998 is the file's last two
        // bytes.
        for (qint64 offset : {qint64(0), qint64(4095), qint64(4094), qint64(123457), qint64(8190), qint64(299998),
                              qint64(5), qint64(200000)}) {
            QCOMPARE(reader.readByte(offset), byteAt(offset));
            QCOMPARE(reader.readWord(offset), byteAt(offset) << 8 | byteAt(offset + 1));
        }
        QCOMPARE(reader.readDWord(299998), byteAt(299998) << 24 | byteAt(299999) << 16);

        // Sized before any thread starts, so the elements stay in place while each thread assigns
        // only its own.
        QVector<QVector<uchar>> blocks(8);
        QVector<QThread*> threads;
        for (int t = 0; t < blocks.size(); ++t) {
            // t is captured by value since the loop changes it while the threads run.
            threads << QThread::create([&, t] {
                QVector<uchar> block(70000);
                for (int round = 0; round < 20; ++round) {
                    // Blocks of 70000 bytes starting 29000 apart overlap, so several threads want
                    // the same bytes at once.
                    reader.readBlock(t * 29000 + round, block, block.size());
                }
                blocks[t] = block;
            });
            threads.last()->start();
        }
        for (QThread* thread : threads) {
            thread->wait();
            delete thread;
        }
        for (int t = 0; t < blocks.size(); ++t) {
            // The last round, 19, is the one whose block was kept.
            const qint64 start = t * 29000 + 19;
            for (int k : {0, 4096, 69999}) {
                QCOMPARE(int(blocks[t][k]), start + k < bytes.size() ? byteAt(start + k) : 0);
            }
        }
    }

    void offsetsBeyond32Bits()
    {
        const QString path = writeFile("small", "xy");
        BufferedFileReader reader(path);
        // Cut to 32 bits this would be 1, a valid offset, and the read would return 'y' instead of
        // throwing.
        const qint64 offset = (qint64(1) << 32) + 1;
        QCOMPARE(thrownMessage([&] { reader.readByte(offset); }),
                 QString("Offset %1 out of bounds for file: '%2'").arg(offset).arg(path));
        QCOMPARE(reader.readByte(1), int('y'));
    }
};

QTEST_APPLESS_MAIN(TestBufferedFileReader)
#include "test_bufferedfilereader.moc"
