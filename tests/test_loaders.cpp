/*
 * Tests subtitle loading, the threaded load task, conversion between formats, export and caption
 * moving, against real processors and files on disk. Helpers write small DVD, VobSub, HD-DVD and
 * BDN XML sources or copy the sample Blu-ray stream, and a test then sets the processor's file
 * name, loads it and compares the fields the load derived. The conversion tests go further: load,
 * build target captions, choose an output mode, write, then load the result with a second
 * processor. That order matters, because the target captions are built from the loaded stream and
 * the writer works from them. Three suites run from one main, and the two that write files own
 * separate temporary folders.
 */
#include "core/constants.h"
#include "core/substream.h"
#include "formats/bluray/supbd.h"
#include "formats/bluray/supxml.h"
#include "formats/dvd/subdvd.h"
#include "formats/dvd/supdvd.h"
#include "processor/subtitleprocessor.h"
#include "tests/fakestream.h"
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
    // The flag is what cancels a task: the cancel tests clear it and expect the work to stop.
    // Setting it in the constructor means a plain load in a test is not taken for a cancelled one.
    RunningProcessor() { processor.runFlag = true; }
};

// Loads the processor's file; a thrown message fails the test with its text.
#define LOAD(processor)                                                                                  \
    do {                                                                                                 \
        const QString message = thrownMessage([&] { (processor)->loadStream(); });                       \
        QVERIFY2(message.isEmpty(), qPrintable(message));                                                \
    } while (false)

// Path of the Blu-ray sample used throughout. Several tests rely on its 26 captions, so exchanging
// the file means changing those counts too.
QString sintel()
{
    return testDataDir() + QStringLiteral("/pgs/sintel-en.sup");
}

// Two DVD captions of 600x80 on a PAL or NTSC screen, written by our own writers.
QVector<CaptionToWrite> dvdCaptions()
{
    // Times are in 90 kHz ticks, so the first caption runs from 90000 to 135000 (1.0 s to 1.5 s)
    // and the second from 180000 to 225000 (2.0 s to 2.5 s). The index also goes to the bitmap
    // maker as its last argument.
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

// Writes the captions one packet after another into a DVD SUP file and, when ifoName is not empty,
// an IFO for them. The screen height goes into the caption records, and through the IFO it reaches
// a later load: 480 is read back as NTSC, while a SUP without an IFO is taken as 576 lines.
// Failure to open the file aborts the run, because no test could go on without it.
void writeDvdSup(const QString& supName, const QString& ifoName, int screenHeight)
{
    RunningProcessor writerProcessor;
    QFile sup(supName);
    if (!sup.open(QIODevice::WriteOnly)) {
        qFatal("cannot write fixture");
    }
    SubPictureDVD first;
    for (const CaptionToWrite& item : dvdCaptions()) {
        SubPictureDVD caption = item.record(720, screenHeight);
        const QVector<uchar> bytes = SupDVD::encodeSupPacket(&caption, item.bitmap, writerProcessor->formatContext());
        sup.write(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
        // A new record has a negative start time, which marks it as not yet filled. The first
        // caption starts at 90000, so after the first pass the condition is false and the second
        // caption does not replace it. The copy is taken after encoding, so it includes whatever
        // the encoder stored in the record.
        if (first.startTime < 0) {
            first = caption;
        }
    }
    sup.close();
    if (!ifoName.isEmpty()) {
        // Index 2 differs from the index the loading test would see if the IFO were ignored, so
        // reading 2 back proves that the language travelled through the file.
        writerProcessor->languageIdx = 2;
        SupDVD::writeIfo(ifoName, &first, writerProcessor->defaultDvdPalette, writerProcessor->formatContext());
    }
}

// A BDN XML document with one 200x50 white caption, at 25 fps on a 1080p screen.
QString writeBdnXml(const QString& folder, const QString& name, const QString& languageCode)
{
    // The picture is opaque white over its whole area, so white must be the dominant colour of the
    // decoded caption. The thresholds expected in bdnXml follow from that.
    QImage png(200, 50, QImage::Format_ARGB32);
    png.fill(qRgba(255, 255, 255, 255));
    if (!png.save(folder + "/t_0001.png")) {
        qFatal("cannot write fixture");
    }
    const QString xml = QString(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BDN Version=\"0.93\">\n<Description>\n"
        "<Name Title=\"t\" Content=\"\"/>\n<Language Code=\"%1\"/>\n"
        "<Format VideoFormat=\"1080p\" FrameRate=\"25\" DropFrame=\"False\"/>\n"
        "<Events Type=\"Graphic\" FirstEventInTC=\"00:00:01:00\" LastEventOutTC=\"00:00:02:00\" "
        "NumberofEvents=\"1\"/>\n</Description>\n<Events>\n"
        "<Event Forced=\"False\" InTC=\"00:00:01:00\" OutTC=\"00:00:02:00\">\n"
        "<Graphic Width=\"200\" Height=\"50\" X=\"100\" Y=\"900\">t_0001.png</Graphic>\n</Event>\n"
        "</Events>\n</BDN>\n").arg(languageCode);
    QFile file(folder + "/" + name);
    if (!file.open(QIODevice::WriteOnly)) {
        qFatal("cannot write fixture");
    }
    file.write(xml.toUtf8());
    // The name is returned with the folder in front, ready for the processor's fileName. Leaving
    // the function destroys the QFile, which flushes and closes it, so the caller can load the
    // document at once.
    return file.fileName();
}

}  // namespace

// Covers the choice of reader for a file and the settings a load derives: language, frame rate,
// colour thresholds, input mode and warnings. The temporary folder is shared by the tests of this
// class and removed with the object, so file names must not collide where a file lying beside
// another one matters, as with an IFO next to a SUP.
class TestLoaders : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Creates or replaces a file in the shared folder and returns its full path. The data rows of
    // streamTypeFromMagic reuse the one name "probe" this way.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        return writeBinaryFile(dir.filePath(name), bytes);
    }

    QString copyOf(const QString& source, const QString& name)
    {
        const QString path = dir.filePath(name);
        // QFile::copy refuses to overwrite. Two language rows both use the name
        // english_forced.sup, so without this removal the second of them would abort the run.
        QFile::remove(path);
        if (!QFile::copy(source, path)) {
            qFatal("cannot copy fixture");
        }
        return path;
    }

