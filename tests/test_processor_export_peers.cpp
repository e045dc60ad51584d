// Exports of the real PGS files in the four output modes, at PAL and at 1080p, checked by other
// programs (ffmpeg, ffprobe, mkvmerge, xmllint) and read back by our own readers.

#include "support/support.h"

#include "core/bitmap.h"
#include "core/palette.h"
#include "core/subpicture.h"
#include "formats/bluray/supbd.h"
#include "formats/bluray/supxml.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/supdvd.h"
#include "processor/subtitleprocessor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

namespace {

// Stands for no conversion of the resolution. It must stay different from the values of
// SubtitleProcessor::Resolution, because run tells the two cases apart by it.
const int keepScreen = -1;

// One export with its processor, log and temporary folder. The folder is deleted together with
// this object, so the written files must be read while it is alive. As folder and log are declared
// before the processor, they also outlive it.
struct Export
{
    Export() : processor(nullptr, nullptr, false)
    {
        processor.consoleStream = new QTextStream(&log);
        processor.runFlag = true;
    }

    // Loads a PGS file, builds the target list for the resolution (keepScreen: the
    // source's) and exports it in the output mode to the temporary folder.
    void run(const QString& source, int resolution, SubtitleProcessor::OutputMode mode, const QString& name)
    {
        processor.fileName = source;
        // The order of steps matters: the file name is needed for loading, the resolution settings
        // for building the target list, and the output mode for writing.
        processor.loadStream();
        processor.convertResolution = resolution != keepScreen;
        if (resolution != keepScreen)
            processor.resolutionTrg = SubtitleProcessor::Resolution(resolution);
        processor.buildTargetCaptions();
        processor.outputMode = mode;
        // The base name has no extension. The one passed to writeStream is a placeholder that the
        // output mode replaces, so tests append .idx, .sup, .xml or .ifo to base themselves.
        base = dir.path() + QLatin1Char('/') + name;
        processor.writeStream(base + QStringLiteral(".out"));
    }

    // Reads the first target caption, so it is valid only after run and with at least one caption.
    int screenWidth() const { return processor.targetCaptions[0]->screenWidth; }
    int screenHeight() const { return processor.targetCaptions[0]->screenHeight; }

    // The frame palette chosen for target caption i, converted once more.
    QVector<int> framePaletteOf(int i)
    {
        // The conversion overwrites the processor's current image and dvdTargetCaption. Callers
        // may therefore read the alpha of the same caption from there right afterwards.
        processor.convertCaption(i, i + 1, processor.targetCaptions.size(), false);
        return processor.dvdTargetCaption->palette;
    }

    QTemporaryDir dir;
    QString base;
    QString log;
    SubtitleProcessor processor;
};

QString pgsFile(const QString& name)
{
    return testDataDir() + QStringLiteral("/pgs/") + name;
}

// Shared by the _data functions, so that the four output modes are tested with the same sources
// and resolutions.
void addSourceRows()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("resolution");
    QTest::newRow("sintel, PAL") << "sintel-en.sup" << int(SubtitleProcessor::ResolutionPAL);
    QTest::newRow("sintel, 1080p") << "sintel-en.sup" << int(SubtitleProcessor::Resolution1080p);
    QTest::newRow("small, PAL") << "small-128x64.sup" << int(SubtitleProcessor::ResolutionPAL);
    QTest::newRow("small, 1080p") << "small-128x64.sup" << int(SubtitleProcessor::Resolution1080p);
}

