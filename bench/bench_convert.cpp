// The main conversion end to end: a 2,000-caption 1080p PGS stream (made by our writer) loaded, its
// target list built and written as SUB/IDX at PAL with the default settings, beside ffmpeg on the same
// file. "ffmpeg -i x.sup -f null -" finds no output stream for a lone subtitle stream and stops after
// probing; ffprobe -show_frames decodes every display set, so both are measured.

#include "core/bitmap.h"
#include "core/palette.h"
#include "core/subpicture.h"
#include "formats/bluray/supbd.h"
#include "formats/dvd/subpicturedvd.h"
#include "processor/subtitleprocessor.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

namespace {

constexpr int captionCount = 2000;

struct Fixture
{
    QTemporaryDir dir;
    QString path;
};

// A line of anti-aliased "glyphs" as subtitle renderers draw them: a white fill inside a black outline,
// with six grey shades between outline and fill and a soft edge toward the transparent background.
Bitmap captionImage(int index, int width, int height)
{
    Bitmap image(width, height, 0);
    quint32 seed = 2246822519u * static_cast<quint32>(index + 7);
    const auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<quint32>(range));
    };
    for (int x = 10; x < width - 50;) {
        const int glyphWidth = 14 + next(22);
        const int top = 8 + next(16);
        const int bottom = height - 8 - next(16);
        // From the soft edge (index 9) inward to the fill (index 1).
        for (int ring = 0; ring < 8 && 2 * ring < glyphWidth && top + 2 * ring < bottom; ++ring)
            image.fillRectangle(x + ring, top + ring, glyphWidth - 2 * ring, bottom - top - 2 * ring, 9 - ring);
        x += glyphWidth + 3 + next(14);
        if (next(6) == 0)
            x += 24; // a word gap
    }
    return image;
}

Palette captionPalette()
{
    Palette palette(10, false);
    palette.setARGB(1, 0xfff0f0f0);
    palette.setARGB(2, 0xffd0d0d0);
    palette.setARGB(3, 0xffa8a8a8);
    palette.setARGB(4, 0xff808080);
    palette.setARGB(5, 0xff585858);
    palette.setARGB(6, 0xff303030);
    palette.setARGB(7, 0xff101010);
    palette.setARGB(8, 0xc0000000);
    palette.setARGB(9, 0x60000000);
    return palette;
}

Fixture& fixture()
{
    // Destroyed at exit, which removes the stream's folder.
    static const std::unique_ptr<Fixture> made = [] {
        auto f = std::make_unique<Fixture>();
        f->path = f->dir.filePath("bench.sup");
        SubtitleProcessor processor(nullptr, nullptr, false);
        QString log;
        processor.consoleStream->setString(&log);
        SupBD writer(QString(), &processor);
        QFile file(f->path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the benchmark stream");
        const Palette palette = captionPalette();
        for (int i = 0; i < captionCount; ++i) {
            SubPicture caption;
            caption.screenWidth = 1920;
            caption.screenHeight = 1080;
            caption.startTime = 90000 + qint64(i) * 225000;
            caption.endTime = caption.startTime + 180000;
            caption.compositionNumber = 2 * i;
            caption.forced = i % 50 == 0;
            const int width = 800 + (i % 8) * 100;
            const int height = 60 + (i % 3) * 50;
            caption.setXOffset((1920 - width) / 2);
            caption.setYOffset(1020 - height);
            Bitmap bitmap = captionImage(i, width, height);
            Palette colors = palette;
            const QVector<uchar> bytes = writer.encodeCaption(&caption, bitmap, colors);
            file.write(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
        }
        return f;
    }();
    return *made;
}

QByteArray md5Of(const QString& name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
}

// Load (as the loader does), build the target list at PAL, write SUB/IDX: the default settings besides
// the target resolution.
void BM_ConvertToSubIdxPal(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString target = f.dir.filePath("out.sub");
    for (auto _ : state) {
        QString log;
        SubtitleProcessor processor(nullptr, nullptr, false);
        processor.consoleStream->setString(&log);
        processor.runFlag = true;
        processor.supBD.reset(new SupBD(f.path, &processor));
        processor.supBD->readAllCaptions();
        processor.substream = processor.supBD;
        processor.inMode = SubtitleProcessor::InputSupBD;
        processor.sourceFileNames = QStringList{f.path};
        processor.dvdTargetCaption = new SubPictureDVD;
        processor.fpsSrc = processor.supBD->captionFrameRate(0);
        processor.convertResolution = true;
        processor.resolutionTrg = SubtitleProcessor::ResolutionPAL;
        processor.buildTargetCaptions();
        processor.writeStream(target);
        if (processor.targetCaptions.size() != captionCount)
            state.SkipWithError("caption count differs");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakMiB"] = usage.ru_maxrss / 1024.0;
    state.counters["inputMiB"] = QFile(f.path).size() / 1048576.0;
    // Unchanged by any optimisation: the digests of what was written.
    state.SetLabel((md5Of(target) + " " + md5Of(f.dir.filePath("out.idx"))).toStdString());
}

void runPeer(benchmark::State& state, const QString& program, const QStringList& arguments, bool mustSucceed)
{
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        state.SkipWithError("peer not installed");
        return;
    }
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForFinished(600000) || (mustSucceed && process.exitCode() != 0))
            state.SkipWithError("peer failed");
    }
}

// The command of the goal, literally: it ends with "Output file #0 does not contain any stream".
void BM_FfmpegNull(benchmark::State& state)
{
    runPeer(state, "ffmpeg", {"-v", "error", "-i", fixture().path, "-f", "null", "-"}, false);
}

// Decoding every display set: the decoding work ffmpeg's libraries do for the file.
void BM_FfprobeDecodeAll(benchmark::State& state)
{
    runPeer(state, "ffprobe", {"-v", "error", "-show_frames", "-of", "compact", fixture().path}, true);
}

} // namespace

BENCHMARK(BM_ConvertToSubIdxPal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegNull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfprobeDecodeAll)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
