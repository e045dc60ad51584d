// The main conversion end to end: 2,000-caption 1080p PGS streams (made by our writer) loaded, their
// target list built and written at PAL with the default settings, as SUB/IDX and as XML/PNG, with
// the captions converted on one thread and on one per core; beside ffmpeg's transcode of the same
// file to DVD subtitles ("ffmpeg -i x.sup -c:s dvdsub x.mkv") and ffprobe's decode of every display
// set ("ffprobe -show_frames x.sup").
//
// "bench_convert --write-stream FILE" only writes the dense stream to FILE (scripts/bench-speed).

#include "core/bitmap.h"
#include "core/palette.h"
#include "core/subpicture.h"
#include "formats/bluray/supbd.h"
#include "processor/subtitleprocessor.h"
#include "bench/pgsstream.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QPoint>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

namespace {

constexpr int captionCount = 2000;

struct Fixture
{
    QTemporaryDir dir;
    QStringList paths;
};

// One or two lines of text as subtitle renderers draw it: strokes of a white fill with a grey
// edge, a black outline of two pixels and a soft edge toward the transparent background.
// Painted layer by layer from the edge inward, so that touching strokes merge like glyphs do.
Bitmap captionImage(int index, int width, int height)
{
    Bitmap image(width, height, 0);
    quint32 seed = 2246822519u * static_cast<quint32>(index + 7);
    const auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<quint32>(range));
    };
    struct Stroke
    {
        int x, y, width, height;
    };
    QVector<Stroke> strokes;
    const int lines = height > 100 ? 2 : 1;
    const int lineHeight = height / lines;
    for (int line = 0; line < lines; ++line) {
        const int top = line * lineHeight + 10;
        const int bottom = (line + 1) * lineHeight - 10;
        for (int x = 12; x < width - 40;) {
            const int glyphWidth = 14 + next(14);
            const int glyphTop = top + (next(3) == 0 ? 0 : (bottom - top) / 3);
            strokes.append({x, glyphTop, 5, bottom - glyphTop});                     // stem
            strokes.append({x, glyphTop + next(bottom - glyphTop - 4), glyphWidth, 5}); // bar
            if (next(2) == 0)
                strokes.append({x + glyphWidth - 5, glyphTop, 5, bottom - glyphTop}); // second stem
            x += glyphWidth + 10 + next(8);
            if (next(5) == 0)
                x += 22; // a word gap
        }
    }
    // Pixel value and how far it reaches beyond the stroke.
    const int layers[][2] = {{9, 3}, {7, 2}, {4, 0}, {1, -1}};
    for (const auto& layer : layers) {
        for (const Stroke& s : strokes)
            image.fillRectangle(s.x - layer[1], s.y - layer[1], s.width + 2 * layer[1], s.height + 2 * layer[1],
                                layer[0]);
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

// Denser synthetic text of one or two lines, up to 1500 x 160 pixels.
void writeDenseStream(const QString& path)
{
    const Palette textPalette = captionPalette();
    writePgsStream(path, captionCount, 225000, [&](int i, SubPicture& caption, Bitmap& bitmap, Palette& palette) {
        caption.forced = i % 50 == 0;
        const int width = 800 + (i % 8) * 100;
        const int height = 60 + (i % 3) * 50;
        caption.setXOffset((1920 - width) / 2);
        caption.setYOffset(1020 - height);
        bitmap = captionImage(i, width, height);
        palette = textPalette;
    });
}

// Two streams: the 26 caption images of the real file, decoded and placed as read, in turn; and
// the dense one.
Fixture& fixture()
{
    // Destroyed at exit, which removes the streams' folder.
    static const std::unique_ptr<Fixture> made = [] {
        auto f = std::make_unique<Fixture>();

        SubtitleProcessor processor(nullptr, nullptr, false);
        QString log;
        processor.consoleStream->setString(&log);
        processor.runFlag = true;
        SupBD real(QStringLiteral(TINDREL_TESTDATA_DIR "/pgs/sintel-en.sup"), processor.formatContext());
        real.readAllCaptions();
        QVector<Bitmap> images;
        QVector<Palette> palettes;
        QVector<QPoint> positions;
        for (int i = 0; i < real.frameCount(); ++i) {
            real.decode(i);
            images << *real.bitmap();
            palettes << *real.palette();
            positions << QPoint(real.subPicture(i)->xOffset(), real.subPicture(i)->yOffset());
        }
        f->paths << f->dir.filePath("real.sup");
        writePgsStream(f->paths.last(), captionCount, 225000, [&](int i, SubPicture& caption, Bitmap& bitmap, Palette& palette) {
            const int k = i % images.size();
            caption.forced = i % 50 == 0;
            bitmap = images[k];
            palette = palettes[k];
            caption.setXOffset(positions[k].x());
            caption.setYOffset(positions[k].y());
        });

        f->paths << f->dir.filePath("dense.sup");
        writeDenseStream(f->paths.last());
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

// Load, build the target list at PAL and write: the default settings besides the target resolution.
// Arguments: the stream (0 real, 1 dense), the output (0 SUB/IDX, 3 XML/PNG), the threads (0: one
// per core).
void BM_Convert(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString source = f.paths[int(state.range(0))];
    const auto mode = SubtitleProcessor::OutputMode(state.range(1));
    const QString target = f.dir.filePath(mode == SubtitleProcessor::OutputXml ? "out.xml" : "out.sub");
    for (auto _ : state) {
        QString log;
        SubtitleProcessor processor(nullptr, nullptr, false);
        processor.consoleStream->setString(&log);
        processor.runFlag = true;
        processor.exportThreads = int(state.range(2));
        processor.fileName = source;
        processor.loadStream();
        processor.convertResolution = true;
        processor.resolutionTrg = SubtitleProcessor::ResolutionPAL;
        processor.outputMode = mode;
        processor.buildTargetCaptions();
        processor.writeStream(target);
        if (processor.targetCaptions.size() != captionCount)
            state.SkipWithError("caption count differs");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakMiB"] = usage.ru_maxrss / 1024.0;
    state.counters["inputMiB"] = QFile(source).size() / 1048576.0;
    // Unchanged by any optimisation and by the number of threads: the digests of what was written.
    const QString companion = mode == SubtitleProcessor::OutputXml ? f.dir.filePath("out_2000.png")
                                                                   : f.dir.filePath("out.idx");
    state.SetLabel((md5Of(target) + " " + md5Of(companion)).toStdString());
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

// What a user of the peers does for this conversion: the stream transcoded to DVD subtitles.
void BM_FfmpegToDvdSub(benchmark::State& state)
{
    const QString target = fixture().dir.filePath("ffmpeg.mkv");
    runPeer(state, "ffmpeg", {"-v", "error", "-y", "-i", fixture().paths[int(state.range(0))], "-c:s", "dvdsub", target},
            true);
}

// Decoding every display set: the decoding work ffmpeg's libraries do for the file.
void BM_FfprobeDecodeAll(benchmark::State& state)
{
    runPeer(state, "ffprobe", {"-v", "error", "-show_frames", "-of", "compact", fixture().paths[int(state.range(0))]},
            true);
}

} // namespace

// First argument 0: the stream of real caption images; 1: the dense synthetic one.
BENCHMARK(BM_Convert)
    ->ArgNames({"stream", "mode", "threads"})
    ->ArgsProduct({{0, 1}, {SubtitleProcessor::OutputVobSub, SubtitleProcessor::OutputXml}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FfmpegToDvdSub)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfprobeDecodeAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--write-stream") {
        writeDenseStream(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