// ffmpeg's rendering of the subtitle stream of file, one frame per change of the picture, reduced by
// the factor with nearest-neighbour sampling (so no colour is made up); the empty frames between
// captions and repeated frames are left out.
QVector<QImage> renderedCaptions(const QString& file, int width, int height, int reduce,
                                 const QStringList& inputOptions = {})
{
    const QString filter = reduce > 1 ? QStringLiteral("[0:s]scale=iw/%1:ih/%1:flags=neighbor,format=bgra").arg(reduce)
                                      : QStringLiteral("[0:s]format=bgra");
    // The passthrough mode keeps ffmpeg from repeating or dropping frames to reach a constant
    // rate. The raw pixels arrive on standard output without any header.
    const PeerResult result =
        runPeer("ffmpeg", QStringList{"-v", "error"} + inputOptions
                              + QStringList{"-i", file, "-filter_complex", filter, "-fps_mode", "passthrough", "-f",
                                            "rawvideo", "-pix_fmt", "bgra", "-"});
    const int w = width / reduce;
    const int h = height / reduce;
    // The output can only be cut into frames by this size, so width and height must be the file's
    // real screen size. For 1920 x 1080 reduced by 4 it is 480 * 270 * 4 = 518400 bytes.
    const int frameSize = w * h * 4;
    QVector<QImage> frames;
    // An empty list makes the caller's comparison with the number of captions fail.
    if (result.exitCode != 0)
        return frames;
    for (int offset = 0; offset + frameSize <= result.standardOutput.size(); offset += frameSize) {
        // The bytes B, G, R, A are a Format_ARGB32 pixel on a little-endian machine. The QImage
        // only wraps the output buffer, which goes away with result, so a deep copy is stored.
        const QImage frame =
            QImage(reinterpret_cast<const uchar*>(result.standardOutput.constData()) + offset, w, h, QImage::Format_ARGB32)
                .copy();
        bool empty = true;
        for (int y = 0; y < h && empty; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            for (int x = 0; x < w && empty; ++x)
                empty = qAlpha(line[x]) == 0;
        }
        // The comparison is with the last frame kept, not the last one read, so two equal captions
        // in a row count as one even with an empty frame between them.
        if (!empty && (frames.isEmpty() || frames.last() != frame))
            frames.append(frame);
    }
    return frames;
}

// MD5 sums of ffmpeg's rendering at the file's own screen size, without empty and repeated frames.
QStringList renderedCaptionHashes(const QString& file, int width, int height)
{
    const PeerResult result =
        runPeer("ffmpeg", {"-v", "error", "-i", file, "-filter_complex", "[0:s]format=bgra", "-fps_mode",
                           "passthrough", "-f", "framemd5", "-"});
    // A frame without a caption is all zero bytes, so its sum can be computed here and left out.
    // This works only if width and height match the size ffmpeg renders at.
    const QString empty =
        QCryptographicHash::hash(QByteArray(width * height * 4, 0), QCryptographicHash::Md5).toHex();
    QStringList hashes;
    for (const QString& line : QString::fromLatin1(result.standardOutput).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')) || line.isEmpty())
            continue;
        // A framemd5 line holds stream, dts, pts, duration, size and hash, separated by commas.
        // Field 5, counted from 0, is the hash; lines starting with # are the header.
        const QString hash = line.section(QLatin1Char(','), 5).trimmed();
        if (hash != empty && (hashes.isEmpty() || hashes.last() != hash))
            hashes.append(hash);
    }
    return hashes;
}

// Colours of the visible pixels of an image.
QSet<QRgb> visibleColors(const QImage& image)
{
    QSet<QRgb> colors;
    for (int y = 0; y < image.height(); ++y) {
        // The lines are read as 32-bit pixels, so the image must have such a format, as the frames
        // from renderedCaptions do.
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0)
                colors.insert(line[x]);
        }
    }
    return colors;
}

// The tolerance applies to red, green and blue separately; alpha has to match exactly.
bool nearColor(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
           && qAbs(qBlue(a) - qBlue(b)) <= tolerance && qAlpha(a) == qAlpha(b);
}

// Every visible colour of the frame is one of the caption's three visible frame palette colours (within
// the tolerance), and its main colour is among them.
void checkFrameColors(const QImage& frame, const Palette& palette, const QVector<int>& framePalette, int tolerance,
                      int caption)
{
    // Class 0 is the background and is left out. With the frame palette {0, 6, 7, 0} the allowed
    // colours are entries 6, 7 and 0, in this order, so allowed[0] is the main colour. Alpha is
    // set to opaque because the visible pixels are expected to be opaque.
    QVector<QRgb> allowed;
    for (int i = 1; i < 4; ++i)
        allowed << (palette.argb(framePalette[i]) | 0xff000000u);
    bool mainSeen = false;
    for (QRgb color : visibleColors(frame)) {
        bool found = false;
        for (QRgb expected : allowed)
            found = found || nearColor(color, expected, tolerance);
        // A failed check returns from this helper only, so callers must ask
        // QTest::currentTestFailed() before they go on.
        QVERIFY2(found, qPrintable(QStringLiteral("caption %1: colour %2 is not in its frame palette")
                                       .arg(caption)
                                       .arg(color, 8, 16, QLatin1Char('0'))));
        mainSeen = mainSeen || nearColor(color, allowed[0], tolerance);
    }
    QVERIFY2(mainSeen, qPrintable(QStringLiteral("caption %1: its main colour is not shown").arg(caption)));
}

} // namespace

