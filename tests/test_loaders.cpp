#include "core/constants.h"
#include "core/substream.h"
#include "formats/bluray/supbd.h"
#include "formats/bluray/supxml.h"
#include "formats/dvd/subdvd.h"
#include "formats/dvd/supdvd.h"
#include "processor/subtitleprocessor.h"
#include "tests/subdvd_fixtures.h"
#include "tests/suphd_fixtures.h"
#include "tests/support/support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QtTest>

namespace {

// Loads run with the flag a task sets.
struct RunningProcessor : LoggedProcessor
{
    RunningProcessor() { processor.runFlag = true; }
};

QString thrownMessage(const std::function<void()>& action)
{
    try {
        action();
    } catch (const QString& message) {
        return message;
    }
    return QString();
}

// Loads the processor's file; a thrown message fails the test with its text.
#define LOAD(processor)                                                                                  \
    do {                                                                                                 \
        const QString message = thrownMessage([&] { (processor)->loadStream(); });                       \
        QVERIFY2(message.isEmpty(), qPrintable(message));                                                \
    } while (false)

QString sintel()
{
    return testDataDir() + QStringLiteral("/pgs/sintel-en.sup");
}

}  // namespace

class TestLoaders : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            qFatal("cannot write fixture");
        }
        return path;
    }

    QString copyOf(const QString& source, const QString& name)
    {
        const QString path = dir.filePath(name);
        QFile::remove(path);
        if (!QFile::copy(source, path)) {
            qFatal("cannot copy fixture");
        }
        return path;
    }