private slots:
    void initTestCase()
    {
        // QtTest runs initTestCase before the other slots, so the sample files are checked once,
        // ahead of the tests that need them.
        REQUIRE_TEST_FILE(sintel());
        REQUIRE_TEST_FILE(testDataDir() + "/pgs/small-128x64.sup");
    }
    void streamTypeFromMagic_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("type");
        // The length is given explicitly because the bytes contain a zero; built from the bare
        // literal, the array would end after "PG" and have two bytes instead of four.
        QTest::newRow("Blu-ray") << QByteArray("PG\x00\x01", 4) << int(SubtitleProcessor::StreamSupBD);
        QTest::newRow("SP") << QByteArray("SPxy") << int(SubtitleProcessor::StreamSup);
        QTest::newRow("program stream") << QByteArray("\x00\x00\x01\xba\x44", 5)
                                        << int(SubtitleProcessor::StreamVobSubSub);
        QTest::newRow("xml") << QByteArray("<?xml version") << int(SubtitleProcessor::StreamXml);
        QTest::newRow("ifo") << QByteArray("DVDVIDEO-VTS") << int(SubtitleProcessor::StreamIfo);
        QTest::newRow("idx") << QByteArray("# VobSub index file, v7 (do not modify this line!)")
                             << int(SubtitleProcessor::StreamVobSubIdx);
        // The first letter alone must not select a reader: "PG" and "SP" are told apart by both
        // letters, and "PX" belongs to neither.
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
        // An empty result from readFileMagic means the file has fewer than four bytes, so there is
        // nothing to classify and the type is unknown. The row with "DVD" takes this branch; the
        // other rows have at least four bytes and reach streamTypeFromMagic.
        const int probed = magic.isEmpty() ? int(SubtitleProcessor::StreamUnknown)
                                           : int(SubtitleProcessor::streamTypeFromMagic(magic));
        QCOMPARE(probed, type);
    }

    // readFileMagic returns either the full number of bytes asked for or nothing. Two bytes on
    // disk give an empty array when four are wanted and "PG" when two are wanted, so a caller
    // cannot tell a missing file from a short one, but also never gets a partial magic.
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
        // Both pointers must refer to the same object: the general stream pointer and the
        // format-specific one are two views of one reader, not two readers.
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
        // A black entry would make the next comparison nearly empty, since a Y of 0 gives the
        // thresholds 0 and 0. Requiring more than 30 shows that a real colour was decoded.
        QVERIFY(y > 30);
        // Integer division after the multiplication fixes the rounding: with Y 235 the pair is 470
        // / 3 = 156 and 235 / 3 = 78. Computing 2 * (y / 3) would also give 156 here, but for Y
        // 200 it gives 132 instead of 133.
        QCOMPARE(processor->lumThresholds, QVector<int>({(2 * y) / 3, y / 3}));
    }

    void languageFromWholeWordsOfTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("setByUser");
        QTest::addColumn<int>("language");
        QTest::newRow("english_forced") << "english_forced.sup" << false << 1;
        QTest::newRow("Movie.French") << "Movie.French.sup" << false << 2;
        // Here 77 stands for "unchanged", since the test puts that index in place before loading.
        // A name is matched as a whole word, so the letters Twi at the start of Twilight must not
        // count.
        QTest::newRow("Twilight is not Twi") << "Twilight.sup" << false << 77;
        // Both words are language names, and the lower table row is chosen although the other name
        // comes first in the file name.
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
        // The start value is one that no row expects as a detected language. An index of 77 after
        // the load, together with a log without "by filename", therefore shows that the name was
        // not used.
        processor->languageIdx = 77;
        processor->languageSetByUser = setByUser;
        processor->fileName = copyOf(testDataDir() + "/pgs/small-128x64.sup", name);
        LOAD(processor);
        QCOMPARE(processor->languageIdx, language);
        QCOMPARE(processor.log.contains("by filename"), language != 77);
        // The log line is built from the same table row as the index, so the test notices a
        // message that names another language than the one selected.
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
        // These shared pointers keep the first stream and reader alive. If they were released, a
        // new object could be placed at the same address and the comparisons below could pass by
        // accident.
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
        // The file begins with "PG", so its type is recognised and the failure has to come from
        // the load finding no caption. This differs from the empty file above, which has no magic
        // at all. The explicit length keeps the zero bytes.
        processor->fileName = writeFile("nothing.sup", QByteArray("PG\x00\x00\x00\x00\x00\x00\x00\x00\x80\x00\x00", 13));
        const QString message = thrownMessage([&] { processor->loadStream(); });
        QVERIFY2(!message.isEmpty(), qPrintable(processor.log));
        QVERIFY(!processor->substream);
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
        // Both files are written anew for each row, and the row then decides which of the two
        // names is given to the processor. The checks that follow are the same for both, so the
        // way in must make no difference.
        writeVobSub(base, dvdCaptions(), processor.get());
        processor->fileName = base + "." + opened;
        LOAD(processor);
        QVERIFY(processor->subDVD);
        QCOMPARE(int(processor->inMode), int(SubtitleProcessor::InputVobSub));
        QCOMPARE(processor->substream->frameCount(), 2);
        QCOMPARE(processor->dvdStreamPalette.size(), 16);
        QCOMPARE(processor->currentDvdStreamPalette.colors(), processor->dvdStreamPalette.colors());
        QCOMPARE(processor->fpsSrc, 25.0);
        // The range is 222 - 147 = 75. In integers, 9 * 75 / 10 is 67 and 3 * 75 / 10 is 22, so
        // the expected thresholds are 214 and 169.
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
        // A folder per row keeps the pairs apart. On a file system that ignores case, movie.sup
        // and MOVIE.SUP would otherwise be the same file, and the upper case row could find the
        // wrong partner.
        QTemporaryDir folder;
        writeDvdSup(folder.filePath(supName), folder.filePath(ifoName), 480);
        RunningProcessor processor;
        processor->fileName = folder.filePath(opened);
        LOAD(processor);
        QVERIFY(processor->supDVD);
        QCOMPARE(int(processor->inMode), int(SubtitleProcessor::InputSupDVD));
        // No warning may appear here, because an IFO that was not found raises exactly one, as
        // dvdSupWithoutIfo checks. A zero therefore confirms that the partner file was located,
        // whatever the case of its suffix.
        QCOMPARE(processor->warnings, 0);
        QCOMPARE(processor->languageIdx, 2);
        QCOMPARE(processor->substream->subPicture(0)->screenHeight, 480);
        QCOMPARE(processor->fpsSrc, 30000.0 / 1001);
        // With the darkest and the dominant colour both at Y 16, the range is 0 and both
        // thresholds come out as 16. Anything else shows that the caption's own colours were used.
        QVERIFY(processor->lumThresholds != QVector<int>({16, 16}));
    }

    void dvdSupWithoutIfo()
    {
        const QString sup = dir.filePath("alone.sup");
        // An empty IFO name makes the helper skip that file, and no other test puts an alone.ifo
        // in the shared folder. The load has to succeed on the assumed PAL values and say so in a
        // warning.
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
        // The DVD attempt comes first and fails on this file, so errors or warnings it had counted
        // would still be visible here if they were not taken back.
        QCOMPARE(processor->errors, 0);
        QCOMPARE(processor->warnings, 0);
        QCOMPARE(processor->fpsSrc, 24000.0 / 1001);
        // Unlike the DVD and BDN XML loads, this one marks its frame rate of 24000 / 1001 as
        // uncertain.
        QVERIFY(!processor->useBT601 && !processor->fpsSrcCertain);
    }

    void bdnXml_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("language");
        QTest::newRow("ENG") << "ENG" << 1;
        // A code that is not in the language table must leave the index as it was, which is again
        // 77. The name movie.idx contains no language word, so the change to 1 in the other row
        // can come only from the document.
        QTest::newRow("unknown code") << "xxx" << 77;
    }
    void bdnXml()
    {
        QFETCH(QString, code);
        QFETCH(int, language);
        QTemporaryDir folder;
        // The content decides before the suffix.
        const QString name = writeBdnXml(folder.path(), "movie.idx", code);

        RunningProcessor processor;
        processor->languageIdx = 77;
        processor->fileName = name;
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
        // Releasing drops the general pointer and all five format-specific ones together. One left
        // behind would keep a reader alive and make the processor look as if it still had a file
        // loaded. The DVD target caption is not part of the stream and has to survive.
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
    void initTestCase() { REQUIRE_TEST_FILE(sintel()); }
    void signalsInOrderAndProcessorComesBack_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("complete") << false;
        QTest::newRow("cancelled") << true;
    }
    // Starts readSubtitleStream on a worker thread and records the signals it sends. The lambdas
    // use this object as context, so while the worker emits, they are queued and run on the test's
    // thread; the event list is therefore touched by one thread and needs no lock.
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
        // Progress arrives many times, and how often depends on the file. Recording it once keeps
        // the list short and makes the fixed positions at its start and end easy to compare.
        connect(&processor, &SubtitleProcessor::progressDialogValueChanged, this, [&](int) {
            if (!events.contains("value")) {
                events << "value";
            }
        });
        // The cancel button of the progress dialog: clear the flag once the load is under way.
        if (cancel) {
            // The direct connection runs the lambda inside the emit, on the loading thread, so the
            // flag is cleared while the load is still going. A queued call to the test's thread
            // could arrive after the last caption, and the cancelled row would then see all 26.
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
            // Qt lets an object be moved away only by the thread it belongs to, so the test cannot
            // fetch the processor back itself; the task has to do it before it reports the end.
            // The check is made inside the handler because that is where a window would start
            // using the processor again.
            backOnThisThread = processor.thread() == QThread::currentThread();
            events << "finished";
        });

        QThread worker;
        // The move comes after the connections and before the start. The started signal then
        // invokes the slot on the worker; without the move the load would run on the test's own
        // thread.
        processor.moveToThread(&worker);
        connect(&worker, &QThread::started, &processor, &SubtitleProcessor::readSubtitleStream);
        connect(&processor, &SubtitleProcessor::loadingSubtitleFinished, &worker, &QThread::quit);
        worker.start();
        // The macro spins the event loop while it waits, and without that the queued signals would
        // never be delivered. The text starts as "none" because an empty string is the successful
        // result and could not be told from "not finished".
        QTRY_COMPARE_WITH_TIMEOUT(finishedText == "none", false, 60000);
        // The log string is written by the worker, so it is read only after the thread has ended.
        worker.wait();

        QVERIFY(backOnThisThread);
        // The text is empty in the cancelled row too: a cancelled load is no error, and the
        // captions read so far are kept.
        QCOMPARE(finishedText, QString());
        QCOMPARE(events.first(), "title " + programNameVersion + " - " + QDir::toNativeSeparators(sintel()));
        QCOMPARE(events.mid(1, 3), QStringList({"dialog title Loading", "text Loading subtitle stream", "visible 1"}));
        QVERIFY(events.contains("value"));
        QCOMPARE(events.mid(events.size() - 2), QStringList({"visible 0", "finished"}));
        if (cancel) {
            QVERIFY(log.contains("Cancelled by user!"));
            QVERIFY(log.contains("Probably not all caption imported due to error.\n"));
            // The flag falls at 50 percent or later, so some captions have been read and some are
            // still missing. The count lies between the two limits without being fixed, since the
            // exact stopping point depends on the progress steps.
            QVERIFY(processor.substream->frameCount() > 0);
            QVERIFY(processor.substream->frameCount() < 26);
        } else {
            QCOMPARE(processor.substream->frameCount(), 26);
        }
    }
};


