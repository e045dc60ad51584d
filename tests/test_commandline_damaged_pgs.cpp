// Damaged Blu-ray streams converted from the command line to every output format: the damaged part
// costs only the caption it hit, which a warning names, and the conversion ends as a complete one.

#include "core/substream.h"
#include "processor/subtitleprocessor.h"
#include "tests/commandline_support.h"
#include "tests/pgs_fixtures.h"

#include <QTextStream>
#include <QtTest>

using namespace pgs_fixtures;

namespace {

// The start times of the captions of a written stream, read back by our own readers; the message
// of a read that failed instead.
QVector<qint64> startTimesReadBack(const QString& fileName, QString* failure)
{
    QString log;
    SubtitleProcessor processor(nullptr, nullptr, false);
    processor.consoleStream->setString(&log);
    processor.fileName = fileName;
    processor.runFlag = true;
    QVector<qint64> times;
    try {
        processor.loadStream();
        for (int i = 0; i < processor.substream->frameCount(); ++i) {
            times << processor.substream->startTime(i);
        }
    } catch (const QString& message) {
        *failure = message;
    }
    return times;
}

} // namespace

class TestCommandLineDamagedPgs : public QObject
{
    Q_OBJECT

    CommandLine cli;
    QTemporaryDir folder;

private slots:
    void initTestCase() { QVERIFY(cli.setUp()); }

    void convert_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QVector<int>>("kept");
        QTest::addColumn<QStringList>("warnings");
        const QVector<DamagedStream> streams = damagedStreams();
        for (int i = 0; i < streams.size(); ++i) {
            const QString source = QStringLiteral("damaged%1.sup").arg(i);
            QVERIFY(writeFile(folder.filePath(source), streams[i].bytes));
            for (const char* suffix : {"sub", "ifo", "sup", "xml"}) {
                QTest::addRow("%s to %s", streams[i].name, suffix)
                    << source << QString(suffix) << streams[i].kept << streams[i].warnings;
            }
        }
    }

    void convert()
    {
        QFETCH(QString, source);
        QFETCH(QString, suffix);
        QFETCH(QVector<int>, kept);
        QFETCH(QStringList, warnings);
        const QString base = QStringLiteral("out_%1_%2").arg(QFileInfo(source).completeBaseName(), suffix);
        const CommandLineResult result = cli.run({"-o", base + '.' + suffix, source}, folder.path());
        QCOMPARE(result.exitCode, 0);
        for (const QString& warning : warnings) {
            QVERIFY2(result.standardOutput.contains(warning), qPrintable(result.standardOutput));
        }
        QVERIFY2(!result.standardOutput.contains("ERROR") && result.standardError.isEmpty(),
                 qPrintable(result.standardOutput + result.standardError));

        // A DVD SUP's captions are in the .sup beside its IFO.
        QString failure;
        const QVector<qint64> times =
            startTimesReadBack(folder.filePath(base + (suffix == "ifo" ? ".sup" : '.' + suffix)), &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(times.size(), kept.size());
        // BDN XML keeps times in frames of 1/23.976 s.
        for (int i = 0; i < kept.size(); ++i) {
            QVERIFY2(qAbs(times[i] - 90000 * (2 * kept[i] - 1)) < 90000 / 24,
                     qPrintable(QStringLiteral("caption %1 at %2").arg(i + 1).arg(times[i])));
        }
    }
};

QTEST_GUILESS_MAIN(TestCommandLineDamagedPgs)
#include "test_commandline_damaged_pgs.moc"
