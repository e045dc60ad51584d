// Writing a stream from small streams held in memory: file names, skipped captions, the PGCEdit palette,
// and the faults of an export (nothing to export, failed writes, the loaded stream's own files, cancelling).

#include "imagestream.h"

#include "formats/bluray/subpicturexml.h"
#include "processor/stagedfiles.h"
#include "processor/subtitleprocessor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A BDN XML stream in memory: its caption records name their PNG files.
class XmlImageStream : public ImageStream
{
public:
    using ImageStream::ImageStream;
    // The pointer leads into xmlCaptions, so that list needs one record per caption before the
    // stream is used, and resizing it later makes earlier pointers invalid.
    SubPicture* subPicture(int index) override { return &xmlCaptions[index]; }
    QVector<SubPictureXML> xmlCaptions;
};

// Each test, and each mode within some tests, builds its own Fixture, so no folder, log or
// processor state passes between them. The processor is declared last and so is destroyed first,
// while the log string its console stream writes to still exists.
struct Fixture
{
    Fixture() : processor(nullptr, nullptr, false)
    {
        processor.consoleStream = new QTextStream(&log);
        processor.dvdTargetCaption = new SubPictureDVD;
        // The cancelling tests clear this flag from the progress signal; it has to be true when an
        // export starts.
        processor.runFlag = true;
    }

    // count 1080p captions of 40 x 20 pixels, one second apart; the forced ones by index.
    ImageStream* load(int count, const QVector<int>& forced = {})
    {
        QVector<SubPicture> captions;
        QVector<Bitmap> images;
        QVector<Palette> palettes;
        for (int i = 0; i < count; ++i) {
            // Times are in 90 kHz ticks: caption 0 runs from 90000 to 135000, which is 1.0 to 1.5
            // seconds, and caption 5 starts at 540000, which is 6 seconds. The timestamps the
            // tests expect follow from this.
            captions << makeCaption(1920, 1080, 100, 900, 40, 20, 90000 * (i + 1), 90000 * (i + 1) + 45000);
            captions.last().forced = forced.contains(i);
            images << blockBitmap(40, 20);
            palettes << makePalette({0, qRgba(240, 240, 240, 255)});
        }
        return use(new ImageStream(captions, images, palettes));
    }

    // Takes ownership of the stream. The input mode is reset to Blu-ray SUP on each call, so a
    // test that needs another mode sets it afterwards. The target captions are built last because
    // they come from the stream just put in place.
    ImageStream* use(ImageStream* stream)
    {
        processor.substream.reset(stream);
        processor.inMode = SubtitleProcessor::InputSupBD;
        processor.buildTargetCaptions();
        return stream;
    }

    // Indices count from 0 and refer to the target captions, so this comes after load() or use().
    // The flags stay set for later exports of the same fixture until a test clears them.
    void exclude(const QVector<int>& indices)
    {
        for (int i : indices)
            processor.targetCaptions[i]->excluded = true;
    }

