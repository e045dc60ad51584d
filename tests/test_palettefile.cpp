#include "dialogs/palettefile.h"

#include "core/constants.h"

#include <QtTest>

class TestPaletteFile : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

    QString fileWith(const QByteArray& content)
    {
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
        QVERIFY(lines[1].startsWith(QStringLiteral("Color_15=")));
        QCOMPARE(lines[12], QStringLiteral("Color_4=51,51,250"));
        QVERIFY(lines[16].startsWith(QStringLiteral("Color_0=")));
        QVERIFY(lines[17].isEmpty());

        QVERIFY(PaletteFile::hasFirstEntry(name));
        const QVector<PaletteFile::Entry> entries = PaletteFile::read(name);
        QCOMPARE(entries.size(), PaletteFile::entryCount);
        for (int i = 0; i < PaletteFile::entryCount; ++i) {
            QVERIFY(entries[i].read);
            QCOMPARE(qRgb(entries[i].red, entries[i].green, entries[i].blue), colors[i]);
        }
    }

    void entryRules_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QVector<int>>("rgb");
        QTest::newRow("three numbers") << QByteArray("10,20,30") << true << QVector<int>({10, 20, 30});
        QTest::newRow("four parts") << QByteArray("1,2,3,4") << true << QVector<int>({1, 2, 3});
        QTest::newRow("not numbers") << QByteArray("a,b,c") << true << QVector<int>({0, 0, 0});
        QTest::newRow("out of range kept as written") << QByteArray("300,-1,5") << true
                                                      << QVector<int>({300, -1, 5});
        QTest::newRow("two numbers") << QByteArray("12,34") << false << QVector<int>({0, 0, 0});
        QTest::newRow("one number") << QByteArray("12") << false << QVector<int>({0, 0, 0});
        QTest::newRow("empty") << QByteArray("") << false << QVector<int>({0, 0, 0});
    }

    void entryRules()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, read);
        QFETCH(QVector<int>, rgb);
        const QString name = fileWith("#COL - created by someone\nColor_0=1,1,1\nColor_7=" + value + "\n");
        const QVector<PaletteFile::Entry> entries = PaletteFile::read(name);
        QCOMPARE(entries[7].read, read);
        if (read)
            QCOMPARE(QVector<int>({entries[7].red, entries[7].green, entries[7].blue}), rgb);
    }

    void missingKeysAreBlackAndOtherKeysIgnored()
    {
        const QString name = fileWith("Color_3=9,8,7\nColor_16=1,2,3\nColor_-1=1,2,3\n");
        QVERIFY(!PaletteFile::hasFirstEntry(name));
        const QVector<PaletteFile::Entry> entries = PaletteFile::read(name);
        for (int i = 0; i < PaletteFile::entryCount; ++i) {
            QVERIFY(entries[i].read);
            const QVector<int> expected = i == 3 ? QVector<int>({9, 8, 7}) : QVector<int>({0, 0, 0});
            QCOMPARE(QVector<int>({entries[i].red, entries[i].green, entries[i].blue}), expected);
        }
    }

    void firstEntryKeyIsCaseSensitive()
    {
        QVERIFY(!PaletteFile::hasFirstEntry(fileWith("color_0=1,2,3\n")));
        QVERIFY(!PaletteFile::hasFirstEntry(folder.filePath(QStringLiteral("does-not-exist.ini"))));
    }

    void unwritableFileThrows()
    {
        const QString name = folder.filePath(QStringLiteral("no-such-folder/palette.ini"));
        try {
            PaletteFile::write(name, QVector<QRgb>(PaletteFile::entryCount));
            QFAIL("no exception");
        } catch (const QString& message) {
            QCOMPARE(message, QStringLiteral("Palette file '%1' can not be opened for writing.").arg(name));
        }
    }
};

QTEST_GUILESS_MAIN(TestPaletteFile)
#include "test_palettefile.moc"
