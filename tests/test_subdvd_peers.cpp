// VobSub against other programs: what ffmpeg's DVD subtitle encoder and mkvextract write reads as
// ffmpeg decodes it, and what we write ffmpeg, ffprobe and mkvmerge read as we meant it.

#include "tests/subdvd_fixtures.h"
#include "tests/support/support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Frames of the subtitle stream of idx rendered by ffmpeg over a black screen, one per time (seconds).
QVector<QByteArray> ffmpegFrames(const QString& idx, int width, int height, const QVector<double>& times)
{
    QStringList picks;
    double last = 0;
    for (double time : times) {
        // At 10 frames per second a time becomes the nearest frame number: 3.337 s gives 33.37 +
        // 0.5, cut to 33. The comma is escaped because a bare one separates filters in ffmpeg's
        // graph syntax. Joined with '+', the tests act as an "or". Two times that land on the same
        // frame yield one picture, and the size check below then fails.
        picks << QString("eq(n\\,%1)").arg(static_cast<int>(time * 10 + 0.5));
        last = qMax(last, time);
    }
    // One second beyond the last time, so that the black source still has the last picked frame.
    const QString source = QString("color=c=black:s=%1x%2:r=10:d=%3").arg(width).arg(height).arg(last + 1);
    // Blending in RGB avoids the chroma subsampling of a YUV overlay, which would blur the colours
    // and spoil a comparison pixel by pixel. The passthrough mode keeps ffmpeg from repeating
    // frames to fill the gaps that select leaves.
    const PeerResult result = runPeer(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", source, "-i", idx, "-filter_complex",
                   QString("[0:v][1:s]overlay=format=rgb,format=rgb24,select='%1'").arg(picks.join('+')),
                   "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    QVector<QByteArray> frames;
    const int frameSize = width * height * 3;
    // One missing or extra frame would shift all later ones, so the output is taken whole or not
    // at all. Callers have to compare the number of frames with the number of times before they
    // look at pixels.
    if (result.exitCode != 0 || result.standardOutput.size() != frameSize * times.size()) {
        qWarning() << "ffmpeg:" << result.exitCode << result.standardError;
        return frames;
    }
    // The frames arrive in the order of the video, not of the list, so index i matches times[i]
    // only while the times ascend.
    for (int i = 0; i < times.size(); ++i) {
        frames << result.standardOutput.mid(i * frameSize, frameSize);
    }
    return frames;
}

// Our decoded caption over a black screen, blended as ffmpeg's overlay blends.
QByteArray renderCaption(SubDVD& stream, int index, int width, int height)
{
    // The decode must come first: bitmap() and palette() take no index and belong to the caption
    // decoded last.
    stream.decode(index);
    QByteArray frame(width * height * 3, 0);
    const Bitmap& bitmap = *stream.bitmap();
    const Palette& palette = *stream.palette();
    const SubPicture* caption = stream.subPicture(index);
    for (int y = 0; y < bitmap.height(); ++y) {
        const int screenY = caption->yOffset() + y;
        for (int x = 0; x < bitmap.width(); ++x) {
            const int screenX = caption->xOffset() + x;
            if (screenX < 0 || screenY < 0 || screenX >= width || screenY >= height) {
                continue;
            }
            const QRgb color = palette.argb(bitmap.constScanLine(y)[x]);
            const int alpha = qAlpha(color);
            const int channels[3] = {qRed(color), qGreen(color), qBlue(color)};
            for (int c = 0; c < 3; ++c) {
                // An integer division by 255 with rounding; the black background adds nothing to
                // the sum. Channel 200 at alpha 136: 27200 + 128 = 27328, times 257 is 7023296,
                // shifted by 16 gives 107, and 27200 / 255 is 106.7. The largest input, 255 * 255,
                // still fits an int.
                frame[(screenY * width + screenX) * 3 + c] = char(((channels[c] * alpha + 128) * 257) >> 16);
            }
        }
    }
    return frame;
}

// Largest difference of one channel between two frames.
int largestDifference(const QByteArray& a, const QByteArray& b)
{
    // The loop runs over a, so b must be at least as long. The casts to uchar matter where char is
    // signed: 0xff against 0x00 would otherwise count as 1 instead of 255.
    int largest = 0;
    for (int i = 0; i < a.size(); ++i) {
        largest = qMax(largest, qAbs(int(uchar(a[i])) - int(uchar(b[i]))));
    }
    return largest;
}

// Both values are milliseconds, while the captions of the stream classes count 90 kHz ticks;
// comparisons convert with a factor of 90.
struct PeerCaption
{
    qint64 startMs;
    qint64 durationMs;
};

// What ffprobe decodes of a subtitle file (all captions, or the forced ones only); stderr in *warnings.
QVector<PeerCaption> ffprobeCaptions(const QString& file, bool forcedOnly, QByteArray* warnings = nullptr)
{
    // At this log level a clean read leaves stderr empty, so callers can compare *warnings with an
    // empty array.
    QStringList arguments{"-v", "warning"};
    if (forcedOnly) {
        arguments << "-forced_subs_only" << "1";
    }
    arguments << "-show_frames" << "-of" << "json" << file;
    const PeerResult result = runPeer("ffprobe", arguments);
    if (warnings) {
        *warnings = result.standardError;
    }
    QVector<PeerCaption> captions;
    // The exit code is not looked at: output that is no JSON parses to an empty document and gives
    // an empty list. Callers therefore compare the count with one they know or demand a minimum.
    for (const QJsonValue& frame : QJsonDocument::fromJson(result.standardOutput).object()["frames"].toArray()) {
        const QJsonObject object = frame.toObject();
        // ffprobe gives a subtitle's pts in microseconds but its end_display_time in milliseconds,
        // so only the first is divided. Going through QVariant accepts a number as well as a
        // number written as a string.
        captions.append({object["pts"].toVariant().toLongLong() / 1000,
                         object["end_display_time"].toVariant().toLongLong()});
    }
    return captions;
}

QByteArray readFile(const QString& name)
{
    QFile file(name);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Makes a VobSub pair with ffmpeg's DVD subtitle encoder (into Matroska) and mkvextract; an empty
// language leaves the track's language undetermined.
bool makeWithPeers(const QString& input, const QStringList& inputOptions, const QString& base,
                   const QString& language = QStringLiteral("eng"))
{
    QStringList arguments{"-v", "error", "-y"};
    // The input options have to stand before -i to apply to the input: {"-t", "20"} then limits
    // how much of it is read.
    arguments << inputOptions << "-i" << input << "-c:s" << "dvdsub";
    if (!language.isEmpty())
        arguments << "-metadata:s:s:0" << "language=" + language;
    arguments << base + ".mkv";
    const PeerResult encoded = runPeer("ffmpeg", arguments);
    if (encoded.exitCode != 0) {
        qWarning() << encoded.standardError;
        return false;
    }
    // Track 0 is the only one, since the Matroska file was made from a single subtitle stream.
    // mkvextract prints its messages on standard output, hence the different stream in the log
    // line below.
    const PeerResult extracted = runPeer("mkvextract", {base + ".mkv", "tracks", "0:" + base + ".sub"});
    if (extracted.exitCode != 0) {
        qWarning() << extracted.standardOutput;
        return false;
    }
    // Only the .sub name is passed to mkvextract, which puts the index next to it under the same
    // base name; this makes sure that both halves exist.
    return QFile::exists(base + ".idx");
}

}  // namespace

class TestSubDvdPeers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsWhatFfmpegAndMkvextractWrote();
    void readsAnIndexWithoutSizeAndPalette();
    void readsATrackOfUndeterminedLanguage();
    void othersReadWhatWeWrite();
    void packBoundariesAreAcceptedByOthers();

private:
    QVector<CaptionToWrite> ourCaptions() const;
    // Shared by all tests and deleted with the object. Each test picks base names of its own, so
    // the files of one do not overwrite those of another.
    QTemporaryDir dir;
};