    // Turns the thrown message into a return value, so that success is an empty string and a
    // failure can be compared word for word. The mode alone decides the kind of output; the
    // extension in name does not.
    QString write(SubtitleProcessor::OutputMode mode, const QString& name)
    {
        processor.outputMode = mode;
        try {
            processor.writeStream(path(name));
        } catch (const QString& message) {
            return message;
        }
        return QString();
    }

    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    // Hidden ones too: an export's temporary files are.
    QStringList files() const
    {
        // QDir sorts by name unless told otherwise, so expected lists have to be in that order.
        // Folders are included because some tests put a folder where a file would go.
        return QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Comparing two of these maps finds an added, a missing and a changed file in one step. An
    // entry that cannot be opened, such as a folder, counts as empty.
    QMap<QString, QByteArray> contents() const
    {
        QMap<QString, QByteArray> files;
        for (const QString& name : this->files()) {
            QFile file(path(name));
            files[name] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        return files;
    }

    // A missing file reads as an empty string, so a test notices it through the content it
    // expects.
    QString readText(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir;
    QString log;
    SubtitleProcessor processor;
};

// Returns the names in document order, repeated ones included. The name may not contain angle
// brackets, which keeps a match within one element: ">movie_0001.png</Graphic>" gives
// "movie_0001.png".
QStringList pngNamesIn(const QString& document)
{
    QStringList names;
    QRegularExpressionMatchIterator it = QRegularExpression(">([^<>]+\\.png)</Graphic>").globalMatch(document);
    while (it.hasNext())
        names << it.next().captured(1);
    return names;
}

// The file size limit of the process for the lifetime of the object; writes beyond it fail.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write call fails with "File too large" instead, and that is the error the
        // export has to report. This must come before the limit is lowered.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }

private:
    rlimit saved;
};

} // namespace

// Qt Test runs a slot once for each row made by the slot of the same name ending in _data. Modes
// are stored in the rows as plain numbers and cast to the processor's enums in the test.
class TestProcessorWriteStream : public QObject
{
    Q_OBJECT

private slots:
    void fileNames_data();
    void fileNames();
    void pgcEditPalette_data();
    void pgcEditPalette();
    void skippedCaptionsInSubIdxAndSupBd();
    void skippedCaptionsInXml_data();
    void skippedCaptionsInXml();
    void nothingToExportIsAnError_data();
    void nothingToExportIsAnError();
    void failedWritesThrowAndLeaveNothing_data();
    void failedWritesThrowAndLeaveNothing();
    void filesOfTheLoadedStreamAreNeverWritten_data();
    void filesOfTheLoadedStreamAreNeverWritten();
    void aLinkAmongManyImagesToTheSourceIsRefused_data();
    void aLinkAmongManyImagesToTheSourceIsRefused();
    void reExportKeepsTheEarlierFilesPermissions();
    void cancelledExportLeavesNoFinishedLookingFile_data();
    void cancelledExportLeavesNoFinishedLookingFile();
    void cancelAfterTheLastCaptionIsHonoured_data();
    void cancelAfterTheLastCaptionIsHonoured();
    void targetsAnotherExportHoldsAreNotWritten();
};

// Only the last extension of the target is replaced, so "movie.en.foo" keeps "movie.en" as its
// base. The data column is the file the log must name, which can differ from the target the user
// gave.
void TestProcessorWriteStream::fileNames_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("data");
    QTest::newRow("SUB/IDX from .idx") << 0 << "movie.en.idx" << QStringList{"movie.en.idx", "movie.en.sub", "movie.en.txt"}
                                       << "movie.en.sub";
    QTest::newRow("SUB/IDX from .foo") << 0 << "movie.en.foo" << QStringList{"movie.en.idx", "movie.en.sub", "movie.en.txt"}
                                       << "movie.en.sub";
    QTest::newRow("SUP/IFO") << 1 << "movie.en.sub" << QStringList{"movie.en.ifo", "movie.en.sup", "movie.en.txt"}
                             << "movie.en.sup";
    // The PGCEdit palette is switched on for each row, so the lists without a .txt here and for
    // XML/PNG also check that these modes write none.
    QTest::newRow("SUP(BD)") << 2 << "movie.en.xml" << QStringList{"movie.en.sup"} << "movie.en.sup";
    QTest::newRow("XML/PNG") << 3 << "movie.en.sup"
                             << QStringList{"movie.en.xml", "movie.en_0001.png", "movie.en_0002.png"} << "movie.en.xml";
}

void TestProcessorWriteStream::fileNames()
{
    QFETCH(int, mode);
    QFETCH(QString, target);
    QFETCH(QStringList, expected);
    QFETCH(QString, data);

    Fixture f;
    f.load(2);
    // Set for all modes, so that the rows show which of them write a palette text.
    f.processor.writePGCEditPal = true;
    QCOMPARE(f.write(SubtitleProcessor::OutputMode(mode), target), QString());
    QCOMPARE(f.files(), expected);
    // The names the core gives beforehand, for the window's checks, are the files written.
    QStringList named;
    for (const QString& file : f.processor.exportFiles(f.path(target)).all())
        named << QFileInfo(file).fileName();
    // The core's list has its own order, while the folder listing is sorted by name.
    named.sort();
    QCOMPARE(named, expected);
    // startsWith also requires that neither loading nor the start of the export logs anything
    // before this line.
    QVERIFY(f.log.startsWith(QStringLiteral("\nWriting %1\n").arg(QDir::toNativeSeparators(f.path(data)))));
}