private slots:
    void streamTypeFromMagic_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("type");
        QTest::newRow("Blu-ray") << QByteArray("PG\x00\x01", 4) << int(SubtitleProcessor::StreamSupBD);
        QTest::newRow("SP") << QByteArray("SPxy") << int(SubtitleProcessor::StreamSup);
        QTest::newRow("program stream") << QByteArray("\x00\x00\x01\xba\x44", 5)
                                        << int(SubtitleProcessor::StreamVobSubSub);
        QTest::newRow("xml") << QByteArray("<?xml version") << int(SubtitleProcessor::StreamXml);
        QTest::newRow("ifo") << QByteArray("DVDVIDEO-VTS") << int(SubtitleProcessor::StreamIfo);
        QTest::newRow("idx") << QByteArray("# VobSub index file, v7 (do not modify this line!)")
                             << int(SubtitleProcessor::StreamVobSubIdx);
        QTest::newRow("P and another letter") << QByteArray("PX\x00\x01", 4) << int(SubtitleProcessor::StreamUnknown);
        QTest::newRow("three bytes") << QByteArray("DVD") << int(SubtitleProcessor::StreamUnknown);
        QTest::newRow("anything else") << QByteArray("RIFF") << int(SubtitleProcessor::StreamUnknown);
    }
    void streamTypeFromMagic()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, type);
        const QString path = writeFile(QStringLiteral("probe"), bytes);
        const QByteArray magic = SubtitleProcessor::readFileMagic(path, 4);
        const int probed = magic.isEmpty() ? int(SubtitleProcessor::StreamUnknown)
                                           : int(SubtitleProcessor::streamTypeFromMagic(magic));
        QCOMPARE(probed, type);
    }

    void magicOfMissingAndShortFiles()
    {
        QVERIFY(SubtitleProcessor::readFileMagic(dir.filePath("missing"), 4).isEmpty());
        QVERIFY(SubtitleProcessor::readFileMagic(writeFile("short", "PG"), 4).isEmpty());
        QCOMPARE(SubtitleProcessor::readFileMagic(writeFile("short2", "PG"), 2), QByteArray("PG"));
    }

    void bluRayLoadDerivesSettings()
    {
        RunningProcessor processor;
        processor->fileName = sintel();
        LOAD(processor);
        QVERIFY(processor->supBD);
        QCOMPARE(processor->substream.data(), static_cast<Substream*>(processor->supBD.data()));
        QCOMPARE(int(processor->inMode), int(SubtitleProcessor::InputSupBD));
        QVERIFY(processor->dvdTargetCaption);
        QCOMPARE(processor->substream->frameCount(), 26);
        QCOMPARE(processor->fpsSrc, processor->supBD->captionFrameRate(0));
        QVERIFY(processor->fpsSrcCertain);
        QVERIFY(processor.log.startsWith(QString("Loading %1\n").arg(sintel())));

        // The thresholds come from the palette of the first caption, decoded by the load.
        Palette* palette = processor->substream->palette();
        const int y = palette->yData()[processor->substream->primaryColorIndex()];
        QVERIFY(y > 30);
        QCOMPARE(processor->lumThresholds, QVector<int>({(2 * y) / 3, y / 3}));
    }

    void languageFromWholeWordsOfTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("setByUser");
        QTest::addColumn<int>("language");
        QTest::newRow("english_forced") << "english_forced.sup" << false << 1;
        QTest::newRow("Movie.French") << "Movie.French.sup" << false << 2;
        QTest::newRow("Twilight is not Twi") << "Twilight.sup" << false << 77;
        QTest::newRow("two names: first row wins") << "Spanish-German.sup" << false << 0;
        QTest::newRow("two-word name") << "film.hiri motu.sup" << false << 66;
        QTest::newRow("given by the user") << "english_forced.sup" << true << 77;
    }
    void languageFromWholeWordsOfTheName()
    {
        QFETCH(QString, name);
        QFETCH(bool, setByUser);
        QFETCH(int, language);
        RunningProcessor processor;
        processor->languageIdx = 77;
        processor->languageSetByUser = setByUser;
        processor->fileName = copyOf(testDataDir() + "/pgs/small-128x64.sup", name);
        LOAD(processor);
        QCOMPARE(processor->languageIdx, language);
        QCOMPARE(processor.log.contains("by filename"), language != 77);
        if (language != 77) {
            QVERIFY(processor.log.contains(QString("Selected language '%1 (%2)' by filename\n")
                                                .arg(languageTable[language][0], languageTable[language][1])));
        }
    }

    // The XML rule comes before the magic of the content.
    void xmlByNameWins()
    {
        RunningProcessor processor;
        processor->fileName = copyOf(sintel(), "movie.xml");
        QVERIFY(!thrownMessage([&] { processor->loadStream(); }).isEmpty());
        QVERIFY(!processor->supBD);
        QVERIFY(!processor->substream);
    }

    // A failed load keeps the stream loaded before and what was derived from it.
    void failedLoadKeepsThePreviousStream()
    {
        RunningProcessor processor;
        processor->fileName = sintel();
        LOAD(processor);
        QSharedPointer<Substream> loaded = processor->substream;
        QSharedPointer<SupBD> reader = processor->supBD;
        const QVector<int> thresholds = processor->lumThresholds;

        processor->fileName = writeFile("empty.sup", QByteArray());
        QVERIFY(!thrownMessage([&] { processor->loadStream(); }).isEmpty());
        QCOMPARE(processor->substream, loaded);
        QCOMPARE(processor->supBD, reader);
        QCOMPARE(processor->lumThresholds, thresholds);
    }

    // A stream whose file holds no caption is a clear error, never a stream with nothing in it.
    void streamWithoutCaptions()
    {
        RunningProcessor processor;
        processor->fileName = writeFile("nothing.sup", QByteArray("PG\x00\x00\x00\x00\x00\x00\x00\x00\x80\x00\x00", 13));
        const QString message = thrownMessage([&] { processor->loadStream(); });
        QVERIFY2(!message.isEmpty(), qPrintable(processor.log));
        QVERIFY(!processor->substream);
    }

    // Two DVD captions of 600x80 on a PAL or NTSC screen, written by our own writers.
    QVector<CaptionToWrite> dvdCaptions()
    {
        QVector<CaptionToWrite> list(2);
        for (int i = 0; i < 2; ++i) {
            list[i].bitmap = captionLikeBitmap(600, 80, i);
            list[i].startTime = 90000 * (i + 1);
            list[i].endTime = 90000 * (i + 1) + 45000;
            list[i].x = 60;
            list[i].y = 450;
        }
        return list;
    }

    void writeDvdSup(const QString& supName, const QString& ifoName, int screenHeight)
    {
        RunningProcessor writerProcessor;
        SupDVD writer(QString(), QString(), writerProcessor.get());
        QFile sup(supName);
        QVERIFY(sup.open(QIODevice::WriteOnly));
        SubPictureDVD first;
        for (const CaptionToWrite& item : dvdCaptions()) {
            SubPictureDVD caption;
            caption.screenWidth = 720;
            caption.screenHeight = screenHeight;
            caption.startTime = item.startTime;
            caption.endTime = item.endTime;
            caption.setXOffset(item.x);
            caption.setYOffset(item.y);
            caption.setImageWidth(item.bitmap.width());
            caption.setImageHeight(item.bitmap.height());
            caption.palette = item.palette;
            caption.alpha = item.alpha;
            const QVector<uchar> bytes = writer.encodeSupPacket(&caption, item.bitmap);
            sup.write(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
            if (first.startTime < 0) {
                first = caption;
            }
        }
        sup.close();
        if (!ifoName.isEmpty()) {
            writerProcessor->languageIdx = 2;
            writer.writeIfo(ifoName, &first, writerProcessor->defaultDvdPalette);
        }
    }

    // VobSub opens through either of its two files and takes the other from beside it; the
    // thresholds come from the first caption's colours, not from an undecoded stream.
    void vobSubThroughEitherFile_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::newRow("sub") << "sub";
        QTest::newRow("idx") << "idx";
    }
    void vobSubThroughEitherFile()
    {
        QFETCH(QString, opened);
        const QString base = dir.filePath("vobsub");
        RunningProcessor processor;
        writeVobSub(base, dvdCaptions(), processor.get());
        processor->fileName = base + "." + opened;
        LOAD(processor);
        QVERIFY(processor->subDVD);
        QCOMPARE(int(processor->inMode), int(SubtitleProcessor::InputVobSub));
        QCOMPARE(processor->substream->frameCount(), 2);
        QCOMPARE(processor->dvdStreamPalette.size(), 16);
        QCOMPARE(processor->currentDvdStreamPalette.colors(), processor->dvdStreamPalette.colors());
        QCOMPARE(processor->fpsSrc, 25.0);
        QVERIFY(processor->useBT601 && processor->fpsSrcCertain);
        // Entry 1 (240, 240, 240; Y 222) dominates; the darkest visible entry is 3 (153, 153, 153; Y 147).
        QCOMPARE(processor->lumThresholds, QVector<int>({147 + (9 * 75) / 10, 147 + (3 * 75) / 10}));
    }

    void dvdSupWithItsIfo_data()
    {
        QTest::addColumn<QString>("supName");
        QTest::addColumn<QString>("ifoName");
        QTest::addColumn<QString>("opened");
        QTest::newRow("sup beside ifo") << "movie.sup" << "movie.ifo" << "movie.sup";
        QTest::newRow("upper case") << "MOVIE.SUP" << "MOVIE.IFO" << "MOVIE.SUP";
        QTest::newRow("ifo opened") << "film.sup" << "film.IFO" << "film.IFO";
    }
    void dvdSupWithItsIfo()
    {
        QFETCH(QString, supName);
        QFETCH(QString, ifoName);
        QFETCH(QString, opened);
        QTemporaryDir folder;
        writeDvdSup(folder.filePath(supName), folder.filePath(ifoName), 480);
        RunningProcessor processor;
        processor->fileName = folder.filePath(opened);
        LOAD(processor);
        QVERIFY(processor->supDVD);
        QCOMPARE(int(processor->inMode), int(SubtitleProcessor::InputSupDVD));
        QCOMPARE(processor->warnings, 0);
        QCOMPARE(processor->languageIdx, 2);
        QCOMPARE(processor->substream->subPicture(0)->screenHeight, 480);
        QCOMPARE(processor->fpsSrc, 30000.0 / 1001);
        QVERIFY(processor->lumThresholds != QVector<int>({16, 16}));
    }

    void dvdSupWithoutIfo()
    {
        const QString sup = dir.filePath("alone.sup");
        writeDvdSup(sup, QString(), 576);
        RunningProcessor processor;
        processor->fileName = sup;
        LOAD(processor);
        QVERIFY(processor->supDVD);
        QCOMPARE(processor->warnings, 1);
        QVERIFY(processor.log.contains("WARNING: No IFO file specified.  Assuming 720x576 and 25fps.\n"));
    }

    // An "SP" file the DVD SUP reader rejects is an HD-DVD SUP; the failed attempt leaves no counts.
    void hdDvdAfterTheDvdSupAttempt()
    {
        using namespace suphd_fixtures;
        suphd_fixtures::PacketSpec spec;
        spec.rows = pattern(300, 40);
        RunningProcessor processor;
        processor->fileName = writeFile("hd.sup", buildPacket(spec));
        LOAD(processor);
        QVERIFY(processor->supHD);
        QVERIFY(!processor->supDVD);
        QCOMPARE(int(processor->inMode), int(SubtitleProcessor::InputSupHD));
        QVERIFY(processor.log.contains("SUP file was not a valid DVD SUP file. Attempting to load as HD DVD SUP.\n"));
        QCOMPARE(processor->errors, 0);
        QCOMPARE(processor->warnings, 0);
        QCOMPARE(processor->fpsSrc, 24000.0 / 1001);
        QVERIFY(!processor->useBT601 && !processor->fpsSrcCertain);
    }

    void bdnXml_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("language");
        QTest::newRow("ENG") << "ENG" << 1;
        QTest::newRow("unknown code") << "xxx" << 77;
    }
    void bdnXml()
    {
        QFETCH(QString, code);
        QFETCH(int, language);
        QTemporaryDir folder;
        QImage png(200, 50, QImage::Format_ARGB32);
        png.fill(qRgba(255, 255, 255, 255));
        QVERIFY(png.save(folder.filePath("t_0001.png")));
        const QString xml = QString(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BDN Version=\"0.93\">\n<Description>\n"
            "<Name Title=\"t\" Content=\"\"/>\n<Language Code=\"%1\"/>\n"
            "<Format VideoFormat=\"1080p\" FrameRate=\"25\" DropFrame=\"False\"/>\n"
            "<Events Type=\"Graphic\" FirstEventInTC=\"00:00:01:00\" LastEventOutTC=\"00:00:02:00\" "
            "NumberofEvents=\"1\"/>\n</Description>\n<Events>\n"
            "<Event Forced=\"False\" InTC=\"00:00:01:00\" OutTC=\"00:00:02:00\">\n"
            "<Graphic Width=\"200\" Height=\"50\" X=\"100\" Y=\"900\">t_0001.png</Graphic>\n</Event>\n"
            "</Events>\n</BDN>\n").arg(code);
        QFile file(folder.filePath("movie.idx"));  // the content decides before the suffix
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(xml.toUtf8());
        file.close();

        RunningProcessor processor;
        processor->languageIdx = 77;
        processor->fileName = file.fileName();
        LOAD(processor);
        QVERIFY(processor->supXML);
        QCOMPARE(int(processor->inMode), int(SubtitleProcessor::InputXml));
        QCOMPARE(processor->languageIdx, language);
        QCOMPARE(processor->fpsSrc, 25.0);
        QVERIFY(processor->fpsSrcCertain);
        // White (Y 235) dominates the decoded caption.
        QCOMPARE(processor->lumThresholds, QVector<int>({156, 78}));
    }

    void releaseStreams()
    {
        RunningProcessor processor;
        processor->fileName = sintel();
        LOAD(processor);
        processor->releaseStreams();
        QVERIFY(!processor->substream && !processor->supBD && !processor->subDVD && !processor->supDVD &&
                !processor->supXML && !processor->supHD);
        QVERIFY(processor->dvdTargetCaption);
    }
};

