// Inputs the fuzz targets found something with, each kept small under tests/data/fuzz/ and named
// after its target (the part before the first '-'). Each goes through the same load and conversion
// as in its fuzz target; the sanitizer build catches what the fix removed, and the outcome must be
// the clear one the reader gives for it.
#include "support/support.h"
#include "tests/fuzz/harness.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestFuzzRegressions : public QObject
{
    Q_OBJECT

private slots:
    void outcome_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("error");  // empty: the file loads
        QTest::addColumn<QString>("logLine");

        // A time code of a billion hours, scaled to a 1000/1001 rate, overflowed 64 bits.
        QTest::newRow("BDN XML time code too large to scale")
            << "bdnxml-scaled-timecode-overflow.xml" << QString()
            << "WARNING: Invalid start time 1000000000:00:00:00\n";
        // The first display set has no END before the next epoch start: its caption stayed the
        // empty record appended for it, with a screen of 0 x 0 to divide by.
        QTest::newRow("PGS epoch start without END")
            << "pgs-epoch-start-without-end.sup" << QString()
            << "WARNING: epoch start without END: caption is discarded\n";
        // The same after an epoch start whose display set is broken off by an invalid composition:
        // the empty record stayed before the next caption. The segments of unknown type in the
        // first display set make it one damaged set, which is skipped as a whole; the composition
        // segment after them does not fit its size, and every caption is damaged.
        QTest::newRow("PGS invalid composition before END")
            << "pgs-invalid-composition-before-end.sup" << "PG missing at index 0x00000ce9"
            << "WARNING: Unknown segment type 0x00 at offset 0x00000020, skipped to the segment at 0x0000002d; "
               "Unknown segment type 0x7f at offset 0x00000044, skipped to the segment at 0x00000071: caption 1 at "
               "00:00:01.000 is skipped\n"
               "WARNING: Illegal composition state at offset 0x0000048f\n";
        // The clearing display sets give the screen as 0 x 0; the captions keep the 720 x 480 of
        // their epoch starts.
        QTest::newRow("PGS screen of 0 x 0")
            << "pgs-clearing-screen-zero.sup" << QString()
            << "WARNING: Illegal screen size 0*0 at offset 0x000003a4 - ignored\n";
        // An epoch start whose screen size is ignored has none: its caption went on with 0 x 0.
        QTest::newRow("PGS epoch start with its screen ignored")
            << "pgs-epoch-start-screen-ignored.sup" << QString()
            << "WARNING: Illegal screen size 20551*65535 at offset 0x000003a4 - ignored\n";
        // Screen and objects of 65535 x 65535 from a few bytes of run-length data: 4 GB per image.
        QTest::newRow("PGS screen of 65535 x 65535")
            << "pgs-screen-and-object-65535.sup" << "No captions found in file '%FOLDER%/fuzz.sup'."
            << "WARNING: Illegal screen size 65535*65535 at offset 0x00000000 - ignored\n";
        // A display set naming an object it does not carry is skipped; a second END after it went on
        // to store the skipped caption in a caption list left empty by the skip.
        QTest::newRow("PGS skipped display set ended twice")
            << "pgs-skipped-display-set-ended-twice.sup" << "No captions found in file '%FOLDER%/fuzz.sup'."
            << "WARNING: Object ID 8 of the display set ending at offset 0x000000b8 names no object: caption 1 at "
               "00:01:47.250 is skipped\n";
    }

    void outcome()
    {
        QFETCH(QString, input);
        QFETCH(QString, error);
        QFETCH(QString, logLine);
        QFile file(sourceDir() + "/tests/data/fuzz/" + input);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QTemporaryDir folder;
        QVERIFY(folder.isValid());

        const FuzzOutcome outcome = loadAndConvert(input.section('-', 0, 0), folder.path(), file.readAll());
        QCOMPARE(outcome.error, error.replace("%FOLDER%", folder.path()));
        QVERIFY2(outcome.log.contains(logLine), qPrintable(outcome.log));
    }
};

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "test_fuzz_regressions.moc"
