// Damaged Blu-ray streams converted from the command line to every output format: the damaged part
// costs only the caption it hit, which a warning names, and the conversion ends as a complete one.

#include "core/substream.h"
#include "processor/subtitleprocessor.h"
#include "tests/commandline_support.h"
#include "tests/pgs_fixtures.h"
#include "tests/written_streams.h"

#include <QImage>
#include <QTextStream>
#include <QtTest>

using namespace pgs_fixtures;
using namespace written_streams;

namespace {

// Whether image shows source: the same size, the same pixels alike and unlike, and a light first
// pixel where the source's is index 1, the light one of the streams' palette.
bool shows(const QImage& image, const Bitmap& source)
{
    if (image.width() != source.width() || image.height() != source.height()) {
        return false;
    }
    const QRgb first = image.pixel(0, 0);
    const uchar sourceFirst = source.constScanLine(0)[0];
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            if ((image.pixel(x, y) == first) != (source.constScanLine(y)[x] == sourceFirst)) {
                return false;
            }
        }
    }
    return (qGray(first) > 128) == (sourceFirst == 1);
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
        QTest::addColumn<bool>("wide");
        QTest::addColumn<QVector<int>>("kept");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QVector<qint64>>("ends");
        const QVector<DamagedStream> streams = damagedStreams();
        for (int i = 0; i < streams.size(); ++i) {
            const QString source = QStringLiteral("damaged%1.sup").arg(i);
            QVERIFY(writeFile(folder.filePath(source), streams[i].bytes));
            // A caption read whose image has no pixels is skipped by the export, which names it.
            QVector<int> written = streams[i].kept;
            QStringList warnings = streams[i].warnings;
            QVector<qint64> ends = streams[i].ends;
            if (const int empty = streams[i].emptyImage) {
                const int at = written.indexOf(empty);
                written.remove(at);
                if (!ends.isEmpty())
                    ends.remove(at);
                const QString caption =
                    QStringLiteral("caption %1 at 00:00:%2.000").arg(empty).arg(2 * empty - 1, 2, 10, QLatin1Char('0'));
                warnings << QStringLiteral("WARNING: C%1 has an empty image: %2 is skipped\n").arg(caption.mid(1), caption);
            }
            for (const char* suffix : {"sub", "ifo", "sup", "xml"}) {
                QTest::addRow("%s to %s", streams[i].name, suffix) << source << QString(suffix) << streams[i].wide
                                                                   << written << warnings << ends;
            }
        }
    }

    void convert()
    {
        QFETCH(QString, source);
        QFETCH(QString, suffix);
        QFETCH(bool, wide);
        QFETCH(QVector<int>, kept);
        QFETCH(QStringList, warnings);
        QFETCH(QVector<qint64>, ends);
        const QString base = QStringLiteral("out_%1_%2").arg(QFileInfo(source).completeBaseName(), suffix);
        const CommandLineResult result = cli.run({"-o", base + '.' + suffix, source}, folder.path());
        QCOMPARE(result.exitCode, 0);
        // The reader's warnings are all the run gives.
        QCOMPARE(warningLines(result.standardOutput), warnings);
        QVERIFY2(!result.standardOutput.contains("ERROR") && result.standardError.isEmpty(),
                 qPrintable(result.standardOutput + result.standardError));

        // A DVD SUP's captions are in the .sup beside its IFO.
        QString failure;
        const QVector<ReadCaption> captions =
            readBack(dataFile(folder.filePath(base), suffix), &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(captions.size(), kept.size());
        // BDN XML keeps times in frames of 1/23.976 s.
        for (int i = 0; i < kept.size(); ++i) {
            const int k = kept[i] - 1;
            const qint64 end = ends.isEmpty() ? 90000 * (2 * k + 2) : ends[i];
            QVERIFY2(qAbs(captions[i].start - 90000 * (2 * k + 1)) < 90000 / 24 &&
                         qAbs(captions[i].end - end) < 90000 / 24,
                     qPrintable(QStringLiteral("caption %1 from %2 to %3")
                                    .arg(i + 1)
                                    .arg(captions[i].start)
                                    .arg(captions[i].end)));
            const QImage& image = captions[i].image;
            QVERIFY2(shows(image, damagedStreamImage(k, wide)),
                     qPrintable(QStringLiteral("caption %1: %2x%3").arg(i + 1).arg(image.width()).arg(image.height())));
        }
    }
};

QTEST_GUILESS_MAIN(TestCommandLineDamagedPgs)
#include "test_commandline_damaged_pgs.moc"
