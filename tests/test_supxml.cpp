/*
 * Checks how SupXML reads, decodes and writes BDN XML documents and the PNG images they name. Read
 * tests build a document with bdnDocument, store it in a temporary folder and compare the caption
 * records, the counters and the log. Reading does not open the images, so many documents name a
 * PNG that was never saved; decode opens it, crops it and updates the caption's size and position.
 * Writer tests set the target values on the processor and compare the text or files produced. The
 * round trip joins both directions and also hands the files to outside tools.
 */
#include "formats/bluray/supxml.h"
#include "processor/subtitleprocessor.h"
#include "support/support.h"
#include "tests/pngchunks.h"

#include <QBuffer>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The fields are plain text and go into the document as they stand, so a test can pass empty or
// malformed values. Tests fill them by position, so the order of the fields matters.
struct EventSpec
{
    QString in;
    QString out;
    QString forced;
    QString graphic;  // attributes of the Graphic element
    QString png;
};

// Nothing is escaped here: the surrogate row of refusedDocuments relies on its character reference
// reaching the parser unchanged. The first and last time codes in the description are fixed and do
// not follow the events.
QString bdnDocument(const QString& format, const QVector<EventSpec>& events, const QString& language = "eng")
{
    QString xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<BDN Version=\"0.93\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                  "xsi:noNamespaceSchemaLocation=\"BD-03-006-0093b BDN File Format.xsd\">\n"
                  "  <Description>\n"
                  "    <Name Title=\"Movie\" Content=\"\"/>\n";
    xml += QString("    <Language Code=\"%1\"/>\n").arg(language);
    xml += QString("    <Format %1 DropFrame=\"False\"/>\n").arg(format);
    // The number of events does follow the list, so an empty list gives NumberofEvents="0", which
    // the reader refuses.
    xml += QString("    <Events Type=\"Graphic\" FirstEventInTC=\"00:00:00:00\" LastEventOutTC=\"00:00:09:00\" "
                   "NumberofEvents=\"%1\"/>\n  </Description>\n  <Events>\n").arg(events.size());
    for (const EventSpec& event : events) {
        // The three values go in with one call of arg, so a percent sign in one of them is not
        // taken for a placeholder.
        xml += QString("    <Event InTC=\"%1\" OutTC=\"%2\" Forced=\"%3\">\n").arg(event.in, event.out, event.forced);
        xml += QString("      <Graphic %1>%2</Graphic>\n    </Event>\n").arg(event.graphic, event.png);
    }
    return xml + "  </Events>\n</BDN>\n";
}

// A caption image the way authoring tools make it: transparent around, opaque text in the middle
// from (10, 5) to (109, 44) and a soft edge of alpha 10 around the text.
QImage softEdgedImage()
{
    QImage image(140, 60, QImage::Format_ARGB32);
    // A new QImage has undefined content, so the transparent border has to be written.
    image.fill(0);
    // The soft edge reaches from (9, 4) to (110, 45), one pixel beyond the text on each side. Its
    // alpha of 10 is visible but below the crop limit, so a crop that looked only for alpha 0
    // would keep it.
    for (int y = 4; y <= 45; ++y) {
        for (int x = 9; x <= 110; ++x) {
            image.setPixel(x, y, qRgba(200, 200, 200, 10));
        }
    }
    for (int y = 5; y <= 44; ++y) {
        for (int x = 10; x <= 109; ++x) {
            // Checks of 4 by 4 pixels in two colours make a wrong crop offset show: (10, 5) gives
            // 2 + 1 = 3, odd and white, while (12, 5) gives 3 + 1 = 4, even and dark.
            image.setPixel(x, y, (x / 4 + y / 4) % 2 ? qRgba(255, 255, 255, 255) : qRgba(20, 20, 20, 255));
        }
    }
    return image;
}

// Needs at least two colours, because the pixel formula divides by colors - 1. Entry 0 is
// transparent and the last entry is the one given by the caller.
QImage indexedImage(int colors, QRgb last)
{
    QImage image(16, 16, QImage::Format_Indexed8);
    QVector<QRgb> table;
    for (int i = 0; i < colors; ++i) {
        table.append(i == 0 ? qRgba(0, 0, 0, 0) : qRgba(i, 255 - i, (i * 7) & 0xff, 255));
    }
    table.last() = last;
    image.setColorTable(table);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int n = y * 16 + x;
            // Only the first pixel uses entry 0; the others run through 1 to colors - 1 and start
            // over. With 16 colours pixel 15 has index 15 and pixel 16 has index 1 again. With 256
            // colours the last pixel, 255, uses the last entry.
            image.scanLine(y)[x] = static_cast<uchar>(n == 0 ? 0 : 1 + (n - 1) % (colors - 1));
        }
    }
    return image;
}

// Pixels of the decoded caption as straight ARGB.
QImage decodedArgb(SupXML& stream) { return stream.bitmap()->toARGB(*stream.palette()); }

}  // namespace