// Qt Test calls this before the other slots and runs none of them if it fails, so they can rely on
// the tools, the input file and the directory.
void TestSubDvdPeers::initTestCase()
{
    REQUIRE_PEER("ffmpeg");
    REQUIRE_PEER("ffprobe");
    REQUIRE_PEER("mkvmerge");
    REQUIRE_PEER("mkvextract");
    REQUIRE_TEST_FILE(testDataDir() + "/pgs/sintel-en.sup");
    QVERIFY(dir.isValid());
}

QVector<CaptionToWrite> TestSubDvdPeers::ourCaptions() const
{
    // One-, two- and three-pack captions, forced and not, opaque and half-transparent colours.
    QVector<CaptionToWrite> list;
    const QVector<Bitmap> images = {captionLikeBitmap(600, 80, 0), randomBitmap(500, 40, 5, 12),
                                    randomBitmap(620, 70, 6, 8), captionLikeBitmap(240, 30, 3),
                                    randomBitmap(700, 90, 7, 40), captionLikeBitmap(400, 120, 2)};
    for (int i = 0; i < images.size(); ++i) {
        CaptionToWrite caption;
        caption.bitmap = images[i];
        // Starts lie 2.037 s apart and the longest caption lasts 1.25 s, so none overlap. Caption
        // 1 starts at 270000 + 3330 = 273330 ticks, which is 3037 ms; all starts are whole
        // milliseconds. The odd 37 ms make a reader that rounds to coarser steps show up.
        caption.startTime = qint64(90000) * (2 * i + 1) + 90 * 37 * i;
        caption.endTime = caption.startTime + 90000 + 4500 * i;
        // The limit keeps the right edge on a 720 pixel screen. It takes effect for the 700 pixel
        // image, i = 4: 20 instead of 72.
        caption.x = qMin(20 + 13 * i, 720 - images[i].width());
        caption.y = 576 - images[i].height() - 10 * i;
        // Captions 1 and 4 are forced, so both kinds occur among the captions.
        caption.forced = i % 3 == 1;
        // Four different palette entries per caption, in a mix that changes from one to the next,
        // so a caption shown with its neighbour's colours does not pass. Alpha runs from 0 to 15;
        // caption 3 is the one with values in between.
        caption.palette = {0, 1 + i, 8 + i % 4, 12 + i % 3};
        caption.alpha = i == 3 ? QVector<int>{0, 8, 15, 4} : QVector<int>{0, 15, 15, 15};
        list.append(caption);
    }
    return list;
}

