/*
 * Checks the sentence that sums up warning and error counts, both as returned text and as a line
 * written to a stream. Reading the summary resets the counts, so the test sets them again before
 * the stream half.
 */
#include "app/tindrel.h"
#include "processor/subtitleprocessor.h"

#include <QtTest>

class TestWarningSummary : public QObject
{
    Q_OBJECT

private slots:
    void sentence_data()
    {
        QTest::addColumn<int>("warnings");
        QTest::addColumn<int>("errors");
        QTest::addColumn<QString>("text");
        // With nothing to report the result is a null string, not merely an empty one.
        QTest::newRow("nothing") << 0 << 0 << QString();
        QTest::newRow("one warning") << 1 << 0 << "There was 1 warning";
        QTest::newRow("two warnings") << 2 << 0 << "There were 2 warnings";
        // The verb follows the total, so one of each takes "were".
        QTest::newRow("one of each") << 1 << 1 << "There were 1 warning and 1 error";
        QTest::newRow("one error") << 0 << 1 << "There was 1 error";
        QTest::newRow("three errors") << 0 << 3 << "There were 3 errors";
    }

    void sentence()
    {
        QFETCH(int, warnings);
        QFETCH(int, errors);
        QFETCH(QString, text);
        Tindrel window;
        window.subtitleProcessor = new SubtitleProcessor(nullptr, nullptr, false);
        window.subtitleProcessor->warnings = warnings;
        window.subtitleProcessor->errors = errors;
        // Called once and kept, because a second call would see zero counts.
        const QString summary = window.warningSummaryText();
        QCOMPARE(summary, text);
        // QCOMPARE treats null and empty strings as equal, so nullness needs its own check.
        QCOMPARE(summary.isNull(), text.isNull());
        QCOMPARE(window.subtitleProcessor->warnings, 0);
        QCOMPARE(window.subtitleProcessor->errors, 0);

        // The command line writes the sentence as one line, and nothing once the counts are read.
        window.subtitleProcessor->warnings = warnings;
        window.subtitleProcessor->errors = errors;
        QString written;
        QTextStream stream(&written);
        window.printWarningSummary(stream);
        // The repeated call must add nothing: the first has already cleared the counts.
        window.printWarningSummary(stream);
        stream.flush();
        QCOMPARE(written, text.isNull() ? QString() : text + QLatin1Char('\n'));
    }
};

QTEST_MAIN(TestWarningSummary)
#include "test_warningsummary.moc"