// Every input format through the processor alone, to every output mode, checked by other programs
// and read back by our own loader.
class TestEndToEnd : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Makes a source file of the format in the temporary folder; returns its name and caption count.
    QString makeSource(const QString& format, int* count)
    {
        const QString folder = dir.filePath(format);
        QDir().mkpath(folder);
        if (format == "pgs") {
            *count = 26;
            const QString path = folder + "/sintel.sup";
            // QFile::copy does not replace an existing file, so the copy made for the first mode
            // also serves the later ones.
            QFile::copy(sintel(), path);
            return path;
        }
        if (format == "vobsub") {
            *count = 2;
            RunningProcessor writer;
            writeVobSub(folder + "/movie", dvdCaptions(), writer.get());
            return folder + "/movie.idx";
        }
        if (format == "dvdsup") {
            *count = 2;
            writeDvdSup(folder + "/movie.sup", folder + "/movie.ifo", 576);
            return folder + "/movie.sup";
        }
        if (format == "hddvd") {
            *count = 1;
            suphd_fixtures::PacketSpec spec;
            spec.rows = suphd_fixtures::pattern(300, 40);
            return writeBinaryFile(folder + "/hd.sup", suphd_fixtures::buildPacket(spec));
        }
        *count = 1;
        return writeBdnXml(folder, "movie.xml", "eng");
    }

    // Counts the captions another program sees in the file. Any failure or any text on the error
    // channel, warnings included, gives -1, which can never equal an expected count. A frame that
    // merely clears the screen has no rectangle, so counting num_rects=1 leaves it out.
    static int probedCaptions(const QString& file)
    {
        const PeerResult probe = runPeer("ffprobe", {"-v", "warning", "-show_frames", "-of", "compact", file});
        if (probe.exitCode != 0 || !probe.standardError.trimmed().isEmpty()) {
            qWarning("%s", probe.standardError.constData());
            return -1;
        }
        return QString::fromUtf8(probe.standardOutput).count(QStringLiteral("num_rects=1"));
    }

