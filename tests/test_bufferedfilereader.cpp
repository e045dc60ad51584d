#include "core/bufferedfilereader.h"
#include "tests/support/support.h"

#include <QTemporaryDir>
#include <QtTest>

class TestBufferedFileReader : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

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
        QCOMPARE(reader.readByte(1), 0);
        QCOMPARE(reader.readByte(0), 0x7f);
    }

    void wordsAndBlocks()
    {
        BufferedFileReader reader(writeFile("words", QByteArray("\x80\x00\x00\x01\x01\x00\x00\x80\xaa\xbb", 10)));
        QCOMPARE(reader.readDWord(0), -2147483647);
        QCOMPARE(reader.readDWordLE(4), -2147483647);
        QCOMPARE(reader.readWord(8), 0xaabb);
        QCOMPARE(reader.readDWord(8), int(0xaabb0000));
        QCOMPARE(reader.readDWord(0), -2147483647);

        QVector<uchar> block(6, 0x55);
        reader.readBlock(7, block, 5);
        QCOMPARE(block, QVector<uchar>({0x80, 0xaa, 0xbb, 0, 0, 0x55}));
        reader.readBlock(0, block, 0);
        QCOMPARE(block[0], uchar(0x80));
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
        QCOMPARE(reader.readDWord(8), int(0x38390000));
        QVERIFY(QFile::resize(path, 4));
        QCOMPARE(thrownMessage([&] { reader.readByte(0); }),
                 QString("IO error at offset +0 of file: '%1'").arg(path));
        QCOMPARE(thrownMessage([&] { reader.readByte(9); }),
                 QString("IO error at offset +9 of file: '%1'").arg(path));
    }

    // A file too large for the in-memory window (a sparse file: it takes no disk space) is refused
    // with a message, not a crash.
    void fileTooLargeForMemory()
    {
        const QString path = writeFile("huge", QByteArray());
        QVERIFY(QFile::resize(path, qint64(3) << 30));
        QCOMPARE(thrownMessage([&] { BufferedFileReader reader(path); }),
                 QString("File: '%1' is too large to be read into memory.").arg(path));
        QFile::remove(path);
    }

    void offsetsBeyond32Bits()
    {
        const QString path = writeFile("small", "xy");
        BufferedFileReader reader(path);
        const qint64 offset = (qint64(1) << 32) + 1;
        QCOMPARE(thrownMessage([&] { reader.readByte(offset); }),
                 QString("Offset %1 out of bounds for file: '%2'").arg(offset).arg(path));
        QCOMPARE(reader.readByte(1), int('y'));
    }
};

QTEST_APPLESS_MAIN(TestBufferedFileReader)
#include "test_bufferedfilereader.moc"