// The third row differs from the second only in the palette mode, and the first from the second
// only in the input mode. The stream's own palette is therefore expected only when the input is a
// DVD SUP and its palette is kept.
void TestProcessorWriteStream::pgcEditPalette_data()
{
    QTest::addColumn<int>("inMode");
    QTest::addColumn<int>("paletteMode");
    QTest::addColumn<QString>("color6");
    QTest::newRow("Blu-ray input: the working DVD palette") << 2 << 0 << "Color 6=250, 51, 51";
    QTest::newRow("DVD SUP input, kept: the stream's palette") << 5 << 0 << "Color 6=1, 2, 3";
    QTest::newRow("DVD SUP input, new palette: the working one") << 5 << 1 << "Color 6=250, 51, 51";
}

void TestProcessorWriteStream::pgcEditPalette()
{
    QFETCH(int, inMode);
    QFETCH(int, paletteMode);
    QFETCH(QString, color6);

    Fixture f;
    const Bitmap image = blockBitmap(40, 20);
    auto* stream = new DvdImageStream({makeCaption(720, 576, 10, 400, 40, 20, 90000, 180000)}, {image},
                                      {makePalette({0, qRgba(240, 240, 240, 255), 0, 0})});
    stream->dvdCaptions.resize(1);
    // The first of the four colours is transparent and the others are opaque; the next line maps
    // them to palette entries 0 to 3.
    stream->dvdCaptions[0].alpha = {0, 15, 15, 15};
    stream->dvdCaptions[0].palette = {0, 1, 2, 3};
    f.use(stream);
    f.processor.inMode = SubtitleProcessor::InputMode(inMode);
    f.processor.paletteMode = SubtitleProcessor::PaletteMode(paletteMode);
    // The stream's palette is the default one with only entry 6 changed, so the line for colour 6
    // tells which palette was written. It is set after use(), once the stream is in place.
    f.processor.currentDvdStreamPalette = f.processor.defaultDvdPalette;
    f.processor.currentDvdStreamPalette.setRGB(6, qRgb(1, 2, 3));
    f.processor.writePGCEditPal = true;
    QCOMPARE(f.write(SubtitleProcessor::OutputVobSub, "movie.sub"), QString());

    const QStringList lines = f.readText("movie.txt").split('\n');
    // One heading, 16 colours and the empty piece after the final line break make 18. Colour n is
    // therefore at lines[n + 1].
    QCOMPARE(lines.size(), 18);
    QCOMPARE(lines[0], QStringLiteral("# Palette file for PGCEdit - colors given as R,G,B components (0..255)"));
    QCOMPARE(lines[1], QStringLiteral("Color 0=0, 0, 0"));
    QCOMPARE(lines[2], QStringLiteral("Color 1=240, 240, 240"));
    QCOMPARE(lines[7], color6);
    QCOMPARE(lines[16], QStringLiteral("Color 15=17, 187, 187"));
    QCOMPARE(lines[17], QString());
    // The index carries the same palette.
    const QString sixth = color6 == "Color 6=1, 2, 3" ? QStringLiteral("010203") : QStringLiteral("fa3333");
    // The index holds the same colours in hexadecimal: 240 is f0, and 250, 51, 51 is fa3333. The
    // five written out here are entries 1 to 5, so the one appended is entry 6.
    QVERIFY(f.readText("movie.idx").contains(QStringLiteral("f0f0f0, cccccc, 999999, 3333fa, 1111bb, ") + sixth));
}