private slots:
    void initTestCase() { REQUIRE_TEST_FILE(sintel()); }
    void convert_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("mode");
        for (const char* format : {"pgs", "vobsub", "dvdsup", "hddvd", "xml"}) {
            // The five formats and four modes give 20 rows. The mode is the number of the output
            // format and also the index into the suffix list in convert: 0 SUB/IDX, 1 SUP/IFO, 2
            // Blu-ray SUP, 3 XML.
            for (int mode = 0; mode < 4; ++mode) {
                QTest::addRow("%s to %s", format, qPrintable(outputModeNames[mode])) << QString(format) << mode;
            }
        }
    }
    void convert()
    {
        REQUIRE_PEER("ffprobe");
        REQUIRE_PEER("xmllint");
        QFETCH(QString, format);
        QFETCH(int, mode);
        int count = 0;
        const QString source = makeSource(format, &count);

        RunningProcessor processor;
        processor->fileName = source;
        LOAD(processor);
        QCOMPARE(processor->substream->frameCount(), count);
        // The target resolution must be set before the target captions are built, because the
        // build uses it. PAL is chosen for every source, so the file read back must report 576
        // lines even when it began as a 1080-line caption.
        processor->convertResolution = true;
        processor->resolutionTrg = SubtitleProcessor::ResolutionPAL;
        processor->buildTargetCaptions();
        processor->outputMode = SubtitleProcessor::OutputMode(mode);
        const QString suffixes[] = {"sub", "sup", "sup", "xml"};
        // Modes 1 and 2 both end in .sup, so the mode number is part of the name. From pgs they
        // become pgs-1.sup and pgs-2.sup, and neither overwrites the other.
        const QString base = dir.filePath(QString("%1-%2").arg(format).arg(mode));
        const QString target = base + "." + suffixes[mode];
        const QString message = thrownMessage([&] { processor->writeStream(target); });
        QVERIFY2(message.isEmpty(), qPrintable(message));

        switch (mode) {
        case SubtitleProcessor::OutputVobSub:
            QCOMPARE(probedCaptions(base + ".idx"), count);
            break;
        case SubtitleProcessor::OutputSupBD:
            QCOMPARE(probedCaptions(target), count);
            break;
        case SubtitleProcessor::OutputXml:
            QCOMPARE(runPeer("xmllint", {"--noout", target}).exitCode, 0);
            break;
        default:
            QVERIFY(QFileInfo::exists(base + ".ifo"));
            break;
        }

        RunningProcessor reader;
        // For VobSub the writer was given the .sub name, but the index is opened here, so the
        // reader has to find the .sub from it. This also shows that the pair was written with
        // matching names.
        reader->fileName = mode == SubtitleProcessor::OutputVobSub ? base + ".idx" : target;
        LOAD(reader);
        QCOMPARE(reader->substream->frameCount(), count);
        QCOMPARE(reader->substream->subPicture(0)->screenHeight, 576);
        // Compared with the target caption, not the source, since the target is what the writer
        // was given.
        QCOMPARE(reader->substream->startTime(0), processor->targetCaptions[0]->startTime);
    }

    // The export and move tasks as the window runs them: signals in order, cancel, console mode.
    void exportTask_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("text");
        QTest::newRow("SUP/IFO") << 1 << false << "Exporting SUP/IFO";
        QTest::newRow("SUB/IDX cancelled") << 0 << true << "Exporting SUB/IDX";
        QTest::newRow("XML/PNG") << 3 << false << "Exporting XML/PNG";
    }
    void exportTask()
    {
        QFETCH(int, mode);
        QFETCH(bool, cancel);
        QFETCH(QString, text);
        RunningProcessor processor;
        processor->fileName = sintel();
        LOAD(processor);
        processor->convertResolution = true;
        processor->buildTargetCaptions();
        processor->outputMode = SubtitleProcessor::OutputMode(mode);
        // fileName has two roles: it was the source for the load above and is now the destination
        // of the export. Changing it earlier would make the load look for a file that does not
        // exist yet.
        processor->fileName = dir.filePath(QString("task%1.out").arg(mode));
        // The flag is cleared after the load, which needs it set. The export must respect a flag
        // that is already false rather than set it again, and then end with the cancel text.
        processor->runFlag = !cancel;

        QStringList events;
        connect(&processor.processor, &SubtitleProcessor::progressDialogTextChanged, this,
                [&](const QString& t) { events << t; });
        connect(&processor.processor, &SubtitleProcessor::progressDialogVisibilityChanged, this,
                [&](bool visible) { events << QString("visible %1").arg(visible); });
        connect(&processor.processor, &SubtitleProcessor::writingSubtitleFinished, this,
                [&](const QString& error) { events << "finished " + error; });
        // The call runs on this thread, so the handlers are called directly and the list is
        // complete when it returns. The dialog has to be hidden before the finished signal in the
        // cancelled row as well.
        processor->createSubtitleStream();
        QCOMPARE(events, QStringList({text, "visible 1", "visible 0", cancel ? "finished Cancelled by user!" : "finished "}));
    }

    // Whatever a task throws, its finished signal arrives with a text and the dialog is hidden.
    void tasksCatchEveryException()
    {
        class ThrowingStream : public FakeStream
        {
        public:
            using FakeStream::FakeStream;

        protected:
            DecodedCaption decodeValidCaption(int, const FormatContext&) override
            {
                // A standard exception is not the QString that damaged captions throw in the next
                // test, so it is not passed over: it ends the whole move, and its what() text
                // becomes the error.
                throw std::runtime_error("decoder broke");
            }
        };
        RunningProcessor processor;
        // The stream is put in directly instead of being loaded, so what loadStream would have
        // provided, such as the DVD target caption below, has to be set by hand.
        processor->substream.reset(new ThrowingStream({makeCaption(720, 576, 10, 10, 100, 20, 0, 9000)}));
        processor->dvdTargetCaption = new SubPictureDVD;
        processor->buildTargetCaptions();
        processor->setMoveModeY(SubtitleProcessor::MoveYInside);
        QStringList events;
        connect(&processor.processor, &SubtitleProcessor::progressDialogVisibilityChanged, this,
                [&](bool visible) { events << QString("visible %1").arg(visible); });
        connect(&processor.processor, &SubtitleProcessor::moveAllFinished, this,
                [&](const QString& error) { events << "finished " + error; });
        processor->moveAll();
        QCOMPARE(events, QStringList({"visible 1", "visible 0", "finished decoder broke"}));
    }

    // A caption that cannot be decoded stays where it is, with a warning, and the others are moved.
    void moveAllPassesOverACaptionThatCannotBeDecoded()
    {
        class SecondFails : public FakeStream
        {
        public:
            using FakeStream::FakeStream;

        protected:
            DecodedCaption decodeValidCaption(int index, const FormatContext&) override
            {
                // Index 1 is the second caption; messages count from 1, hence "caption 2". A
                // thrown QString means that this one caption is damaged, and the move goes on to
                // the third.
                if (index == 1)
                    throw QStringLiteral("Caption 2 is damaged");
                DecodedCaption decoded;
                // The picture has the full 100x20 size of the caption, so cropping to the visible
                // part leaves the width at 100, which the expected positions below depend on.
                decoded.bitmap = Bitmap(100, 20, 1);
                decoded.palette = Palette(2, true);
                decoded.palette.setARGB(1, 0xffffffff);
                return decoded;
            }
        };
        RunningProcessor processor;
        processor->substream.reset(new SecondFails({makeCaption(720, 576, 10, 10, 100, 20, 0, 9000),
                                                    makeCaption(720, 576, 10, 10, 100, 20, 90000, 99000),
                                                    makeCaption(720, 576, 10, 10, 100, 20, 180000, 189000)}));
        processor->inMode = SubtitleProcessor::InputSupBD;
        processor->outputMode = SubtitleProcessor::OutputSupBD;
        processor->dvdTargetCaption = new SubPictureDVD;
        processor->buildTargetCaptions();
        processor->setMoveModeX(SubtitleProcessor::MoveXRight);
        QString error = "none";
        connect(&processor.processor, &SubtitleProcessor::moveAllFinished, this, [&](const QString& e) { error = e; });
        processor->moveAll();
        QCOMPARE(error, QString());
        QVERIFY2(processor.log.contains("WARNING: Caption 2 is damaged: caption 2 at 00:00:01.000 is not moved\n"),
                 qPrintable(processor.log));
        // Moved right, the caption starts at 720 - 100 - 10 = 610, with 10 pixels left at the
        // edge. The damaged one keeps its original 10, and the third shows that the loop did not
        // stop. The warning gives 00:00:01.000 for the start time of 90000.
        QCOMPARE(processor->targetCaptions[0]->xOffset(), 610);
        QCOMPARE(processor->targetCaptions[1]->xOffset(), 10);
        QCOMPARE(processor->targetCaptions[2]->xOffset(), 610);
    }

    void moveAllCaptions_data()
    {
        QTest::addColumn<int>("moveY");
        QTest::addColumn<int>("moveX");
        QTest::addColumn<QString>("line");
        // The numbers are the values of the move modes: for Y, 2 is inside and 3 outside; for X, 3
        // is left and 4 right; 0 leaves that direction alone. The message joins the two parts with
        // "and" only when both are set.
        QTest::newRow("inside and left") << 2 << 3 << "Moving captions inside cinemascope bars and to the left.\n";
        QTest::newRow("right only") << 0 << 4 << "Moving captions to the right.\n";
        QTest::newRow("outside only") << 3 << 0 << "Moving captions outside cinemascope bars.\n";
        QTest::newRow("nothing") << 0 << 0 << "";
    }
    void moveAllCaptions()
    {
        QFETCH(int, moveY);
        QFETCH(int, moveX);
        QFETCH(QString, line);
        const QString base = dir.filePath("moving");
        {
            RunningProcessor writer;
            writeVobSub(base, dvdCaptions(), writer.get());
        }
        // Each pass loads the files again, so the console run begins from the original positions
        // and not from those the first run left behind.
        for (bool console : {false, true}) {
            RunningProcessor processor;
            processor->fileName = base + ".idx";
            LOAD(processor);
            processor->buildTargetCaptions();
            processor->verbatim = true;
            processor->cliMode = console;
            processor->setMoveModeY(SubtitleProcessor::MoveModeY(moveY));
            processor->setMoveModeX(SubtitleProcessor::MoveModeX(moveX));
            // Decoding crops the captions to their visible part; only the move may change them after that.
            for (int i = 0; i < processor->targetCaptions.size(); ++i) {
                // Without this step a changed offset could come from the crop as well as from the
                // move, and the comparison would prove nothing.
                processor->convertCaption(i, i + 1, processor->targetCaptions.size(), true);
            }
            QVector<QPoint> before;
            for (SubPicture* caption : processor->targetCaptions) {
                before << QPoint(caption->xOffset(), caption->yOffset());
            }
            // The load and conversion have already logged text; clearing it lets the check below
            // demand that the move message comes first.
            processor.log.clear();
            processor->moveAllCaptions();
            if (line.isEmpty()) {
                QVERIFY(!processor.log.contains("Moving captions"));
            } else {
                QVERIFY2(processor.log.startsWith(line), qPrintable(processor.log));
            }
            QVector<QPoint> after;
            for (SubPicture* caption : processor->targetCaptions) {
                after << QPoint(caption->xOffset(), caption->yOffset());
            }
            // Console mode moves nothing here: each caption is moved once, by its conversion.
            QCOMPARE(after == before, console || (moveX == 0 && moveY == 0));
        }
    }
};

// Runs the three suites and joins their results with a bitwise or, so the exit code is zero only
// if every suite returned zero. C++ does not fix the order in which the operands are evaluated, so
// no suite may depend on another having run. The application object must exist first, because the
// worker test needs an event loop.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    TestLoaders loaders;
    TestLoadWorker worker;
    TestEndToEnd endToEnd;
    return QTest::qExec(&loaders, argc, argv) | QTest::qExec(&worker, argc, argv) |
           QTest::qExec(&endToEnd, argc, argv);
}

#include "test_loaders.moc"