// mkvextract writes "id: und" for a track without language: the stream still loads, of unknown language.
void TestSubDvdPeers::readsATrackOfUndeterminedLanguage()
{
    const QString base = dir.filePath("undetermined");
    QVERIFY(makeWithPeers(testDataDir() + "/pgs/sintel-en.sup", {"-t", "20"}, base, QString()));
    QVERIFY(readFile(base + ".idx").contains("id: und"));
    LoggedProcessor processor;
    const std::unique_ptr<SubDVD> stream = readVobSub(base, processor.get());
    QCOMPARE(stream->frameCount(), ffprobeCaptions(base + ".idx", false).size());
    // Two empty lists would pass the comparison above.
    QVERIFY(stream->frameCount() > 0);
}

void TestSubDvdPeers::readsWhatFfmpegAndMkvextractWrote()
{
    const QString base = dir.filePath("sintel");
    QVERIFY(makeWithPeers(testDataDir() + "/pgs/sintel-en.sup", {"-t", "40"}, base));
    LoggedProcessor processor;
    const std::unique_ptr<SubDVD> stream = readVobSub(base, processor.get());
    QCOMPARE(processor->errors, 0);

    const QVector<PeerCaption> expected = ffprobeCaptions(base + ".idx", false);
    // A floor on the count, because a failed ffprobe run gives an empty list.
    QVERIFY(expected.size() >= 5);
    QCOMPARE(stream->frameCount(), expected.size());
    bool multiPack = false;
    QVector<double> times;
    for (int i = 0; i < expected.size(); ++i) {
        // 90 ticks make one millisecond; the division cuts the stream's finer times to the unit
        // ffprobe reports.
        QCOMPARE(stream->startTime(i) / 90, expected[i].startMs);
        QCOMPARE((stream->endTime(i) - stream->startTime(i)) / 90, expected[i].durationMs);
        // rleFragments has an entry for each piece of run-length data in the file, so more than
        // one means that the caption had to be put together from several packs.
        multiPack = multiPack || static_cast<SubPictureDVD*>(stream->subPicture(i))->rleFragments.size() > 1;
        // A quarter of a second into the caption, so that the frame picked, up to 50 ms away from
        // this time, does not fall before its start.
        times << (expected[i].startMs + 250) / 1000.0;
    }
    QVERIFY2(multiPack, "no caption spans several packs");
    QCOMPARE(stream->forcedFrameCount(), ffprobeCaptions(base + ".idx", true).size());

    const int width = stream->subPicture(0)->screenWidth;
    const int height = stream->subPicture(0)->screenHeight;
    QCOMPARE(width, 1920);
    const QVector<QByteArray> frames = ffmpegFrames(base + ".idx", width, height, times);
    QCOMPARE(frames.size(), expected.size());
    for (int i = 0; i < frames.size(); ++i) {
        // One step per channel is allowed for the different rounding of the two blends. Position,
        // shape and palette still have to agree, as an error there differs by far more.
        QVERIFY2(largestDifference(renderCaption(*stream, i, width, height), frames[i]) <= 1,
                 qPrintable(QString("caption %1").arg(i)));
    }
}

