/*
 * Checks how palette files are written and read back, using small files in one temporary folder
 * shared by the test slots. One slot writes the default colours, inspects the text and reads it
 * again; others feed hand-made content to the reader or provoke write errors. A malformed value
 * and an absent key have different results: the first is reported as not read, the second as read
 * and black.
 */
#include "dialogs/palettefile.h"

#include "core/constants.h"

#include <QtTest>

class TestPaletteFile : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

    // Returns the path of a new file holding the content, or an empty string if it cannot be
    // opened. The QFile closes at the end of the scope, so the data is flushed before the caller
    // reads it.
    QString fileWith(const QByteArray& content)
    {
        // Keeps counting across slots and data rows, because the folder lives as long as the test
        // object and a repeated name would overwrite an earlier file.
        static int serial = 0;
        const QString name = folder.filePath(QStringLiteral("palette%1.ini").arg(serial++));
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(content);
        return name;
    }

private slots:
    void writtenFileHasTheFormAndReadsBack()
    {
        QVector<QRgb> colors;
        for (int i = 0; i < PaletteFile::entryCount; ++i)
            colors.append(qRgb(defaultPaletteRed[i], defaultPaletteGreen[i], defaultPaletteBlue[i]));
        const QString name = folder.filePath(QStringLiteral("written.ini"));
        PaletteFile::write(name, colors);

        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 18);  // header, sixteen entries, nothing after the last line end
        QCOMPARE(lines[0], QStringLiteral("#COL - created by Tindrel++ 1.0.2a"));
        // Entries run from the highest index down, so entry n is at lines[16 - n]: Color_4 at 12
        // and Color_0 at 16.
        QVERIFY(lines[1].startsWith(QStringLiteral("Color_15=")));
        QCOMPARE(lines[12], QStringLiteral("Color_4=51,51,250"));
        QVERIFY(lines[16].startsWith(QStringLiteral("Color_0=")));
        QVERIFY(lines[17].isEmpty());

        QVERIFY(PaletteFile::hasFirstEntry(name));
        const QVector<PaletteFile::Entry> entries = PaletteFile::read(name);
        QCOMPARE(entries.size(), PaletteFile::entryCount);
        for (int i = 0; i < PaletteFile::entryCount; ++i) {
            QVERIFY(entries[i].read);
            QCOMPARE(entries[i].color, colors[i]);
        }
    }

    void entryRules_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QRgb>("color");
        QTest::newRow("three numbers") << QByteArray("10,20,30") << true << qRgb(10, 20, 30);
        // Parts after the third are dropped; they do not make the entry invalid.
        QTest::newRow("four parts") << QByteArray("1,2,3,4") << true << qRgb(1, 2, 3);
        QTest::newRow("not numbers") << QByteArray("a,b,c") << true << qRgb(0, 0, 0);
        QTest::newRow("out of range clamped") << QByteArray("300,-1,5") << true << qRgb(255, 0, 5);
        // 99999999999 does not fit an int and counts as 0, not 255, while 256 does fit and is
        // clamped to 255.
        QTest::newRow("huge clamped") << QByteArray("99999999999,256,255") << true << qRgb(0, 255, 255);
        QTest::newRow("two numbers") << QByteArray("12,34") << false << qRgb(0, 0, 0);
        QTest::newRow("one number") << QByteArray("12") << false << qRgb(0, 0, 0);
        QTest::newRow("empty") << QByteArray("") << false << qRgb(0, 0, 0);
    }

    void entryRules()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, read);
        QFETCH(QRgb, color);
        const QString name = fileWith("#COL - created by someone\nColor_0=1,1,1\nColor_7=" + value + "\n");
        const QVector<PaletteFile::Entry> entries = PaletteFile::read(name);
        QCOMPARE(entries[7].read, read);
        // For rows that are not read, the colour column is only a filler and is not compared.
        if (read)
            QCOMPARE(entries[7].color, color);
    }

    void missingKeysAreBlackAndOtherKeysIgnored()
    {
        // Valid indexes are 0 to 15, so 16 and -1 lie just outside either end.
        const QString name = fileWith("Color_3=9,8,7\nColor_16=1,2,3\nColor_-1=1,2,3\n");
        QVERIFY(!PaletteFile::hasFirstEntry(name));
        const QVector<PaletteFile::Entry> entries = PaletteFile::read(name);
        for (int i = 0; i < PaletteFile::entryCount; ++i) {
            QVERIFY(entries[i].read);
            QCOMPARE(entries[i].color, i == 3 ? qRgb(9, 8, 7) : qRgb(0, 0, 0));
        }
    }

    void firstEntryKeyIsCaseSensitive()
    {
        QVERIFY(!PaletteFile::hasFirstEntry(fileWith("color_0=1,2,3\n")));
        // A file that does not exist gives false, not an exception.
        QVERIFY(!PaletteFile::hasFirstEntry(folder.filePath(QStringLiteral("does-not-exist.ini"))));
    }

    void failedWritesThrow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const QString missingFolder = folder.filePath(QStringLiteral("no-such-folder/palette.ini"));
        QTest::newRow("cannot open") << missingFolder
                                     << QStringLiteral("Palette file '%1' can not be opened for writing.").arg(missingFolder);
        // Opens, then every write fails as on a full disk.
        if (QFile::exists(QStringLiteral("/dev/full")))
            QTest::newRow("disk full") << QStringLiteral("/dev/full")
                                       << QStringLiteral("Palette file '/dev/full' could not be written: ");
    }

    void failedWritesThrow()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        try {
            PaletteFile::write(name, QVector<QRgb>(PaletteFile::entryCount));
            // Reached only if write returns normally; it records the failure and leaves the slot.
            QFAIL("no exception");
        } catch (const QString& thrown) {
            // Only the start is compared, because in the disk full row the text after the colon is
            // left open.
            QVERIFY2(thrown.startsWith(message), qPrintable(thrown));
        }
    }
};

QTEST_GUILESS_MAIN(TestPaletteFile)
#include "test_palettefile.moc"