// The worker slot on a thread of its own, as the window runs it.
class TestLoadWorker : public QObject
{
    Q_OBJECT

private slots:
    void signalsInOrderAndProcessorComesBack_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("complete") << false;
        QTest::newRow("cancelled") << true;
    }
    void signalsInOrderAndProcessorComesBack()
    {
        QFETCH(bool, cancel);
        SubtitleProcessor processor(nullptr, nullptr, false);
        QString log;
        processor.consoleStream = new QTextStream(&log);
        processor.fileName = sintel();
        processor.runFlag = true;
        processor.verbatim = true;

        QStringList events;
        connect(&processor, &SubtitleProcessor::windowTitleChanged, this,
                [&](const QString& title) { events << "title " + title; });
        connect(&processor, &SubtitleProcessor::progressDialogTitleChanged, this,
                [&](const QString& title) { events << "dialog title " + title; });
        connect(&processor, &SubtitleProcessor::progressDialogTextChanged, this,
                [&](const QString& text) { events << "text " + text; });
        connect(&processor, &SubtitleProcessor::progressDialogVisibilityChanged, this,
                [&](bool visible) { events << QString("visible %1").arg(visible); });
        connect(&processor, &SubtitleProcessor::progressDialogValueChanged, this, [&](int) {
            if (!events.contains("value")) {
                events << "value";
            }
        });
        // The cancel button of the progress dialog: clear the flag once the load is under way.
        if (cancel) {
            connect(&processor, &SubtitleProcessor::progressDialogValueChanged, &processor,
                    [&](int percent) {
                        if (percent >= 50) {
                            processor.runFlag = false;
                        }
                    },
                    Qt::DirectConnection);
        }
        QString finishedText = "none";
        bool backOnThisThread = false;
        connect(&processor, &SubtitleProcessor::loadingSubtitleFinished, this, [&](const QString& text) {
            finishedText = text;
            backOnThisThread = processor.thread() == QThread::currentThread();
            events << "finished";
        });

        QThread worker;
        processor.moveToThread(&worker);
        connect(&worker, &QThread::started, &processor, &SubtitleProcessor::readSubtitleStream);
        connect(&processor, &SubtitleProcessor::loadingSubtitleFinished, &worker, &QThread::quit);
        worker.start();
        QTRY_COMPARE_WITH_TIMEOUT(finishedText == "none", false, 60000);
        worker.wait();

        QVERIFY(backOnThisThread);
        QCOMPARE(finishedText, QString());
        QCOMPARE(events.first(), "title " + programNameVersion + " - " + QDir::toNativeSeparators(sintel()));
        QCOMPARE(events.mid(1, 3), QStringList({"dialog title Loading", "text Loading subtitle stream", "visible 1"}));
        QVERIFY(events.contains("value"));
        QCOMPARE(events.mid(events.size() - 2), QStringList({"visible 0", "finished"}));
        if (cancel) {
            QVERIFY(log.contains("Cancelled by user!"));
            QVERIFY(log.contains("Probably not all caption imported due to error.\n"));
            QVERIFY(processor.substream->frameCount() > 0);
            QVERIFY(processor.substream->frameCount() < 26);
        } else {
            QCOMPARE(processor.substream->frameCount(), 26);
        }
    }
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    TestLoaders loaders;
    TestLoadWorker worker;
    return QTest::qExec(&loaders, argc, argv) | QTest::qExec(&worker, argc, argv);
}

#include "test_loaders.moc"