void TestSubDvdPeers::readsAnIndexWithoutSizeAndPalette()
{
    // The captions we write, through ffmpeg's encoder and mkvextract, keep their forced flags; then
    // the same pair with the "size" and "palette" lines taken out of the index.
    LoggedProcessor processor;
    const QString ours = dir.filePath("ours-for-ffmpeg");
    const QVector<CaptionToWrite> list = ourCaptions();
    writeVobSub(ours, list, processor.get());
    const QString base = dir.filePath("reencoded");
    QVERIFY(makeWithPeers(ours + ".idx", {}, base));
    const std::unique_ptr<SubDVD> full = readVobSub(base, processor.get());
    QCOMPARE(full->frameCount(), list.size());
    const QVector<PeerCaption> forced = ffprobeCaptions(base + ".idx", true);
    QCOMPARE(full->forcedFrameCount(), forced.size());
    for (int i = 0; i < list.size(); ++i) {
        // The count above could match with the wrong captions flagged; this ties each flag to the
        // caption it was written for.
        QCOMPARE(full->isForced(i), list[i].forced);
    }

    QStringList kept;
    // Latin-1 maps each byte to one character and back, so the lines that stay are written
    // unchanged.
    for (const QString& line : QString::fromLatin1(readFile(base + ".idx")).split('\n')) {
        if (!line.startsWith("size:") && !line.startsWith("palette:")) {
            kept << line;
        }
    }
    QFile bare(dir.filePath("bare.idx"));
    QVERIFY(bare.open(QIODevice::WriteOnly));
    bare.write(kept.join('\n').toLatin1());
    bare.close();
    // The index and the data are found by a common base name, so the stripped index needs a copy
    // of the .sub beside it.
    QVERIFY(QFile::copy(base + ".sub", dir.filePath("bare.sub")));
    const std::unique_ptr<SubDVD> stream = readVobSub(dir.filePath("bare"), processor.get());
    QCOMPARE(stream->frameCount(), full->frameCount());
    // Without the two lines the reader falls back to the default palette and to a 720 x 576
    // screen. Times, pixels and positions must not depend on them, which is why the full stream is
    // decoded alongside.
    const Palette defaults(defaultPaletteRed, defaultPaletteGreen, defaultPaletteBlue, defaultPaletteAlpha, true);
    QCOMPARE(stream->importedPalette()->colors(), defaults.colors());
    for (int i = 0; i < stream->frameCount(); ++i) {
        QCOMPARE(stream->subPicture(i)->screenWidth, 720);
        QCOMPARE(stream->subPicture(i)->screenHeight, 576);
        QCOMPARE(stream->startTime(i), full->startTime(i));
        QCOMPARE(stream->endTime(i), full->endTime(i));
        stream->decode(i);
        full->decode(i);
        QVERIFY(sameBitmap(*stream->bitmap(), *full->bitmap()));
        QCOMPARE(stream->subPicture(i)->xOffset(), full->subPicture(i)->xOffset());
        QCOMPARE(stream->subPicture(i)->yOffset(), full->subPicture(i)->yOffset());
    }
}