void TestProcessorWriteStream::skippedCaptionsInSubIdxAndSupBd()
{
    Fixture f;
    f.load(6);
    // Captions 0, 2, 3 and 5 remain, which start at 1, 3, 4 and 6 seconds.
    f.exclude({1, 4});
    QCOMPARE(f.write(SubtitleProcessor::OutputVobSub, "movie.sub"), QString());
    const QString index = f.readText("movie.idx");
    QCOMPARE(index.count(QStringLiteral("timestamp: ")), 4);
    QVERIFY(index.contains(QStringLiteral("timestamp: 00:00:01:000, filepos: 000000000")));
    // The last caption is the fourth one written, so three blocks of 2048 bytes come before it:
    // 6144, or 1800 in hexadecimal. Had the skipped captions taken up room, the position would be
    // higher.
    QVERIFY(index.contains(QStringLiteral("timestamp: 00:00:06:000, filepos: 000001800")));
    QVERIFY(!index.contains(QStringLiteral("00:00:02:000")));
    for (int n = 1; n <= 4; ++n)
        QVERIFY(f.log.contains(QStringLiteral("Decoding frame %1/4 at offset").arg(n)));
    // The log numbers captions as written, out of 4. Counting by index in the stream would reach 5
    // and 6.
    QVERIFY(!f.log.contains(QStringLiteral("Decoding frame 5/")));
    QCOMPARE(QFileInfo(f.path("movie.sub")).size(), 4 * 2048);

    // The same fixture is exported again, so captions 1 and 4 are still excluded.
    QCOMPARE(f.write(SubtitleProcessor::OutputSupBD, "movie.sup"), QString());
    QVector<int> numbers;
    for (const SubPicture* caption : qAsConst(f.processor.targetCaptions)) {
        if (!caption->excluded)
            numbers << caption->compositionNumber;
    }
    // Numbers rise by two for each caption written. If skipped captions counted, the result would
    // be 0, 4, 6, 10. The outer parentheses are needed because the macro would otherwise split its
    // arguments at the commas inside the braces.
    QCOMPARE(numbers, (QVector<int>{0, 2, 4, 6}));
}

// Captions 1, 2 and 4 of the five are forced and index 1 is excluded. That leaves 0, 2, 3 and 4 in
// the full export, and 2 and 4 when only forced ones are written.
void TestProcessorWriteStream::skippedCaptionsInXml_data()
{
    QTest::addColumn<bool>("forcedOnly");
    QTest::addColumn<int>("written");
    QTest::newRow("caption 2 excluded") << false << 4;
    QTest::newRow("forced only, caption 2 excluded") << true << 2;
}

void TestProcessorWriteStream::skippedCaptionsInXml()
{
    QFETCH(bool, forcedOnly);
    QFETCH(int, written);

    Fixture f;
    f.load(5, {1, 2, 4});
    f.exclude({1});
    f.processor.exportForcedOnly = forcedOnly;
    QCOMPARE(f.write(SubtitleProcessor::OutputXml, "movie.xml"), QString());

    // The document names exactly the images written, numbered as written.
    QStringList pngs;
    for (int n = 1; n <= written; ++n)
        pngs << QStringLiteral("movie_%1.png").arg(n, 4, 10, QLatin1Char('0'));
    const QString document = f.readText("movie.xml");
    QCOMPARE(pngNamesIn(document), pngs);
    QVERIFY(document.contains(QStringLiteral("NumberofEvents=\"%1\"").arg(written)));
    // The folder holds no image for a skipped caption. "movie.xml" comes first because a dot sorts
    // before an underscore.
    QCOMPARE(f.files(), QStringList{"movie.xml"} + pngs);
    // The first Event is the first caption written: 00:00:01:00 in the full list, 00:00:03:00 forced only.
    QVERIFY(document.contains(forcedOnly ? QStringLiteral("InTC=\"00:00:03:00\"") : QStringLiteral("InTC=\"00:00:01:00\"")));
}

void TestProcessorWriteStream::nothingToExportIsAnError_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("excludeAll");
    QTest::addColumn<bool>("forcedOnly");
    QTest::addColumn<QString>("message");
    for (int mode = 0; mode < 4; ++mode) {
        const QByteArray name = QByteArray::number(mode);
        QTest::newRow("no captions, mode " + name) << 0 << false << false << "There are no captions to export.";
        QTest::newRow("all excluded, mode " + name)
            << 3 << true << false << "All captions are excluded: there is nothing to export.";
        QTest::newRow("none forced, mode " + name) << 3 << false << true << "There are no forced captions to export.";
    }
}