class TestSupXML : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests of this class, so a file saved by one is still there for the next. A
    // test for a missing file needs a name that no other test writes.
    QTemporaryDir dir;
    SubtitleProcessor* processor = nullptr;
    // Receives the console output of the processor through the pointer given in init().
    QString log;

    QString writeText(const QString& name, const QString& text)
    {
        const QString path = dir.filePath(name);
        // The name may contain folders, so they are created first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

    QString savePng(const QString& name, const QImage& image)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A failed save ends the run, because every later check on this image would only report a
        // follow-up error.
        if (!image.save(path, "PNG")) {
            qFatal("cannot save %s", qPrintable(path));
        }
        return path;
    }

    // A one-event document around png with the given Graphic attributes, read.
    SupXML* readOne(const QString& png, const QString& graphic = "Width=\"140\" Height=\"60\" X=\"300\" Y=\"800\"")
    {
        // The same file name is used on each call, so a second document replaces the first. That
        // does no harm to an earlier stream, whose captions have already been read.
        const QString xml = writeText("one.xml", bdnDocument("VideoFormat=\"1080p\" FrameRate=\"25\"",
                                                             {{"00:00:01:00", "00:00:02:00", "False", graphic, png}}));
        // The caller owns the stream. The tests hold it in a QScopedPointer, which deletes it at
        // the end of the test and so before cleanup() deletes the processor.
        SupXML* stream = new SupXML(xml, processor->formatContext());
        stream->readAllCaptions();
        return stream;
    }

    // The whole message has to match, not only its beginning. As a failing check returns from this
    // helper alone, callers use it as their last step.
    void expectReadFailure(const QString& xmlPath, const QString& message)
    {
        SupXML stream(xmlPath, processor->formatContext());
        try {
            stream.readAllCaptions();
            QFAIL("no exception");
        } catch (const QString& thrown) {
            QCOMPARE(thrown, message);
        }
    }