void TestSubDvdPeers::othersReadWhatWeWrite()
{
    LoggedProcessor processor;
    const QString base = dir.filePath("ours");
    const QVector<CaptionToWrite> list = ourCaptions();
    writeVobSub(base, list, processor.get());
    QCOMPARE(processor->warnings, 0);

    // Our own reading of the pair is the reference for pixels and times.
    const std::unique_ptr<SubDVD> stream = readVobSub(base, processor.get());
    QVector<int> packs;
    for (int i = 0; i < stream->frameCount(); ++i) {
        packs << static_cast<SubPictureDVD*>(stream->subPicture(i))->rleFragments.size();
    }
    // Guards the test data: if the sample images came to compress differently, the checks below
    // would lose the cases of two or three packs unnoticed.
    QVERIFY(packs.contains(1) && packs.contains(2) && packs.contains(3));

    QByteArray warnings;
    const QVector<PeerCaption> read = ffprobeCaptions(base + ".idx", false, &warnings);
    QCOMPARE(warnings, QByteArray());
    QCOMPARE(read.size(), list.size());
    int forcedCount = 0;
    QVector<double> times;
    for (int i = 0; i < list.size(); ++i) {
        QCOMPARE(read[i].startMs, (list[i].startTime + 45) / 90);
        // The display time is stored in units of 1024 ticks and loses its remainder. Caption 1
        // lasts 94500 ticks, which is 92 units or 94208 ticks, and reads as 1046 ms instead of
        // 1050.
        QCOMPARE(read[i].durationMs, (list[i].endTime - list[i].startTime) / 1024 * 1024 / 90);
        forcedCount += list[i].forced ? 1 : 0;
        times << (read[i].startMs + 300) / 1000.0;
    }
    QCOMPARE(ffprobeCaptions(base + ".idx", true).size(), forcedCount);

    const QVector<QByteArray> frames = ffmpegFrames(base + ".idx", 720, 576, times);
    QCOMPARE(frames.size(), list.size());
    for (int i = 0; i < frames.size(); ++i) {
        QVERIFY2(largestDifference(renderCaption(*stream, i, 720, 576), frames[i]) <= 1,
                 qPrintable(QString("caption %1").arg(i)));
    }

    // mkvmerge takes the pair with the same captions and display times.
    const PeerResult merged = runPeer("mkvmerge", {"-o", base + ".mkv", base + ".idx"});
    // mkvmerge exits with 1 when it only warned, so asking for 0 rules out warnings too.
    QVERIFY2(merged.exitCode == 0, merged.standardOutput.constData());
    const PeerResult packets = runPeer("ffprobe", {"-v", "error", "-show_packets", "-of", "json", base + ".mkv"});
    const QJsonArray entries = QJsonDocument::fromJson(packets.standardOutput).object()["packets"].toArray();
    QCOMPARE(entries.size(), list.size());
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject packet = entries[i].toObject();
        // Packets are read from the container without decoding them. Matroska times from mkvmerge
        // count milliseconds, so pts needs no division here.
        QCOMPARE(packet["pts"].toVariant().toLongLong(), read[i].startMs);
        const qint64 durationMs = packet["duration"].toVariant().toLongLong();
        QVERIFY2(qAbs(durationMs - read[i].durationMs) <= 1, qPrintable(QString("caption %1: %2 ms").arg(i).arg(durationMs)));
    }
}

void TestSubDvdPeers::packBoundariesAreAcceptedByOthers()
{
    // Units just below, at and above the size of one pack, and two-pack units whose last pack has
    // one to six bytes to spare: ffprobe reads them without a word, mkvmerge takes them all.
    LoggedProcessor processor;
    QVector<CaptionToWrite> list;
    const QVector<int> sizes = {200, 1981, 1982, 1983, 1984, 1985, 1986, 1987, 2000, 3000, 4005, 4006, 4007,
                                4008, 4009, 4010, 5000, 6030, 7000};
    // Each size occurs twice, first normal and then forced. The forced start command takes one
    // more byte, so the second unit of a pair is one byte longer and the sizes probe each boundary
    // from both sides.
    for (int i = 0; i < sizes.size() * 2; ++i) {
        CaptionToWrite caption;
        caption.bitmap = bitmapWithRle(sizes[i / 2]);
        caption.startTime = qint64(90000) * (i + 1);
        caption.endTime = caption.startTime + 45000;
        caption.forced = i % 2 == 1;
        list.append(caption);
    }
    const QString base = dir.filePath("boundaries");
    writeVobSub(base, list, processor.get(), 4096, 576);
    QByteArray warnings;
    QCOMPARE(ffprobeCaptions(base + ".idx", false, &warnings).size(), list.size());
    QCOMPARE(warnings, QByteArray());
    // Half of the captions are forced, one for each size.
    QCOMPARE(ffprobeCaptions(base + ".idx", true).size(), sizes.size());
    const PeerResult merged = runPeer("mkvmerge", {"-o", base + ".mkv", base + ".idx"});
    QVERIFY2(merged.exitCode == 0, merged.standardOutput.constData());
    const PeerResult packets = runPeer("ffprobe", {"-v", "error", "-show_packets", "-of", "json", base + ".mkv"});
    QCOMPARE(QJsonDocument::fromJson(packets.standardOutput).object()["packets"].toArray().size(), list.size());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file must be included
// here because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSubDvdPeers)
#include "test_subdvd_peers.moc"