void TestProcessorWriteStream::nothingToExportIsAnError()
{
    QFETCH(int, count);
    QFETCH(bool, excludeAll);
    QFETCH(bool, forcedOnly);
    QFETCH(QString, message);

    for (int mode = 0; mode < 4; ++mode) {
        // A new fixture for each mode, so that a file left by one mode cannot be taken for
        // another's.
        Fixture f;
        f.load(count);
        if (excludeAll)
            f.exclude({0, 1, 2});
        f.processor.exportForcedOnly = forcedOnly;
        f.processor.writePGCEditPal = true;
        QCOMPARE(f.write(SubtitleProcessor::OutputMode(mode), "movie.sub"), message);
        // The listing has hidden entries too, so a leftover temporary file would fail here.
        QCOMPARE(f.files(), QStringList());
    }
}

// %1 stands for the temporary folder, whose path is known only when the test runs. The rows block
// the data file, a companion or a later image in turn, so a failure is tried at different stages
// of the export.
void TestProcessorWriteStream::failedWritesThrowAndLeaveNothing_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QString>("message");
    // The system's reason follows the message on a line of its own.
    QTest::newRow("SUB data file") << 0 << "movie.sub" << "File: '%1/movie.sub' can not be opened for writing.\nIs a directory";
    QTest::newRow("SUP data file") << 2 << "movie.sup" << "File: '%1/movie.sup' can not be opened for writing.\nIs a directory";
    QTest::newRow("index") << 0 << "movie.idx" << "File: '%1/movie.idx' can not be opened for writing.\nIs a directory";
    QTest::newRow("IFO") << 1 << "movie.ifo" << "File: '%1/movie.ifo' can not be opened for writing.\nIs a directory";
    QTest::newRow("palette text") << 1 << "movie.txt" << "PGCEdit Palette file can not be opened for writing.\nIs a directory";
    QTest::newRow("second PNG") << 3 << "movie_0002.png" << "File: '%1/movie_0002.png' can not be opened for writing.\nIs a directory";
    QTest::newRow("XML") << 3 << "movie.xml" << "File: '%1/movie.xml' can not be opened for writing.\nIs a directory";
    QTest::newRow("SUB data beyond the file size limit") << 0 << QString() << "File: '%1/movie.sub' could not be written.\nFile too large";
}

void TestProcessorWriteStream::failedWritesThrowAndLeaveNothing()
{
    QFETCH(int, mode);
    QFETCH(QString, blocked);
    QFETCH(QString, message);

    Fixture f;
    // Twelve captions at 2048 bytes each make 24576 bytes of SUB data, well over the limit of
    // 5000, which is reached within the third block.
    f.load(12);
    f.processor.writePGCEditPal = true;
    // A folder in the place of a file cannot be written as one.
    if (!blocked.isEmpty())
        QVERIFY(QDir(f.dir.path()).mkdir(blocked));
    QString result;
    if (blocked.isEmpty()) {
        // The limit holds for the whole process, test output included, so it lasts only for this
        // block and is lifted before anything is compared or reported.
        const FileSizeLimit limit(5000);
        result = f.write(SubtitleProcessor::OutputMode(mode), "movie.sub");
    } else {
        result = f.write(SubtitleProcessor::OutputMode(mode), "movie.sub");
    }
    // arg() warns when the text has no place marker, and the palette message has none.
    QCOMPARE(result, message.contains("%1") ? message.arg(f.dir.path()) : message);
    // Only the blocking folder may remain. For the row of the second PNG this means the first
    // image is gone as well.
    QCOMPARE(f.files(), blocked.isEmpty() ? QStringList() : QStringList{blocked});
}

