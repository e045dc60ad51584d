/*
 * Pins the shared constants that other code reaches by position: names, sizes, palette entries and
 * language rows. Most tests compare chosen entries, so a row that is added, removed or moved shows
 * up as a shifted index. Two tests go further and check meaning: the language codes against the
 * system's ISO data, and the time pattern against sample texts.
 */
#include "core/constants.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestConstants : public QObject
{
    Q_OBJECT

private slots:
    void namesAndSizes()
    {
        QCOMPARE(programNameVersion, QString("Tindrel++ 1.0.2a"));
        QCOMPARE(settingsFileName, QString("tindrep++.ini"));
        QCOMPARE(oldSettingsFileName, QString("tindrep.ini"));
        // The size together with an entry from the middle catches a shift that the size alone
        // would miss.
        QCOMPARE(scalingFilterNames.size(), 8);
        QCOMPARE(scalingFilterNames[4], QString("B-Spline"));
        QCOMPARE(paletteModeNames, QStringList({"keep existing", "create new", "dithered"}));
        QCOMPARE(outputModeNames, QStringList({"SUB/IDX", "SUP/IFO", "SUP(BD)", "XML/PNG"}));
        QCOMPARE(resolutionSizes[3], QVector<int>({1440, 1080}));
        QCOMPARE(resolutionLongNames[3], QString("1080p- (1440x1080)"));
        QCOMPARE(resolutionSizes[4], QVector<int>({1920, 1080}));
        QCOMPARE(resolutionNames[1], QString("576i"));
        QCOMPARE(ditherWeights, QVector<int>({0, 0, 0, 0, 0, 7, 3, 5, 1}));
    }

    void defaultPalette()
    {
        QCOMPARE(defaultPaletteRed.size(), 16);
        QCOMPARE(defaultPaletteAlpha, QVector<uchar>(16, 0));
        // The cast is needed because QCOMPARE takes two values of one type, and it makes a failure
        // print a number instead of a character.
        QCOMPARE(int(defaultPaletteRed[8]), 0x33);
        QCOMPARE(int(defaultPaletteGreen[8]), 0xfa);
        QCOMPARE(int(defaultPaletteBlue[4]), 0xfa);
        QCOMPARE(int(defaultPaletteGreen[15]), 0xbb);
    }

    void languageRows()
    {
        QCOMPARE(languageTable.size(), 180);
        QCOMPARE(languageTable[0], QVector<QString>({"German", "de", "deu"}));
        QCOMPARE(languageTable[138][0], QString("Sichuan Yi"));
        // The two escaped bytes are one letter in UTF-8. The size of 7 below proves that the table
        // was decoded that way: read byte by byte, the name would have 8 characters.
        QCOMPARE(languageTable[171][0], QString::fromUtf8("Volap\xc3\xbck"));
        QCOMPARE(languageTable[171][0].size(), 7);
        QCOMPARE(languageTable[154], QVector<QString>({"Tatar", "tt", "tat"}));
        QCOMPARE(languageTable[43][0], QString("Dzongkha"));
        QCOMPARE(languageTable[172][0], QString("Welsh"));
    }

    // Every ISO 639-2 code of the table must be one Debian's iso-codes data knows for that ISO 639-1
    // code (the terminology or the bibliographic form).
    void languageCodesAgreeWithIsoCodes()
    {
        QFile file("/usr/share/iso-codes/json/iso_639-2.json");
        if (!file.open(QIODevice::ReadOnly)) {
            // A system without the package skips the test instead of failing it.
            QSKIP("iso-codes data is not installed");
        }
        const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).object().value("639-2").toArray();
        // One two-letter code can have two three-letter codes: German "de" has "deu" and "ger". A
        // plain hash would keep only the last one inserted and report the other as wrong.
        QMultiHash<QString, QString> codesByAlpha2;
        for (const QJsonValue& value : entries) {
            const QJsonObject entry = value.toObject();
            // Many entries have no two-letter code; they gather under the empty string, which a
            // row with a code does not look up.
            const QString alpha2 = entry.value("alpha_2").toString();
            codesByAlpha2.insert(alpha2, entry.value("alpha_3").toString());
            if (entry.contains("bibliographic")) {
                codesByAlpha2.insert(alpha2, entry.value("bibliographic").toString());
            }
        }
        // Collecting first lets the loop check every row instead of stopping at the first bad one.
        QStringList mismatches;
        for (const QVector<QString>& row : languageTable) {
            if (!codesByAlpha2.values(row[1]).contains(row[2])) {
                mismatches << QString("%1 %2 %3").arg(row[0], row[1], row[2]);
            }
        }
        QCOMPARE(mismatches, QStringList());
    }

    void timePatternMatches_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        // The last separator may be a point or a colon but not a comma, and the fourth group is
        // required. The group lengths are not fixed to two or three digits.
        QTest::newRow("dot") << "1:02:03.4" << true;
        QTest::newRow("colon") << "01:02:03:040" << true;
        QTest::newRow("long groups") << "123:4:5.6789" << true;
        QTest::newRow("three groups") << "01:02:03" << false;
        QTest::newRow("comma") << "01:02:03,040" << false;
    }
    void timePatternMatches()
    {
        QFETCH(QString, text);
        QFETCH(bool, matches);
        QRegExp pattern(timePattern);
        // exactMatch() needs the whole text to fit, so extra characters before or after the time
        // would also fail.
        QCOMPARE(pattern.exactMatch(text), matches);
    }
};

// No application object is created, as nothing here needs an event loop or widgets.
QTEST_APPLESS_MAIN(TestConstants)
#include "test_constants.moc"