private slots:
    void init()
    {
        // A new processor starts with its error and warning counters at zero, which the tests
        // compare as absolute numbers.
        processor = new SubtitleProcessor(nullptr, nullptr, false);
        log.clear();
        processor->consoleStream->setString(&log);
        processor->verbatim = true;
    }
    void cleanup() { delete processor; }

    // A time code is turned into a frame count with the rounded rate and then into 90 kHz ticks
    // with the exact one. At 23.976, 00:00:01:12 is 24 + 12 = 36 frames of 3753.75 ticks, 135135;
    // at 25 it is 37 frames of 3600, 133200.
    void frameRates_data()
    {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<double>("fps");
        QTest::addColumn<qint64>("start");  // of InTC 00:00:01:12
        QTest::addColumn<qint64>("end");    // of OutTC 00:00:03:00
        QTest::newRow("23.976") << "23.976" << 24000.0 / 1001 << qint64(135135) << qint64(270270);
        QTest::newRow("25") << "25" << 25.0 << qint64(133200) << qint64(270000);
        // With 30 frames to the second the start is frame 42, and 42 * 3003 = 126126. The end is
        // frame 90, at 270270, later than three real seconds because the exact rate is a little
        // below 30.
        QTest::newRow("29.97") << "29.97" << 30000.0 / 1001 << qint64(126126) << qint64(270270);
        QTest::newRow("50") << "50" << 50.0 << qint64(111600) << qint64(270000);
        QTest::newRow("59.94") << "59.94" << 60000.0 / 1001 << qint64(108108) << qint64(270270);
    }
    void frameRates()
    {
        QFETCH(QString, rate);
        QFETCH(double, fps);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        const QString xml = writeText("rates.xml", bdnDocument(QString("VideoFormat=\"1080p\" FrameRate=\"%1\"").arg(rate),
                                                               {{"00:00:01:12", "00:00:03:00", "False",
                                                                 "Width=\"140\" Height=\"60\" X=\"300\" Y=\"800\"", "a.png"}}));
        SupXML stream(xml, processor->formatContext());
        stream.readAllCaptions();
        // QCOMPARE on doubles allows a tiny relative difference, so the fractions need not match
        // to the last bit.
        QCOMPARE(stream.fps, fps);
        QCOMPARE(stream.frameCount(), 1);
        QCOMPARE(stream.startTime(0), start);
        QCOMPARE(stream.endTime(0), end);
    }

    void readsDescriptionAndEvents()
    {
        // The three events cover a full one, one whose Forced value is neither true nor false, and
        // one with empty or unusable values. White space around the first file name has to be
        // removed.
        const QVector<EventSpec> events{
            {"00:00:01:00", "00:00:02:00", "TRUE", "Width=\"140\" Height=\"60\" X=\"300\" Y=\"500\"", "\n   a.png  \n"},
            {"00:00:03:00", "00:00:04:00", "yes", "Width=\"14\" Height=\"6\" X=\"3\" Y=\"5\"", "sub/b.png"},
            {"", "", "", "Width=\"abc\"", "c.png"},
        };
        const QString xml = writeText("events.xml", bdnDocument("VideoFormat=\"576p\" FrameRate=\"25\"", events, "fra"));
        SupXML stream(xml, processor->formatContext());
        QSignalSpy maximum(&stream, &SupXML::maxProgressChanged);
        QSignalSpy current(&stream, &SupXML::currentProgressChanged);
        stream.readAllCaptions();
        QCOMPARE(processor->errors, 0);
        QCOMPARE(stream.language, QString("fra"));
        // The maximum is announced once, with the number of events, and then each event reports
        // its progress.
        QCOMPARE(maximum.size(), 1);
        QCOMPARE(maximum[0][0].toLongLong(), 3);
        QCOMPARE(current.size(), 3);
        QCOMPARE(stream.frameCount(), 3);
        // TRUE counts as forced in spite of its case, but yes does not.
        QCOMPARE(stream.forcedFrameCount(), 1);
        QVERIFY(stream.isForced(0));
        QVERIFY(!stream.isForced(1));
        QVERIFY(log.contains("Title: Movie\n"));
        QVERIFY(log.contains("\nDetected 1 forced captions.\n"));

        const SubPictureXML* first = static_cast<SubPictureXML*>(stream.subPicture(0));
        // The screen size comes from the VideoFormat of the document, here 576p, and not from the
        // captions.
        QCOMPARE(first->screenWidth, 720);
        QCOMPARE(first->screenHeight, 576);
        // No such image was saved, so these sizes can only come from the attributes of the
        // Graphic.
        QCOMPARE(first->imageWidth(), 140);
        QCOMPARE(first->imageHeight(), 60);
        QCOMPARE(first->xOffset(), 300);
        QCOMPARE(first->originalY, 500);
        // The names are resolved against the folder of the XML file, not against the working
        // directory.
        QCOMPARE(first->fileName, QFileInfo(xml).absolutePath() + QDir::separator() + "a.png");
        QCOMPARE(static_cast<SubPictureXML*>(stream.subPicture(1))->fileName,
                 QFileInfo(xml).absolutePath() + QDir::separator() + "sub/b.png");
        // The captions have no byte position in a stream file, so their start offset is 0.
        QCOMPARE(stream.startOffset(1), qint64(0));

        const SubPictureXML* third = static_cast<SubPictureXML*>(stream.subPicture(2));
        // An empty InTC gives -1 while an empty OutTC gives 0, so code that looks for unusable
        // times must treat the two ends differently.
        QCOMPARE(third->startTime, qint64(-1));
        QCOMPARE(third->endTime, qint64(0));
        QVERIFY(!third->forced);
        // A number that is malformed, like abc, and one that is absent both read as -1.
        QCOMPARE(third->imageWidth(), -1);
        QCOMPARE(third->xOffset(), -1);
    }

    void lenientDocument()
    {
        // Element names in any case, an unknown element and a missing BDN start are counted, not fatal;
        // an attribute name in the wrong case is not found.
        const QString wrapped = writeText("wrapped.xml",
                                          "<?xml version=\"1.0\"?>\n<Outer><bdn><FORMAT framerate=\"50\" VideoFormat=\"1440x1080\"/>"
                                          "<Extra/><EVENT InTC=\"00:00:01:00\"><graphic>x.png</graphic></EVENT></bdn></Outer>");
        SupXML stream(wrapped, processor->formatContext());
        stream.readAllCaptions();
        // Errors are only counted here and reading goes on, so the one event is still found.
        QCOMPARE(processor->errors, 3);  // Outer: BDN tag missing and unknown; Extra: unknown
        QVERIFY(log.contains("ERROR: BDN tag missing\n"));
        QVERIFY(log.contains("ERROR: Unknown tag Extra\n"));
        // The attribute framerate is not found because of its case, so the rate stays at its
        // default of 24000 / 1001.
        QCOMPARE(stream.fps, 24000.0 / 1001);
        QCOMPARE(stream.frameCount(), 1);
        QCOMPARE(stream.subPicture(0)->screenWidth, 1440);
        // One second at the default rate is 24 frames of 3753.75 ticks, which makes 90090.
        QCOMPARE(stream.subPicture(0)->startTime, qint64(90090));
    }

    void videoFormats_data()
    {
        // The letter for progressive or interlaced has no influence on the size: 576i gives the
        // same 720 x 576 here as 576p does in readsDescriptionAndEvents.
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("480p") << "480p" << 720 << 480;
        QTest::newRow("576i") << "576i" << 720 << 576;
        QTest::newRow("720p") << "720p" << 1280 << 720;
        QTest::newRow("1440x1080") << "1440x1080" << 1440 << 1080;
        QTest::newRow("1080i") << "1080i" << 1920 << 1080;
    }
    void videoFormats()
    {
        QFETCH(QString, format);
        QFETCH(int, width);
        QFETCH(int, height);
        const QString xml = writeText("format.xml", bdnDocument(QString("VideoFormat=\"%1\" FrameRate=\"25\"").arg(format),
                                                                {{"00:00:01:00", "00:00:02:00", "False", "", "a.png"}}));
        SupXML stream(xml, processor->formatContext());
        stream.readAllCaptions();
        // The Graphic has no attributes at all in this document, so the screen size cannot have
        // been taken from it.
        QCOMPARE(stream.subPicture(0)->screenWidth, width);
        QCOMPARE(stream.subPicture(0)->screenHeight, height);
    }

    void refusedDocuments_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("message");  // %1: the XML file's path
        const QString format = "VideoFormat=\"1080p\" FrameRate=\"25\"";
        const QString graphic = "Width=\"1\" Height=\"1\" X=\"0\" Y=\"0\"";
        // Everything but the file name is valid in these documents, so the name alone can be the
        // reason for refusing them.
        auto withPng = [&](const QString& png) {
            return bdnDocument(format, {{"00:00:01:00", "00:00:02:00", "False", graphic, png}});
        };
        auto refusedName = [](const QString& png) {
            return QString("PNG file name '%1' must lie in the folder of the XML file or below it.").arg(png);
        };
        QTest::newRow("absolute name") << withPng("/etc/passwd") << refusedName("/etc/passwd");
        QTest::newRow("parent folder") << withPng("../x.png") << refusedName("../x.png");
        // Backslashes count as separators on every platform: sub\.. leads back to the folder of
        // the XML file and the second .. leaves it. A check of only the first part of the name
        // would let this pass.
        QTest::newRow("parent inside") << withPng("sub\\..\\..\\x.png") << refusedName("sub\\..\\..\\x.png");
        QTest::newRow("drive letter") << withPng("C:\\x.png") << refusedName("C:\\x.png");
        // XML allows no surrogate, and one would name a file by the byte it stands for in a name that
        // is no UTF-8.
        QTest::newRow("surrogate reference") << withPng("..&#xDCFF;/x.png")
                                             << QString("PNG file name '..%1/x.png' in the XML file is not valid "
                                                        "Unicode text.").arg(QChar(0xDCFF));
        // A Graphic fills in the caption that its Event has opened, so without one there is
        // nothing to fill.
        QTest::newRow("graphic before event")
            << QString("<BDN><Graphic Width=\"1\">a.png</Graphic></BDN>")
            << QString("Graphic element outside of an Event in the XML file.");
        QTest::newRow("frame rate not a number") << bdnDocument("VideoFormat=\"1080p\" FrameRate=\"fast\"", {})
                                                 << QString("Invalid FrameRate 'fast' in the XML file.");
        QTest::newRow("frame rate zero") << bdnDocument("VideoFormat=\"1080p\" FrameRate=\"0\"", {})
                                         << QString("Invalid FrameRate '0' in the XML file.");
        QTest::newRow("frame rate infinite") << bdnDocument("VideoFormat=\"1080p\" FrameRate=\"inf\"", {})
                                             << QString("Invalid FrameRate 'inf' in the XML file.");
        QTest::newRow("video format") << bdnDocument("VideoFormat=\"4K\" FrameRate=\"25\"", {})
                                      << QString("Invalid VideoFormat '4K' in the XML file.");
        // The list is empty, so the document says 0 events. Zero and text that is no number get
        // the same message.
        QTest::newRow("no events") << bdnDocument(format, {}) << QString("The NumberofEvents in the XML file is invalid.");
        QTest::newRow("events not a number") << bdnDocument(format, {}).replace("NumberofEvents=\"0\"", "NumberofEvents=\"abc\"")
                                             << QString("The NumberofEvents in the XML file is invalid.");
        // The first 400 characters leave elements open. The placeholder stays in the message
        // because the path is only known in the test itself.
        QTest::newRow("cut off") << withPng("a.png").left(400) << QString("Failed to parse file: '%1'");
        QTest::newRow("not XML") << QString("\x89PNG garbage") << QString("Failed to parse file: '%1'");
    }
    void refusedDocuments()
    {
        QFETCH(QString, document);
        QFETCH(QString, message);
        const QString xml = writeText("refused.xml", document);
        // The path is put in only where a placeholder exists, as arg on a text without one prints
        // a warning.
        expectReadFailure(xml, message.contains("%1") ? message.arg(xml) : message);
    }

    void missingXmlFile()
    {
        const QString xml = dir.filePath("none.xml");
        // A file that does not exist gives the same message as one that cannot be parsed.
        expectReadFailure(xml, QString("Failed to parse file: '%1'").arg(xml));
    }

    // Sizes and positions of a Graphic stay within its 1920 x 1080 screen: a size out of range gives way
    // to the image's own, a position out of range moves to the nearest one that keeps the image on it.
    void graphicRanges_data()
    {
        QTest::addColumn<QString>("graphic");
        QTest::addColumn<QRect>("read");  // x, y, width, height as read
        QTest::addColumn<QStringList>("warnings");
        // The largest position that still fits: 1780 + 140 = 1920 and 1020 + 60 = 1080.
        QTest::newRow("in range") << "Width=\"140\" Height=\"60\" X=\"1780\" Y=\"1020\"" << QRect(1780, 1020, 140, 60)
                                  << QStringList();
        // At the limits of int a sum such as X + width would overflow, so these rows also show
        // that the range check gets by without it. X moves to 1920 - 140 = 1780.
        QTest::newRow("int limits")
            << "Width=\"140\" Height=\"60\" X=\"2147483647\" Y=\"-2147483648\"" << QRect(1780, 0, 140, 60)
            << QStringList{"WARNING: Event 1: X 2147483647 puts the image outside the screen, moved to 1780",
                           "WARNING: Event 1: Y -2147483648 puts the image outside the screen, moved to 0"};
        QTest::newRow("sticking out") << "Width=\"140\" Height=\"60\" X=\"1800\" Y=\"-1\"" << QRect(1780, 0, 140, 60)
                                      << QStringList{"WARNING: Event 1: X 1800 puts the image outside the screen, moved to 1780",
                                                     "WARNING: Event 1: Y -1 puts the image outside the screen, moved to 0"};
        // Both sizes are dropped and read as -1. With no width to go by, X may be as large as
        // 1919, the last column of the screen.
        QTest::newRow("sizes negative, zero and too large")
            << "Width=\"-2147483648\" Height=\"0\" X=\"1919\" Y=\"5\"" << QRect(1919, 5, -1, -1)
            << QStringList{"WARNING: Event 1: Width -2147483648 is out of range 1 - 1920, the image's own size is used",
                           "WARNING: Event 1: Height 0 is out of range 1 - 1080, the image's own size is used"};
        // Each value is judged by itself: the width of 1921 is dropped while the height of 60
        // stays.
        QTest::newRow("size beyond the screen") << "Width=\"1921\" Height=\"60\" X=\"0\" Y=\"0\"" << QRect(0, 0, -1, 60)
                                                << QStringList{"WARNING: Event 1: Width 1921 is out of range 1 - 1920, the image's own size is used"};
    }
    void graphicRanges()
    {
        QFETCH(QString, graphic);
        QFETCH(QRect, read);
        QFETCH(QStringList, warnings);
        QScopedPointer<SupXML> stream(readOne("a.png", graphic));
        const SubPictureXML* caption = static_cast<SubPictureXML*>(stream->subPicture(0));
        QCOMPARE(QRect(caption->xOffset(), caption->yOffset(), caption->imageWidth(), caption->imageHeight()), read);
        // The original position takes the corrected values as well. It is what decode adds the
        // crop offset to, so a position off the screen must not survive there.
        QCOMPARE(QPoint(caption->originalX, caption->originalY), read.topLeft());
        // Comparing the full list of warning lines also fails on a warning that is not expected.
        QCOMPARE(log.split('\n').filter("WARNING"), warnings);
        QCOMPARE(processor->warnings, warnings.size());
    }

    // An image is measured by its header before it is decoded: one larger than the screen never
    // takes the memory its header asks for.
    void imageLargerThanTheScreen_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("20000 x 20000") << 20000 << 20000;
        // One more than the limit in a single direction is enough to be refused, so width and
        // height are both checked.
        QTest::newRow("one column more") << 1921 << 60;
        QTest::newRow("one line more") << 140 << 1081;
    }
    void imageLargerThanTheScreen()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        softEdgedImage().save(&png, "PNG");
        QFile file(dir.filePath("huge.png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The image is a proper 140 x 60 PNG whose header claims another size. The message below
        // must show the claimed size, which proves that the header was measured and not the
        // decoded pixels.
        file.write(pngchunks::withHeaderSize(png.data(), width, height));
        // Closed here so that all bytes are on disk before decode opens the file.
        file.close();
        QScopedPointer<SupXML> stream(readOne("huge.png"));
        try {
            stream->decode(0);
            QFAIL("no exception");
        } catch (const QString& message) {
            QCOMPARE(message, QString("File: '%1' is %2x%3, larger than the 1920x1080 screen of its stream")
                                  .arg(dir.filePath("huge.png"))
                                  .arg(width)
                                  .arg(height));
        }
    }

    void cropsSoftEdgedImage()
    {
        savePng("soft.png", softEdgedImage());
        QScopedPointer<SupXML> stream(readOne("soft.png"));
        // Decoding the same caption twice must give the same result. The offset has to be added to
        // the original position: 300 + 10 = 310 each time, where adding to the current position
        // would give 320 on the second pass.
        for (int pass = 0; pass < 2; ++pass) {
            stream->decode(0);
            const SubPicture* caption = stream->subPicture(0);
            QCOMPARE(stream->bitmap()->width(), 100);
            QCOMPARE(stream->bitmap()->height(), 40);
            QCOMPARE(caption->imageWidth(), 100);
            QCOMPARE(caption->imageHeight(), 40);
            QCOMPARE(caption->xOffset(), 310);
            QCOMPARE(caption->yOffset(), 805);
        }
        const QImage pixels = decodedArgb(*stream);
        const QImage source = softEdgedImage();
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 100; ++x) {
                // The bitmap starts at (10, 5) of the source, so the two are compared with that
                // shift.
                QCOMPARE(pixels.pixel(x, y), source.pixel(x + 10, y + 5));
            }
        }
        // Entries below the crop alpha became fully transparent.
        for (QRgb color : stream->palette()->colors()) {
            // The crop limit is 14: the soft edge with its alpha of 10 must end up as 0 and not
            // stay faintly visible in the palette.
            QVERIFY(qAlpha(color) == 0 || qAlpha(color) >= 14);
        }
    }

    void fullyTransparentImage()
    {
        QImage image(50, 30, QImage::Format_ARGB32);
        image.fill(0);
        savePng("clear.png", image);
        QScopedPointer<SupXML> stream(readOne("clear.png"));
        stream->decode(0);
        // With nothing visible there is no area to crop to. The bitmap shrinks to 2 x 2, not to an
        // empty one, and the caption keeps its position.
        QCOMPARE(stream->bitmap()->width(), 2);
        QCOMPARE(stream->bitmap()->height(), 2);
        QCOMPARE(stream->subPicture(0)->xOffset(), 300);
        QCOMPARE(stream->subPicture(0)->yOffset(), 800);
    }

    void ownPalette_data()
    {
        QTest::addColumn<int>("colors");
        QTest::addColumn<QRgb>("last");
        QTest::addColumn<bool>("kept");
        QTest::newRow("16 colours") << 16 << qRgba(1, 2, 3, 255) << true;
        QTest::newRow("255 colours") << 255 << qRgba(1, 2, 3, 255) << true;
        // A palette of 256 colours can be taken over only if its last entry is transparent.
        QTest::newRow("256, last transparent") << 256 << qRgba(0, 0, 0, 0) << true;
        // Here all 256 entries are in use and the last is opaque, so the colours have to be
        // converted and index 255 is freed.
        QTest::newRow("256, last opaque") << 256 << qRgba(1, 2, 3, 255) << false;
    }
    void ownPalette()
    {
        QFETCH(int, colors);
        QFETCH(QRgb, last);
        QFETCH(bool, kept);
        const QImage image = indexedImage(colors, last);
        savePng("indexed.png", image);
        QScopedPointer<SupXML> stream(readOne("indexed.png", "Width=\"16\" Height=\"16\" X=\"0\" Y=\"0\""));
        stream->decode(0);
        const Bitmap* bitmap = stream->bitmap();
        const Palette* palette = stream->palette();
        QCOMPARE(palette->size(), 256);
        // Only pixel 0 is transparent: nothing is cropped.
        QCOMPARE(stream->subPicture(0)->xOffset(), 0);
        // A palette that is taken over keeps its entries and indexes, and the places after its
        // last colour are filled with transparent black.
        if (kept) {
            QCOMPARE(bitmap->width(), 16);
            for (int i = 0; i < 256; ++i) {
                QCOMPARE(palette->argb(i), i < colors ? image.color(i) : QRgb(0));
            }
            // Byte 17 is the second pixel of the second line, as a line is 16 bytes long. With 16
            // colours its index is 1 + 16 % 15 = 2.
            QCOMPARE(bitmap->image().bits()[17], image.constBits()[17]);
        } else {
            // The indexes may have been given out anew, so the colour of a pixel is compared and
            // not its index.
            QCOMPARE(palette->argb(255), QRgb(0));
            const QImage pixels = bitmap->toARGB(*palette);
            QCOMPARE(pixels.pixel(1, 0), image.pixel(1, 0));
        }
    }

    void convertedFormats_data()
    {
        QTest::addColumn<QImage>("image");
        QImage grey(20, 10, QImage::Format_Grayscale8);
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 20; ++x) {
                // Three bands, black, middle grey and white, make sure that a grey level is not
                // mistaken for an alpha value.
                grey.scanLine(y)[x] = x < 7 ? 0 : (x < 14 ? 128 : 255);
            }
        }
        QTest::newRow("greyscale") << grey;
        QImage mono(20, 10, QImage::Format_Mono);
        mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 20; ++x) {
                mono.setPixel(x, y, (x + y) % 2);
            }
        }
        QTest::newRow("mono") << mono;
        QImage deep(20, 10, QImage::Format_RGBA64);
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 20; ++x) {
                // The right half has an alpha of 128, so both the reduction from 16 to 8 bits and
                // a partly transparent colour are covered.
                deep.setPixelColor(x, y, x < 10 ? QColor(255, 0, 0, 255) : QColor(0, 0, 255, 128));
            }
        }
        QTest::newRow("16-bit RGBA") << deep;
    }
    void convertedFormats()
    {
        QFETCH(QImage, image);
        savePng("converted.png", image);
        QScopedPointer<SupXML> stream(readOne("converted.png", "Width=\"20\" Height=\"10\" X=\"0\" Y=\"0\""));
        stream->decode(0);
        const QImage pixels = decodedArgb(*stream);
        // Each of these images is visible up to its borders, so cropping must leave the size
        // alone.
        QCOMPARE(pixels.size(), image.size());
        // The expected pixels come from the image in memory, converted by Qt to 8 bits for each
        // channel.
        const QImage expected = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                QCOMPARE(pixels.pixel(x, y), expected.pixel(x, y));
            }
        }
    }

    void unreadableImages()
    {
        // The reader's own reason, also when the header already fails to give the image's size.
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        softEdgedImage().save(&png, "PNG");
        // The first file is no image at all; the second is a PNG whose header claims a width of 0,
        // so its size cannot be measured.
        const QVector<QPair<QByteArray, QString>> unreadable = {
            {"this is not an image", "Unsupported image format"},
            {pngchunks::withHeaderSize(png.data(), 0, 40), "Unable to read image data"}};
        for (const auto& image : unreadable) {
            QFile file(dir.filePath("broken.png"));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(image.first);
            file.close();
            QScopedPointer<SupXML> stream(readOne("broken.png"));
            try {
                stream->decode(0);
                QFAIL("no exception");
            } catch (const QString& message) {
                QCOMPARE(message, QString("File: '%1' can not be read as an image (%2)")
                                      .arg(dir.filePath("broken.png"), image.second));
            }
        }
        // Reading the document succeeds although its image does not exist; only decode looks for
        // the file.
        QScopedPointer<SupXML> missing(readOne("missing.png"));
        try {
            missing->decode(0);
            QFAIL("no exception");
        } catch (const QString& message) {
            QCOMPARE(message, QString("File: '%1' not found").arg(dir.filePath("missing.png")));
        }
        try {
            // The stream has one caption, so index 1 is refused before any file is looked for.
            missing->decode(1);
            QFAIL("no exception");
        } catch (const QString& message) {
            QCOMPARE(message, QString("Index: 1 out of bounds.\n"));
        }
    }

    void uncroppedSize_data()
    {
        QTest::addColumn<QString>("graphic");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        // The given size is kept even though the image is 30 x 20, because only a crop or a
        // missing size replaces it.
        QTest::newRow("size given") << "Width=\"99\" Height=\"77\" X=\"5\" Y=\"6\"" << 99 << 77;
        QTest::newRow("size missing") << "X=\"5\" Y=\"6\"" << 30 << 20;
    }
    void uncroppedSize()
    {
        // Visible up to every border: nothing is cropped and the Graphic's size stays, unless it gave none.
        QFETCH(QString, graphic);
        QFETCH(int, width);
        QFETCH(int, height);
        QImage image(30, 20, QImage::Format_ARGB32);
        image.fill(qRgba(10, 20, 30, 255));
        savePng("full.png", image);
        QScopedPointer<SupXML> stream(readOne("full.png", graphic));
        stream->decode(0);
        QCOMPARE(stream->bitmap()->width(), 30);
        QCOMPARE(stream->subPicture(0)->imageWidth(), width);
        QCOMPARE(stream->subPicture(0)->imageHeight(), height);
        QCOMPARE(stream->subPicture(0)->xOffset(), 5);
    }

    void writerSettings_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("resolution");
        QTest::addColumn<int>("language");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QString>("expected");
        // The expected text is a list of pieces separated by a bar, each of which has to occur in
        // the file. The two int columns are indexes: resolution 4 is written as 1080p and language
        // 1 as eng. The time 135135 is 36 frames of 3753.75 ticks, so it has to come out as
        // 00:00:01:12.
        QTest::newRow("23.976") << 24000.0 / 1001 << 4 << 1 << qint64(135135)
                                << "<Language Code=\"eng\"/>|VideoFormat=\"1080p\" FrameRate=\"23.976\"|InTC=\"00:00:01:12\"";
        QTest::newRow("25") << 25.0 << 1 << 0 << qint64(133200)
                            << "<Language Code=\"deu\"/>|VideoFormat=\"576i\" FrameRate=\"25\"|InTC=\"00:00:01:12\"";
        QTest::newRow("29.97") << 30000.0 / 1001 << 0 << 2 << qint64(126126)
                               << "<Language Code=\"fra\"/>|VideoFormat=\"480i\" FrameRate=\"29.97\"|InTC=\"00:00:01:12\"";
        QTest::newRow("50") << 50.0 << 2 << 0 << qint64(111600) << "VideoFormat=\"720p\" FrameRate=\"50\"|InTC=\"00:00:01:12\"";
        QTest::newRow("59.94") << 60000.0 / 1001 << 3 << 0 << qint64(108108)
                               << "VideoFormat=\"1440x1080\" FrameRate=\"59.94\"|InTC=\"00:00:01:12\"";
    }
    void writerSettings()
    {
        QFETCH(double, fps);
        QFETCH(int, resolution);
        QFETCH(int, language);
        QFETCH(qint64, start);
        QFETCH(QString, expected);
        processor->fpsTrg = fps;
        processor->resolutionTrg = static_cast<SubtitleProcessor::Resolution>(resolution);
        processor->languageIdx = language;
        // Sized up front, because the list below keeps pointers into the vector and growing it
        // would leave them dangling.
        QVector<SubPicture> captions(10);
        QVector<SubPicture*> list;
        for (SubPicture& caption : captions) {
            caption.startTime = start;
            caption.endTime = start + 90000;
            list.append(&caption);
        }
        const QString xml = dir.filePath("settings.xml");
        SupXML::writeBdnXml(xml, list, processor->formatContext());
        QFile file(xml);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (const QString& piece : expected.split('|')) {
            QVERIFY2(text.contains(piece), qPrintable(piece));
        }
        // The tenth caption shows that numbering starts at 1 and is padded to four digits.
        QVERIFY(text.contains(">settings_0010.png</Graphic>"));
        QVERIFY(text.contains("Forced=\"False\""));
    }

    void writesDocument()
    {
        processor->fpsTrg = 25;
        processor->resolutionTrg = SubtitleProcessor::ResolutionPAL;
        processor->languageIdx = 0;
        SubPicture caption;
        // 133200 ticks are 37 frames of 3600 at 25 frames per second, one second and 12 frames.
        caption.startTime = 133200;
        // 268200 ticks are 74.5 frames. The expected OutTC 00:00:03:00 is frame 75, so half a
        // frame is rounded up.
        caption.endTime = 88200 + 180000;
        caption.forced = true;
        caption.setImageWidth(320);
        caption.setImageHeight(48);
        caption.setXOffset(200);
        caption.setYOffset(500);
        // The characters & and < and > must be escaped in the title and in the PNG name alike.
        // Only the last suffix is removed, so .en stays part of both.
        const QString xml = dir.filePath("out/a&b <c>.en.xml");
        // The writer does not create folders; failedWrites checks the error it throws without one.
        QDir().mkpath(dir.filePath("out"));
        SupXML::writeBdnXml(xml, {&caption}, processor->formatContext());
        QFile file(xml);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString expected =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<BDN Version=\"0.93\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:noNamespaceSchemaLocation=\"BD-03-006-0093b BDN File Format.xsd\">\n"
            "  <Description>\n"
            "    <Name Title=\"a&amp;b &lt;c&gt;.en\" Content=\"\"/>\n"
            "    <Language Code=\"deu\"/>\n"
            "    <Format VideoFormat=\"576i\" FrameRate=\"25\" DropFrame=\"False\"/>\n"
            "    <Events Type=\"Graphic\" FirstEventInTC=\"00:00:01:12\" LastEventOutTC=\"00:00:03:00\" NumberofEvents=\"1\"/>\n"
            "  </Description>\n"
            "  <Events>\n"
            "    <Event InTC=\"00:00:01:12\" OutTC=\"00:00:03:00\" Forced=\"True\">\n"
            "      <Graphic Width=\"320\" Height=\"48\" X=\"200\" Y=\"500\">a&amp;b &lt;c&gt;.en_0001.png</Graphic>\n"
            "    </Event>\n"
            "  </Events>\n"
            "</BDN>\n";
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        const QStringList expectedLines = expected.split('\n');
        // Comparing line by line names the first line that differs. The loop stops at the shorter
        // text, and the sizes are compared afterwards so that missing or extra lines still fail.
        for (int i = 0; i < qMin(lines.size(), expectedLines.size()); ++i) {
            QCOMPARE(lines[i], expectedLines[i]);
        }
        QCOMPARE(lines.size(), expectedLines.size());
        REQUIRE_PEER("xmllint");
        // With --noout xmllint prints nothing but errors, and its exit code is 0 only for a
        // document it could parse.
        const PeerResult lint = runPeer("xmllint", {"--noout", xml});
        QVERIFY2(lint.exitCode == 0, lint.standardError.constData());
    }

    void pngNames()
    {
        QCOMPARE(SupXML::pngPathFor("/x/movie.en.xml", 1), QString("/x/movie.en_0001.png"));
        QCOMPARE(SupXML::pngPathFor("/x/movie.de.xml", 10), QString("/x/movie.de_0010.png"));
        // Four digits are the least, not the most: a number of five digits is written in full.
        QCOMPARE(SupXML::pngPathFor("/x/movie.xml", 12345), QString("/x/movie_12345.png"));
    }

    void failedWrites()
    {
        SubPicture caption;
        const QString unwritable = dir.filePath("no/such/folder/x.xml");
        // QFAIL and QCOMPARE leave the lambda only, so the later cases of this test still run
        // after a failure.
        auto expectThrow = [](const std::function<void()>& write, const QString& message) {
            try {
                write();
                QFAIL("no exception");
            } catch (const QString& thrown) {
                QCOMPARE(thrown, message);
            }
        };
        expectThrow([&] { SupXML::writeBdnXml(unwritable, {&caption}, processor->formatContext()); },
                    QString("File: '%1' can not be opened for writing.\nNo such file or directory").arg(unwritable));
        // An empty list is refused before the file is opened, so no file may be left behind, which
        // the next check confirms.
        expectThrow([&] { SupXML::writeBdnXml(dir.filePath("empty.xml"), {}, processor->formatContext()); },
                    QString("No captions to write to '%1'.").arg(dir.filePath("empty.xml")));
        QVERIFY(!QFile::exists(dir.filePath("empty.xml")));
        const QString png = dir.filePath("no/such/folder/x_0001.png");
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(0);
        expectThrow([&] { SupXML::writePng(image, png); }, QString("File: '%1' can not be opened for writing.\nNo such file or directory").arg(png));
        // A null image cannot be encoded, although the path can be written to; this gives another
        // message than a file that cannot be opened.
        expectThrow([&] { SupXML::writePng(QImage(), dir.filePath("null.png")); },
                    QString("File: '%1' could not be written.").arg(dir.filePath("null.png")));

        // An earlier, longer file of the name holds the image alone afterwards; one that cannot be
        // encoded leaves it as it was.
        const QString earlier = dir.filePath("earlier.png");
        // Far longer than the PNG of 4 x 4 pixels, so any bytes left over at the end would show in
        // the comparison.
        writeBinaryFile(earlier, QByteArray(100000, 'x'));
        SupXML::writePng(image, earlier);
        QBuffer expected;
        expected.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&expected, "png"));
        QFile written(earlier);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), expected.data());
        written.close();
        // The failed write must not empty or remove the good image of the step before, whose bytes
        // are read again below.
        expectThrow([&] { SupXML::writePng(QImage(), earlier); },
                    QString("File: '%1' could not be written.").arg(earlier));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), expected.data());
    }

    void roundTrip_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("resolution");
        QTest::newRow("23.976 1080p") << 24000.0 / 1001 << int(SubtitleProcessor::Resolution1080p);
        QTest::newRow("25 PAL") << 25.0 << int(SubtitleProcessor::ResolutionPAL);
        QTest::newRow("29.97 NTSC") << 30000.0 / 1001 << int(SubtitleProcessor::ResolutionNTSC);
        QTest::newRow("50 720p") << 50.0 << int(SubtitleProcessor::Resolution720p);
        QTest::newRow("59.94 1440x1080") << 60000.0 / 1001 << int(SubtitleProcessor::Resolution1440x1080);
    }
    // Writes three captions with images, has outside tools accept the files and reads everything
    // back. Times may move by the rounding to frames; sizes, positions, flags and pixels must come
    // back exactly.
    void roundTrip()
    {
        QFETCH(double, fps);
        QFETCH(int, resolution);
        REQUIRE_PEER("xmllint");
        REQUIRE_PEER("ffprobe");
        processor->fpsTrg = fps;
        processor->resolutionTrg = static_cast<SubtitleProcessor::Resolution>(resolution);
        const QVector<int> screen = SubtitleProcessor::resolutionSize(processor->resolutionTrg);

        Palette palette(16, false);
        for (int i = 1; i < 16; ++i) {
            // Entry 3 is half transparent, far enough above the crop limit of 14 to keep its alpha
            // on the way through the PNG.
            palette.setARGB(i, qRgba(16 * i, 255 - 16 * i, 100, i == 3 ? 128 : 255));
        }
        QTemporaryDir out;
        const QString xml = out.filePath("round.trip.xml");
        QVector<SubPicture*> captions;
        QVector<Bitmap> bitmaps;
        for (int n = 0; n < 3; ++n) {
            SubPicture* caption = new SubPicture;
            caption->screenWidth = screen[0];
            caption->screenHeight = screen[1];
            // The starts are 90000, 274321 and 458642 ticks. The last two do not fall on whole
            // frames, so the rounding of the time codes is put to work.
            caption->startTime = 90000 * (2 * n + 1) + 4321 * n;
            caption->endTime = caption->startTime + 150000;
            caption->forced = n == 1;
            caption->setImageWidth(60 + 10 * n);
            caption->setImageHeight(20 + n);
            caption->setXOffset(40 + n);
            caption->setYOffset(screen[1] - 100 - n);
            // The fill colour stays in the first and last column, since the loop below leaves them
            // out. Colours 1, 2 and 3 are visible there on every line, so decode finds nothing to
            // crop and the size and position can be compared unchanged.
            Bitmap bitmap(caption->imageWidth(), caption->imageHeight(), 1 + n);
            for (int y = 0; y < bitmap.height(); ++y) {
                for (int x = 1; x < bitmap.width() - 1; ++x) {
                    bitmap.scanLine(y)[x] = static_cast<uchar>((x * 3 + y) % 16);
                }
            }
            // Image numbers start at 1 while the loop starts at 0. The name must be the one that
            // writeBdnXml puts into the document.
            SupXML::writePng(bitmap.toImage(palette), SupXML::pngPathFor(xml, n + 1));
            captions.append(caption);
            bitmaps.append(bitmap);
        }
        SupXML::writeBdnXml(xml, captions, processor->formatContext());

        const PeerResult lint = runPeer("xmllint", {"--noout", xml});
        QVERIFY2(lint.exitCode == 0, lint.standardError.constData());
        for (int n = 1; n <= 3; ++n) {
            const PeerResult probe = runPeer("ffprobe", {"-v", "error", SupXML::pngPathFor(xml, n)});
            QVERIFY2(probe.exitCode == 0, probe.standardError.constData());
        }

        SupXML reader(xml, processor->formatContext());
        reader.readAllCaptions();
        QCOMPARE(reader.frameCount(), 3);
        QCOMPARE(reader.forcedFrameCount(), 1);
        QCOMPARE(reader.fps, fps);
        // Rounding to the nearest frame moves a time by half a frame at most, with 90 ticks to
        // spare: at 25 frames per second 1800 + 90 = 1890.
        const qint64 halfFrame = static_cast<qint64>(90000 / fps / 2) + 90;
        for (int n = 0; n < 3; ++n) {
            const SubPicture* written = captions[n];
            const SubPicture* read = reader.subPicture(n);
            QVERIFY(qAbs(read->startTime - written->startTime) <= halfFrame);
            QVERIFY(qAbs(read->endTime - written->endTime) <= halfFrame);
            QCOMPARE(read->forced, written->forced);
            QCOMPARE(read->screenWidth, screen[0]);
            QCOMPARE(read->screenHeight, screen[1]);
            // Decoding updates the record, so the sizes and positions below are those after the
            // crop, while the times above come from the document alone.
            reader.decode(n);
            QCOMPARE(read->imageWidth(), written->imageWidth());
            QCOMPARE(read->imageHeight(), written->imageHeight());
            QCOMPARE(read->xOffset(), written->xOffset());
            QCOMPARE(read->yOffset(), written->yOffset());
            // Compared as colours, because the palette read back need not number them as the
            // written one did.
            QCOMPARE(reader.bitmap()->toARGB(*reader.palette()), bitmaps[n].toARGB(palette));
        }
        // The list holds plain pointers made in the loop above and does not delete them by itself.
        qDeleteAll(captions);
    }
};

// Needs no GUI application, as QImage works without one. The moc include has to stand after the
// class it belongs to.
QTEST_GUILESS_MAIN(TestSupXML)
#include "test_supxml.moc"