// Source is the file the stream was loaded from, and refused is the file the error has to name.
// The rows cover a direct clash, companions of the source, images named by an XML, and links.
void TestProcessorWriteStream::filesOfTheLoadedStreamAreNeverWritten_data()
{
    QTest::addColumn<int>("inMode");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("link");  // to the source, made beforehand
    QTest::addColumn<bool>("hardLink");
    // The target's name differs from the source, but its extension is replaced by .sup, so the
    // file to be written is the source itself.
    QTest::newRow("Blu-ray SUP as SUP(BD)") << 2 << "movie.sup" << 2 << "movie.new" << "movie.sup" << "" << false;
    QTest::newRow("Blu-ray SUP as SUP/IFO") << 2 << "movie.sup" << 1 << "movie.idx" << "movie.sup" << "" << false;
    QTest::newRow("VobSub by its index, as SUB/IDX") << 0 << "movie.idx" << 0 << "movie.x" << "movie.sub" << ""
                                                     << false;
    // This export must succeed: the target carries the name of the loaded index, but SUP(BD)
    // writes only movie.sup.
    QTest::newRow("VobSub by its SUB, index as PGCEdit name") << 0 << "movie.sub" << 2 << "movie.idx" << "" << ""
                                                              << false;
    QTest::newRow("DVD SUP by its IFO, as SUP/IFO") << 5 << "movie.ifo" << 1 << "movie.x" << "movie.sup" << ""
                                                    << false;
    QTest::newRow("DVD SUP, the IFO chosen") << 5 << "movie.sup" << 1 << "other/title.x" << "other/title.ifo" << ""
                                             << false;
    QTest::newRow("BDN XML, a PNG it names") << 3 << "source.xml" << 3 << "movie.xml" << "movie_0001.png" << ""
                                             << false;
    QTest::newRow("a link to the source") << 2 << "movie.sup" << 2 << "link.sup" << "link.sup" << "link.sup" << false;
    QTest::newRow("a hard link to the source") << 2 << "movie.sup" << 2 << "hard.sup" << "hard.sup" << "hard.sup"
                                               << true;
}

void TestProcessorWriteStream::filesOfTheLoadedStreamAreNeverWritten()
{
    QFETCH(int, inMode);
    QFETCH(QString, source);
    QFETCH(int, mode);
    QFETCH(QString, target);
    QFETCH(QString, refused);
    QFETCH(QString, link);
    QFETCH(bool, hardLink);

    Fixture f;
    QVERIFY(QDir(f.dir.path()).mkdir("other"));
    if (inMode == SubtitleProcessor::InputXml) {
        auto* stream = new XmlImageStream({makeCaption(1920, 1080, 100, 900, 40, 20, 90000, 135000)},
                                          {blockBitmap(40, 20)}, {makePalette({0, qRgba(240, 240, 240, 255)})});
        stream->xmlCaptions.resize(1);
        // The cast to the base class copies just the common caption data into the XML record; the
        // image's file name is set separately on the next line.
        static_cast<SubPicture&>(stream->xmlCaptions[0]) = stream->captions[0];
        stream->xmlCaptions[0].fileName = f.path("movie_0001.png");
        f.use(stream);
    } else {
        f.load(2);
    }
    // Has to follow load() or use(), which set the mode to Blu-ray SUP.
    f.processor.inMode = SubtitleProcessor::InputMode(inMode);
    f.processor.sourceFileNames = QStringList{f.path(source)};
    if (source == "movie.sup" && target == "other/title.x")
        f.processor.ifoFileName = f.path("other/title.ifo");
    f.processor.writePGCEditPal = true;
    {
        QFile file(f.path(source));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("source");
    }
    // QFile::link makes a symbolic link on Unix, so a hard link needs the system call. The leading
    // colons are required because the local variable link hides the function. The source exists
    // and is closed by now.
    if (!link.isEmpty())
        QVERIFY(hardLink ? ::link(qPrintable(f.path(source)), qPrintable(f.path(link))) == 0
                         : QFile::link(f.path(source), f.path(link)));

    const QString result = f.write(SubtitleProcessor::OutputMode(mode), target);
    if (refused.isEmpty()) {
        QCOMPARE(result, QString());
        return;
    }
    // The error names the file in the target's folder: for "other/title.x" that is
    // "other/title.ifo" below the temporary folder.
    const QString refusedPath = QFileInfo(f.path(target)).absolutePath() + QLatin1Char('/') + QFileInfo(refused).fileName();
    QCOMPARE(result, QStringLiteral("File: '%1' belongs to the loaded stream and can not be written.").arg(refusedPath));
    // The refused export must leave the source's bytes alone, even when the target was a link to
    // it.
    QCOMPARE(f.readText(source), QStringLiteral("source"));
    QStringList expected{"other", source};
    if (!link.isEmpty())
        expected << link;
    expected.sort();
    QCOMPARE(f.files(), expected);
}

