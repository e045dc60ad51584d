#include "core/constants.h"
#include "core/substream.h"
#include "formats/bluray/supbd.h"
#include "processor/subtitleprocessor.h"
#include "tests/support/support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QtTest>

namespace {

// A console-mode processor whose log goes into a string.
struct LoggedProcessor
{
    LoggedProcessor() : processor(nullptr, nullptr, false)
    {
        processor.consoleStream = new QTextStream(&log);
        processor.runFlag = true;
    }
    SubtitleProcessor* operator->() { return &processor; }

    QString log;
    SubtitleProcessor processor;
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
        LoggedProcessor processor;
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
        LoggedProcessor processor;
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
        LoggedProcessor processor;
        processor->fileName = copyOf(sintel(), "movie.xml");
        QVERIFY(!thrownMessage([&] { processor->loadStream(); }).isEmpty());
        QVERIFY(!processor->supBD);
        QVERIFY(!processor->substream);
    }

    // A failed load keeps the stream loaded before and what was derived from it.
    void failedLoadKeepsThePreviousStream()
    {
        LoggedProcessor processor;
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
        LoggedProcessor processor;
        processor->fileName = writeFile("nothing.sup", QByteArray("PG\x00\x00\x00\x00\x00\x00\x00\x00\x80\x00\x00", 13));
        const QString message = thrownMessage([&] { processor->loadStream(); });
        QVERIFY2(!message.isEmpty(), qPrintable(processor.log));
        QVERIFY(!processor->substream);
    }

    void releaseStreams()
    {
        LoggedProcessor processor;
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
