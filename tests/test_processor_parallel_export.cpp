// Exports convert their captions on several threads and write them in caption order: whatever the
// number of threads, the files are the same byte for byte, the log reads the same and the target
// captions end the same; a caption that fails ends the export there. TINDREL_THREADS sets the
// number of threads, within a bound.

#include "support/captionimage.h"
#include "support/support.h"

#include "core/bitmap.h"
#include "core/palette.h"
#include "core/subpicture.h"
#include "formats/bluray/supbd.h"
#include "processor/subtitleprocessor.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QtTest>

#include <functional>

namespace {

using Settings = std::function<void(SubtitleProcessor&)>;

// What an export leaves: its files (by name), its log with the folder's path taken out, the counts,
// and the geometry of every target caption.
struct Outcome
{
    QMap<QString, QByteArray> files;
    QString log;
    QString error;
    int errors = 0;
    int warnings = 0;
    QVector<QVector<qint64>> captions;
};

bool operator==(const Outcome& a, const Outcome& b)
{
    return a.files == b.files && a.log == b.log && a.error == b.error && a.errors == b.errors &&
           a.warnings == b.warnings && a.captions == b.captions;
}

// Loads source, builds the target list with the settings and exports it to a folder of its own in
// the output mode, its captions converted on the given number of threads.
Outcome exportWith(const QString& source, SubtitleProcessor::OutputMode mode, int threads, const Settings& settings)
{
    QTemporaryDir folder;
    Outcome outcome;
    {
        SubtitleProcessor processor(nullptr, nullptr, false);
        processor.consoleStream = new QTextStream(&outcome.log);
        processor.runFlag = true;
        processor.verbatim = true;
        processor.fileName = source;
        processor.loadStream();
        processor.convertResolution = true;
        processor.resolutionTrg = SubtitleProcessor::ResolutionPAL;
        processor.outputMode = mode;
        settings(processor);
        processor.buildTargetCaptions();
        // Skipped captions and erase patches take part too.
        processor.targetCaptions[3]->excluded = true;
        processor.targetCaptions[5]->erasePatches = {ErasePatch(2, 2, 30, 10)};
        processor.exportThreads = threads;
        try {
            processor.writeStream(folder.filePath("export.out"));
        } catch (const QString& message) {
            outcome.error = message;
        }
        outcome.errors = processor.errors;
        outcome.warnings = processor.warnings;
        for (const SubPicture* caption : qAsConst(processor.targetCaptions)) {
            outcome.captions.append({caption->imageWidth(), caption->imageHeight(), caption->xOffset(),
                                     caption->yOffset(), caption->compositionNumber, caption->decoded});
        }
    }
    for (const QString& name : QDir(folder.path()).entryList(QDir::Files)) {
        QFile file(folder.filePath(name));
        file.open(QIODevice::ReadOnly);
        outcome.files[name] = file.readAll();
    }
    outcome.log.replace(folder.path(), QStringLiteral("%FOLDER%"));
    return outcome;
}

// 40 captions of text on a 1080p screen, of many sizes; some forced, some full-screen objects (which
// the reader crops), and one whose palette uses its last entry (which the SUP(BD) writer reduces).
void writeSourceStream(const QString& path)
{
    SubtitleProcessor processor(nullptr, nullptr, false);
    QString log;
    processor.consoleStream->setString(&log);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 40; ++i) {
        const bool fullScreen = i % 13 == 7;
        const CaptionImage text = makeCaptionImage(300 + 37 * (i % 9), 40 + 11 * (i % 5));
        SubPicture caption;
        caption.screenWidth = 1920;
        caption.screenHeight = 1080;
        caption.startTime = 90000 + qint64(i) * 180000;
        caption.endTime = caption.startTime + 135000;
        caption.compositionNumber = 2 * i;
        caption.forced = i % 4 == 1;
        Bitmap bitmap = text.bitmap;
        Palette palette = text.palette;
        if (fullScreen) {
            bitmap = Bitmap(1920, 1080, 0);
            for (int y = 0; y < text.bitmap.height(); ++y) {
                std::copy_n(text.bitmap.constScanLine(y), text.bitmap.width(), bitmap.scanLine(800 + y) + 500);
            }
        } else {
            caption.setXOffset(100 + 13 * i);
            caption.setYOffset(900 - 3 * i);
        }
        if (i == 11) {
            Palette full(256, false);
            for (int k = 0; k < 256; ++k) {
                full.setARGB(k, k < palette.size() ? palette.argb(k) : qRgba(k, 255 - k, k / 2, 255));
            }
            bitmap.scanLine(0)[0] = 255;
            palette = full;
        }
        const QVector<uchar> bytes = SupBD::encodeCaption(&caption, bitmap, palette, processor.formatContext());
        file.write(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
    }
}

}  // namespace