void TestProcessorWriteStream::aLinkAmongManyImagesToTheSourceIsRefused_data()
{
    QTest::addColumn<bool>("hardLink");
    QTest::newRow("symbolic link") << false;
    QTest::newRow("hard link") << true;
}

void TestProcessorWriteStream::aLinkAmongManyImagesToTheSourceIsRefused()
{
    QFETCH(bool, hardLink);
    // Enough images that their folder is read once rather than looked at name by name.
    Fixture f;
    // With 40 images, movie_0030.png is one of the names to be written, with images before and
    // after it.
    f.load(40);
    f.processor.sourceFileNames = QStringList{f.path("movie.sup")};
    {
        QFile file(f.path("movie.sup"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("source");
    }
    QVERIFY(hardLink ? ::link(qPrintable(f.path("movie.sup")), qPrintable(f.path("movie_0030.png"))) == 0
                     : QFile::link(f.path("movie.sup"), f.path("movie_0030.png")));

    QCOMPARE(f.write(SubtitleProcessor::OutputXml, "movie.xml"),
             QStringLiteral("File: '%1' belongs to the loaded stream and can not be written.")
                 .arg(QFileInfo(f.path("movie_0030.png")).absoluteFilePath()));
    QCOMPARE(f.readText("movie.sup"), QStringLiteral("source"));
    // Neither the XML nor any of the other 39 images may be there, so the clash has to stop the
    // whole export.
    QCOMPARE(f.files(), (QStringList{"movie.sup", "movie_0030.png"}));
}

// The files of an export are put in place of earlier ones, which they replace as if written over them.
void TestProcessorWriteStream::reExportKeepsTheEarlierFilesPermissions()
{
    Fixture f;
    f.load(3);
    const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner;
    for (int mode : {0, 3}) {
        QCOMPARE(f.write(SubtitleProcessor::OutputMode(mode), "movie.sub"), QString());
        const QStringList written = f.files();
        for (const QString& name : written)
            QVERIFY(QFile::setPermissions(f.path(name), own));
        // The second export meets files of the same names whose permissions were narrowed to the
        // owner; the files that replace them must take these over.
        QCOMPARE(f.write(SubtitleProcessor::OutputMode(mode), "movie.sub"), QString());
        QCOMPARE(f.files(), written);
        // Qt also reports what the current user may do, in the ReadUser and WriteUser flags. They
        // are masked out so that only the owner, group and other bits are compared.
        for (const QString& name : written)
            QCOMPARE(QFile::permissions(f.path(name)) & ~(QFile::ReadUser | QFile::WriteUser), own);
        // Empties the folder for the next mode, whose listing would otherwise include these files.
        for (const QString& name : written)
            QFile::remove(f.path(name));
    }
}

void TestProcessorWriteStream::cancelledExportLeavesNoFinishedLookingFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("threads");
    for (int threads : {1, 4}) {
        const QByteArray suffix = threads == 1 ? " one thread" : " four threads";
        QTest::newRow("SUB/IDX" + suffix) << 0 << threads;
        QTest::newRow("SUP/IFO" + suffix) << 1 << threads;
        QTest::newRow("SUP(BD)" + suffix) << 2 << threads;
        QTest::newRow("XML/PNG" + suffix) << 3 << threads;
    }
}

void TestProcessorWriteStream::cancelledExportLeavesNoFinishedLookingFile()
{
    QFETCH(int, mode);
    QFETCH(int, threads);

    Fixture f;
    f.load(20);
    f.processor.exportThreads = threads;
    f.processor.writePGCEditPal = true;
    // An earlier export of the names, of all captions but the first.
    f.exclude({0});
    // The earlier export holds 19 captions and the cancelled one would hold 20, so an earlier file
    // that was replaced would differ in content.
    QCOMPARE(f.write(SubtitleProcessor::OutputMode(mode), "movie.sub"), QString());
    const QMap<QString, QByteArray> earlier = f.contents();
    f.processor.targetCaptions[0]->excluded = false;
    // The cancel button is pressed while caption 10 is written (the progress is at caption index 9),
    // whatever the threads have converted ahead of it.
    f.processor.maxProgress = 20;
    // Connected only after the first export, which must run to its end. With a maximum of 20,
    // caption index 9 gives 9 / 20 = 45 percent.
    connect(&f.processor, &SubtitleProcessor::progressDialogValueChanged, this, [&f](int percent) {
        if (percent == 45)
            f.processor.runFlag = false;
    });
    // Leaves only the lines of the cancelled export for the checks below.
    f.log.clear();
    QCOMPARE(f.write(SubtitleProcessor::OutputMode(mode), "movie.sub"), QStringLiteral("Cancelled by user!"));
    QVERIFY(f.log.contains("Decoding frame 10/20"));
    QVERIFY(!f.log.contains("Decoding frame 11/20"));
    // The earlier export stays as it was; nothing else is left.
    QCOMPARE(f.contents(), earlier);
}

void TestProcessorWriteStream::cancelAfterTheLastCaptionIsHonoured_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("SUB/IDX") << 0;
    QTest::newRow("SUP/IFO") << 1;
    QTest::newRow("SUP(BD)") << 2;
    QTest::newRow("XML/PNG") << 3;
}