class TestProcessorExportPeers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void subIdxIsReadByPeers_data();
    void subIdxIsReadByPeers();
    void supBdIsRenderedLikeTheSource_data();
    void supBdIsRenderedLikeTheSource();
    void xmlPngReadsBack_data();
    void xmlPngReadsBack();
    void supIfoReadsBack_data();
    void supIfoReadsBack();
};

// Qt Test runs this once before the first test function, and none of them runs if it fails.
void TestProcessorExportPeers::initTestCase()
{
    REQUIRE_PEER("ffmpeg");
    REQUIRE_PEER("ffprobe");
    REQUIRE_PEER("mkvmerge");
    REQUIRE_PEER("xmllint");
    REQUIRE_TEST_FILE(pgsFile("sintel-en.sup"));
    REQUIRE_TEST_FILE(pgsFile("small-128x64.sup"));
}

void TestProcessorExportPeers::subIdxIsReadByPeers_data()
{
    addSourceRows();
}

void TestProcessorExportPeers::subIdxIsReadByPeers()
{
    QFETCH(QString, source);
    QFETCH(int, resolution);

    Export e;
    e.run(pgsFile(source), resolution, SubtitleProcessor::OutputVobSub, "vobsub");
    const QVector<SubPicture*>& captions = e.processor.targetCaptions;
    const QString idx = e.base + ".idx";

    // Every caption decodes, at our start time (the index holds milliseconds) and for our display time
    // (the subpicture's stop date counts units of 1024 ticks).
    const PeerResult probe = runPeer("ffprobe", {"-v", "warning", "-show_frames", "-of", "compact", idx});
    QCOMPARE(probe.exitCode, 0);
    // At the warning level, a mere warning about the file also ends up here and fails the test.
    QCOMPARE(QString::fromUtf8(probe.standardError), QString());
    // Only frames with exactly one rectangle match. A caption that decodes to nothing is therefore
    // not collected, and the comparison of the counts fails.
    const QRegularExpression frameLine("pts_time=([0-9.]+).*end_display_time=([0-9]+)\\|num_rects=1");
    QVector<double> starts;
    QVector<int> durations;
    for (const QString& line : QString::fromUtf8(probe.standardOutput).split('\n')) {
        const QRegularExpressionMatch match = frameLine.match(line);
        if (match.hasMatch()) {
            starts << match.captured(1).toDouble();
            durations << match.captured(2).toInt();
        }
    }
    QCOMPARE(starts.size(), captions.size());
    for (int i = 0; i < captions.size(); ++i) {
        // The start is given in seconds, and 90 ticks are one millisecond, the precision of the
        // index.
        QVERIFY2(qAbs(starts[i] * 90000.0 - captions[i]->startTime) <= 90.0, qPrintable(QString::number(i)));
        const double duration = (captions[i]->endTime - captions[i]->startTime) / 90.0;
        // Both values are in milliseconds. One unit of 1024 ticks is about 11.4 ms, and 1 ms more
        // allows for ffprobe's whole milliseconds, so about 12.4 ms in total.
        QVERIFY2(qAbs(durations[i] - duration) <= 1024 / 90.0 + 1.0, qPrintable(QString::number(i)));
    }

    const QString mkv = e.dir.path() + "/vobsub.mkv";
    const PeerResult merge = runPeer("mkvmerge", {"-o", mkv, idx});
    // mkvmerge returns 1 for warnings and 2 for errors, so warnings fail as well. It prints its
    // messages to standard output, which is why that is shown.
    QVERIFY2(merge.exitCode == 0, merge.standardOutput.constData());
    const PeerResult count = runPeer("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                                                 "stream=nb_read_packets", "-of", "csv=p=0", mkv});
    QCOMPARE(QString::fromUtf8(count.standardOutput).trimmed().toInt(), captions.size());

    // The colours shown are those of the frame palette chosen for each caption.
    const int reduce = e.screenWidth() > 720 ? 4 : 1;
    // At 1080p a full frame takes about 8.3 MB; reducing by 4 in both directions leaves a
    // sixteenth of that.
    const QVector<QImage> frames = renderedCaptions(idx, e.screenWidth(), e.screenHeight(), reduce);
    QCOMPARE(frames.size(), captions.size());
    for (int i = 0; i < captions.size(); ++i) {
        // The tolerance is 0 because the index stores its palette as RGB, so no colour conversion
        // can shift the values.
        checkFrameColors(frames[i], e.processor.currentDvdPalette, e.framePaletteOf(i), 0, i);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestProcessorExportPeers::supBdIsRenderedLikeTheSource_data()
{
    addSourceRows();
    // Only these added rows keep the source's screen, and only they reach the comparison with the
    // source's own rendering.
    QTest::newRow("sintel, own screen") << "sintel-en.sup" << keepScreen;
    QTest::newRow("small, own screen") << "small-128x64.sup" << keepScreen;
}

void TestProcessorExportPeers::supBdIsRenderedLikeTheSource()
{
    QFETCH(QString, source);
    QFETCH(int, resolution);

    Export e;
    e.run(pgsFile(source), resolution, SubtitleProcessor::OutputSupBD, "bluray");
    const QString sup = e.base + ".sup";
    const QStringList ours = renderedCaptionHashes(sup, e.screenWidth(), e.screenHeight());
    QCOMPARE(ours.size(), e.processor.targetCaptions.size());
    // A scaled caption has no counterpart in the source to compare with, so for these rows the
    // number of captions is the whole check.
    if (resolution != keepScreen)
        return;

    // Kept palette at the source's size: the same pixels as the source itself.
    const QStringList theirs = renderedCaptionHashes(pgsFile(source), e.screenWidth(), e.screenHeight());
    QCOMPARE(theirs.size(), ours.size());
    for (int i = 0; i < ours.size(); ++i) {
        QVERIFY2(ours[i] == theirs[i], qPrintable(QStringLiteral("caption %1 differs").arg(i)));
    }
}

void TestProcessorExportPeers::xmlPngReadsBack_data()
{
    addSourceRows();
}

void TestProcessorExportPeers::xmlPngReadsBack()
{
    QFETCH(QString, source);
    QFETCH(int, resolution);

    Export e;
    e.run(pgsFile(source), resolution, SubtitleProcessor::OutputXml, "bdn");
    const QString xml = e.base + ".xml";
    const QVector<SubPicture*>& captions = e.processor.targetCaptions;

    // With --noout xmllint prints nothing but errors, so this checks that the document is
    // well-formed.
    const PeerResult lint = runPeer("xmllint", {"--noout", xml});
    QCOMPARE(lint.exitCode, 0);
    QCOMPARE(QString::fromUtf8(lint.standardError), QString());

    // Every PNG named exists, opens and holds the converted caption.
    QFile file(xml);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString document = QString::fromUtf8(file.readAll());
    QRegularExpressionMatchIterator graphics = QRegularExpression(">([^<>]+\\.png)</Graphic>").globalMatch(document);
    int n = 0;
    // The PNG names are taken in document order, and the nth one is compared with target caption
    // n. The names are relative to the folder of the XML file.
    while (graphics.hasNext()) {
        const QString png = e.dir.path() + QLatin1Char('/') + graphics.next().captured(1);
        QImage image(png);
        QVERIFY2(!image.isNull(), qPrintable(png));
        e.processor.convertCaption(n, n + 1, captions.size(), false);
        // Both sides are brought to the same format, so the comparison is about the colours shown
        // and not about how the PNG or the converted image stores its pixels.
        QCOMPARE(image.convertToFormat(QImage::Format_ARGB32),
                 e.processor.targetImage().convertToFormat(QImage::Format_ARGB32));
        ++n;
    }
    QCOMPARE(n, captions.size());

    SubtitleProcessor reader(nullptr, nullptr, false);
    QString readerLog;
    reader.consoleStream = new QTextStream(&readerLog);
    // The reader has settings of its own, so it is given the frame rate used for writing.
    reader.fpsTrg = e.processor.fpsTrg;
    SupXML back(xml, reader.formatContext());
    back.readAllCaptions();
    QCOMPARE(back.frameCount(), captions.size());
    // The length of one frame in ticks, rounded: 3600 at 25 frames per second. The XML holds times
    // in whole frames, so a time may come back shifted, but by less than one frame.
    const qint64 frame = qint64(90000 / e.processor.fpsTrg + 0.5);
    for (int i = 0; i < captions.size(); ++i) {
        const SubPicture* read = back.subPicture(i);
        const SubPicture* written = captions[i];
        QVERIFY(qAbs(read->startTime - written->startTime) < frame);
        QVERIFY(qAbs(read->endTime - written->endTime) < frame);
        QCOMPARE(read->forced, written->forced);
        QCOMPARE(read->xOffset(), written->xOffset());
        QCOMPARE(read->yOffset(), written->yOffset());
        QCOMPARE(read->imageWidth(), written->imageWidth());
        QCOMPARE(read->imageHeight(), written->imageHeight());
    }
}

void TestProcessorExportPeers::supIfoReadsBack_data()
{
    addSourceRows();
}

void TestProcessorExportPeers::supIfoReadsBack()
{
    QFETCH(QString, source);
    QFETCH(int, resolution);

    Export e;
    e.run(pgsFile(source), resolution, SubtitleProcessor::OutputSupIfo, "dvdsup");
    const QString sup = e.base + ".sup";
    const QString ifo = e.base + ".ifo";
    const QVector<SubPicture*>& captions = e.processor.targetCaptions;

    // A second processor supplies the reader's context, so that reading back does not touch the
    // one that wrote the files and still converts captions for the comparison.
    SubtitleProcessor reader(nullptr, nullptr, false);
    QString readerLog;
    reader.consoleStream = new QTextStream(&readerLog);
    SupDVD back(sup, ifo, reader.formatContext());
    back.readIfo();
    back.readAllSupPackets();
    QCOMPARE(back.frameCount(), captions.size());
    for (int i = 0; i < captions.size(); ++i) {
        SubPicture* read = back.subPicture(i);
        const SubPicture* written = captions[i];
        // Unlike the end time, the start time is expected back exactly.
        QCOMPARE(read->startTime, written->startTime);
        // The stop date counts units of 1024 ticks.
        QVERIFY(qAbs(read->endTime - written->endTime) < 1024);
        QCOMPARE(read->forced, written->forced);
        QCOMPARE(read->xOffset(), written->xOffset());
        QCOMPARE(read->yOffset(), written->yOffset());
        QCOMPARE(read->imageWidth(), written->imageWidth());
        QCOMPARE(read->imageHeight(), written->imageHeight());
        // This has to come before the alpha check: framePaletteOf converts caption i again, and
        // only then does dvdTargetCaption hold the alpha of this caption.
        QCOMPARE(back.framePalette(i), e.framePaletteOf(i));
        QCOMPARE(back.frameAlpha(i), e.processor.dvdTargetCaption->alpha);
    }
    if (resolution != SubtitleProcessor::ResolutionPAL)
        return;

    // The IFO's palette as ffmpeg reads it colours the same captions written as VobSub (the index of
    // that export is not given to ffmpeg, so the IFO is its only palette).
    e.processor.outputMode = SubtitleProcessor::OutputVobSub;
    // The target list built by run is still in place, so the same captions are written again at
    // the same size, only in another format.
    e.processor.writeStream(e.dir.path() + "/vobsub.sub");
    const QVector<QImage> frames =
        renderedCaptions(e.dir.path() + "/vobsub.sub", 720, 576, 1, {"-ifo_palette", ifo, "-canvas_size", "720x576"});
    // The frames are paired with the captions by index below, so the counts must agree first.
    QCOMPARE(frames.size(), captions.size());
    // The IFO holds the colours as Y, Cb and Cr, and ffmpeg turns them back into RGB by its own rule.
    for (int i = 0; i < captions.size(); ++i) {
        checkFrameColors(frames[i], e.processor.currentDvdPalette, e.framePaletteOf(i), 2, i);
        if (QTest::currentTestFailed())
            return;
    }
}

QTEST_GUILESS_MAIN(TestProcessorExportPeers)
#include "test_processor_export_peers.moc"