Q_DECLARE_METATYPE(Settings)

class TestProcessorParallelExport : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QMap<QString, QString> sources;

private slots:
    void initTestCase()
    {
        sources["PGS"] = dir.filePath("source.sup");
        writeSourceStream(sources["PGS"]);
        // The other inputs are exports of the first, written once.
        const auto writeCopy = [&](SubtitleProcessor::OutputMode mode, const QString& name) {
            SubtitleProcessor processor(nullptr, nullptr, false);
            QString log;
            processor.consoleStream->setString(&log);
            processor.runFlag = true;
            processor.fileName = sources["PGS"];
            processor.loadStream();
            processor.outputMode = mode;
            processor.buildTargetCaptions();
            processor.writeStream(dir.filePath(name));
            return dir.filePath(name);
        };
        sources["VobSub"] = writeCopy(SubtitleProcessor::OutputVobSub, "vobsub.idx");
        sources["DVD SUP"] = writeCopy(SubtitleProcessor::OutputSupIfo, "dvd.ifo");
        sources["BDN XML"] = writeCopy(SubtitleProcessor::OutputXml, "bdn.xml");
        sources["sintel"] = testDataDir() + "/pgs/sintel-en.sup";
    }

    void sameWhateverTheThreads_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("mode");
        QTest::addColumn<Settings>("settings");
        const Settings plain = [](SubtitleProcessor&) {};
        const char* modes[] = {"SUB/IDX", "SUP/IFO", "SUP(BD)", "XML/PNG"};
        for (const char* source : {"PGS", "VobSub", "DVD SUP", "BDN XML", "sintel"}) {
            for (int mode = 0; mode < 4; ++mode) {
                QTest::addRow("%s to %s", source, modes[mode]) << QString(source) << mode << plain;
            }
        }
        QTest::newRow("PGS to SUB/IDX, moved as on the command line, Lanczos3")
            << "PGS" << 0 << Settings([](SubtitleProcessor& p) {
                   p.cliMode = true;
                   p.setMoveModeY(SubtitleProcessor::MoveYInside);
                   p.setMoveModeX(SubtitleProcessor::MoveXLeft);
                   p.setScalingFilter(6);
               });
        QTest::newRow("PGS to SUP(BD) at 720p, dithered new palette")
            << "PGS" << 2 << Settings([](SubtitleProcessor& p) {
                   p.resolutionTrg = SubtitleProcessor::Resolution720p;
                   p.paletteMode = SubtitleProcessor::PaletteDither;
               });
        QTest::newRow("PGS to XML/PNG, forced only, free scale")
            << "PGS" << 3 << Settings([](SubtitleProcessor& p) {
                   p.exportForcedOnly = true;
                   p.applyFreeScale = true;
                   p.freeScaleX = 1.3;
                   p.freeScaleY = 0.8;
               });
        QTest::newRow("VobSub to SUB/IDX, new palette, cropped")
            << "VobSub" << 0 << Settings([](SubtitleProcessor& p) {
                   p.paletteMode = SubtitleProcessor::PaletteCreate;
                   p.cropOfsY = 20;
               });
    }

    void sameWhateverTheThreads()
    {
        QFETCH(QString, source);
        QFETCH(int, mode);
        QFETCH(Settings, settings);
        REQUIRE_TEST_FILE(sources[source]);
        const auto outputMode = SubtitleProcessor::OutputMode(mode);
        const Outcome one = exportWith(sources[source], outputMode, 1, settings);
        QVERIFY2(one.error.isEmpty(), qPrintable(one.error));
        QVERIFY(!one.files.isEmpty());
        QVERIFY(one.log.contains("Decoding frame 1/"));
        for (int threads : {3, 16}) {
            const Outcome several = exportWith(sources[source], outputMode, threads, settings);
            QCOMPARE(several.files.keys(), one.files.keys());
            for (const QString& name : one.files.keys()) {
                QVERIFY2(several.files[name] == one.files[name], qPrintable(name));
            }
            QCOMPARE(several.log, one.log);
            QVERIFY(several == one);
        }
    }

    // The first caption that fails ends the export with its message, after the lines it logged,
    // whatever the threads converted beyond it; nothing of the export is left, and an earlier export
    // of the names stays byte for byte as it was, the images past the failing caption too.
    void failureEndsTheExportAtItsCaption_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("SUB/IDX") << 0;
        QTest::newRow("XML/PNG") << 3;
    }

    void failureEndsTheExportAtItsCaption()
    {
        QFETCH(int, mode);
        // Caption 21, written as 20 of 39 (caption 4 is excluded), fails: for SUB/IDX by a start
        // time beyond what a VobSub time stamp holds, for XML/PNG by an image that cannot be saved.
        struct Failure
        {
            QString error;
            QString log;
            QMap<QString, QByteArray> earlier;
            QMap<QString, QByteArray> left;
        };
        const auto contents = [](const QString& folder) {
            QMap<QString, QByteArray> files;
            for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
                QFile file(folder + "/" + name);
                files[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(folder)");
            }
            return files;
        };
        const auto fail = [&](int threads) {
            QTemporaryDir folder;
            Failure failure;
            const auto exportStream = [&](bool failing, QString* log) {
                SubtitleProcessor processor(nullptr, nullptr, false);
                processor.consoleStream->setString(log);
                processor.runFlag = true;
                processor.fileName = sources["PGS"];
                processor.loadStream();
                processor.outputMode = SubtitleProcessor::OutputMode(mode);
                processor.buildTargetCaptions();
                processor.targetCaptions[3]->excluded = true;
                // The earlier export lacks caption 6, so that it differs from the later one in every file.
                processor.targetCaptions[5]->excluded = !failing;
                if (failing && mode == 0) {
                    processor.targetCaptions[20]->startTime = qint64(1) << 34;
                    processor.targetCaptions[20]->endTime = (qint64(1) << 34) + 9000;
                }
                processor.exportThreads = threads;
                return thrownMessage([&] { processor.writeStream(folder.filePath("export.out")); });
            };
            QString earlierLog;
            if (!exportStream(false, &earlierLog).isEmpty())
                return failure;
            if (mode != 0) {
                // A folder in the place of the caption's image: it cannot be written.
                QFile::remove(folder.filePath("export_0020.png"));
                QDir(folder.path()).mkdir("export_0020.png");
            }
            failure.earlier = contents(folder.path());
            failure.error = exportStream(true, &failure.log);
            failure.error.replace(folder.path(), QStringLiteral("%FOLDER%"));
            failure.log.replace(folder.path(), QStringLiteral("%FOLDER%"));
            failure.left = contents(folder.path());
            return failure;
        };
        const Failure one = fail(1);
        QVERIFY(!one.error.isEmpty());
        QVERIFY(one.log.contains("Decoding frame 20/39"));
        QVERIFY(!one.log.contains("Decoding frame 21/39"));
        QVERIFY(one.earlier.size() > 1);
        QCOMPARE(one.left, one.earlier);
        for (int threads : {4, 16}) {
            const Failure several = fail(threads);
            QCOMPARE(several.error, one.error);
            QCOMPARE(several.log, one.log);
            QCOMPARE(several.left, several.earlier);
        }
    }

    // TINDREL_THREADS sets the threads; beyond twice the cores they would only hold more captions in
    // memory, so a larger number counts as that.
    void threadsFromTheEnvironment_data()
    {
        const int cores = qMax(QThread::idealThreadCount(), 1);
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("threads");
        QTest::newRow("unset") << QByteArray() << 0;
        QTest::newRow("one") << QByteArray("1") << 1;
        QTest::newRow("twice the cores") << QByteArray::number(2 * cores) << 2 * cores;
        QTest::newRow("a million") << QByteArray("1000000") << 2 * cores;
        QTest::newRow("not a number") << QByteArray("many") << 0;
        QTest::newRow("negative") << QByteArray("-4") << 0;
    }

    void threadsFromTheEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, threads);
        if (value.isNull())
            qunsetenv("TINDREL_THREADS");
        else
            qputenv("TINDREL_THREADS", value);
        const SubtitleProcessor processor(nullptr, nullptr, false);
        qunsetenv("TINDREL_THREADS");
        QCOMPARE(processor.exportThreads, threads);
    }
};

QTEST_GUILESS_MAIN(TestProcessorParallelExport)
#include "test_processor_parallel_export.moc"