// Cancelled while the last caption or the companion is written: nothing has been put in place yet,
// so the export is cancelled and the earlier one stays.
void TestProcessorWriteStream::cancelAfterTheLastCaptionIsHonoured()
{
    QFETCH(int, mode);
    Fixture f;
    f.load(4);
    f.exclude({0});
    QCOMPARE(f.write(SubtitleProcessor::OutputMode(mode), "movie.sub"), QString());
    const QMap<QString, QByteArray> earlier = f.contents();
    f.processor.targetCaptions[0]->excluded = false;
    // With a maximum of 4, the last caption, index 3, is reported as 75 percent, which is where
    // the flag is cleared.
    f.processor.maxProgress = 4;
    connect(&f.processor, &SubtitleProcessor::progressDialogValueChanged, this, [&f](int percent) {
        if (percent == 75)
            f.processor.runFlag = false;
    });
    QCOMPARE(f.write(SubtitleProcessor::OutputMode(mode), "movie.sub"), QStringLiteral("Cancelled by user!"));
    QVERIFY(f.log.contains("Decoding frame 4/4"));
    QCOMPARE(f.contents(), earlier);
}

// The window's export and a command line's to the same targets: the second fails at once, naming the
// target, and writes nothing.
void TestProcessorWriteStream::targetsAnotherExportHoldsAreNotWritten()
{
    Fixture f;
    f.load(3);
    // Held through a pointer so that the claim can be ended in the middle of the test. It is made
    // in this process, which is why the message is expected to give the test's own process number.
    auto held = std::make_unique<StagedFiles>();
    held->add(f.path(QStringLiteral("movie.idx")));
    held->claim();
    // Taken after the claim, so that anything the claim itself puts in the folder is not blamed on
    // the refused export.
    const QStringList before = f.files();
    QCOMPARE(f.write(SubtitleProcessor::OutputVobSub, "movie.sub"),
             QStringLiteral("File: '%1' is being written by another export (process %2).")
                 .arg(f.path(QStringLiteral("movie.idx")))
                 .arg(QCoreApplication::applicationPid()));
    QCOMPARE(f.files(), before);
    // Destroying the object releases its claim. The same export then succeeds, and the final
    // listing shows that nothing of the claim remains.
    held.reset();
    QCOMPARE(f.write(SubtitleProcessor::OutputVobSub, "movie.sub"), QString());
    QCOMPARE(f.files(), QStringList({"movie.idx", "movie.sub"}));
}

// Runs with a QCoreApplication, so no display is needed. The .moc file is included below because
// the class with Q_OBJECT is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestProcessorWriteStream)
#include "test_processor_writestream.moc"
