// Reading and decoding every caption of a large PGS stream, beside ffprobe decoding the same file.
// (ffmpeg -i x.sup -f null - finds no output stream for a lone subtitle stream and stops after
// probing, so it decodes nothing; ffprobe -show_frames decodes every display set.) The stream is
// made by our writer: 2,000 captions of text-like images on a 1080p screen.

#include "core/bitmap.h"
#include "core/palette.h"
#include "core/subpicture.h"
#include "formats/bluray/supbd.h"
#include "processor/subtitleprocessor.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int captionCount = 2000;

struct Fixture
{
    QTemporaryDir dir;
    QString path;
    QString log;
    std::unique_ptr<SubtitleProcessor> processor;
};

// A line of "glyphs": blocks of the four text colours with edge pixels of the outline colour,
// different for every caption.
Bitmap captionImage(int index, int width, int height)
{
    Bitmap image(width, height, 0);
    quint32 seed = 2654435761u * static_cast<quint32>(index + 1);
    const auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<quint32>(range));
    };
    for (int x = 8; x < width - 40;) {
        const int glyphWidth = 12 + next(20);
        const int top = 10 + next(20);
        const int bottom = height - 10 - next(20);
        image.fillRectangle(x, top, glyphWidth, bottom - top, 1);
        image.fillRectangle(x + 3, top + 3, glyphWidth - 6, bottom - top - 6, 2 + next(3));
        x += glyphWidth + 4 + next(12);
    }
    return image;
}

Fixture& fixture()
{
    // Destroyed at exit, which removes the stream's folder.
    static const std::unique_ptr<Fixture> made = [] {
        auto f = std::make_unique<Fixture>();
        f->path = f->dir.filePath("bench.sup");
        f->processor = std::make_unique<SubtitleProcessor>(nullptr, nullptr, false);
        f->processor->consoleStream->setString(&f->log);
        f->processor->runFlag = true;
        Palette palette(5, false);
        palette.setARGB(1, 0xff202020);
        palette.setARGB(2, 0xffebebeb);
        palette.setARGB(3, 0xffd0d0d0);
        palette.setARGB(4, 0xffb0b0b0);
        SupBD writer(QString(), f->processor.get());
        QFile file(f->path);
        if (!file.open(QIODevice::WriteOnly)) {
            qFatal("cannot write the benchmark stream");
        }
        for (int i = 0; i < captionCount; ++i) {
            SubPicture caption;
            caption.screenWidth = 1920;
            caption.screenHeight = 1080;
            caption.startTime = 90000 + qint64(i) * 270000;
            caption.endTime = caption.startTime + 180000;
            caption.compositionNumber = 2 * i;
            const int width = 900 + (i % 7) * 100;
            const int height = 60 + (i % 3) * 50;
            caption.setXOffset((1920 - width) / 2);
            caption.setYOffset(1000 - height);
            Bitmap bitmap = captionImage(i, width, height);
            Palette captionPalette = palette;
            const QVector<uchar> bytes = writer.encodeCaption(&caption, bitmap, captionPalette);
            file.write(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
        }
        return f;
    }();
    return *made;
}

void BM_ReadAndDecodeAll(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        f.log.clear();
        SupBD stream(f.path, f.processor.get());
        stream.readAllCaptions();
        for (int i = 0; i < stream.frameCount(); ++i) {
            stream.decode(i);
        }
        benchmark::DoNotOptimize(stream.primaryColorIndex());
        if (stream.frameCount() != captionCount) {
            state.SkipWithError("caption count differs");
        }
    }
    state.counters["captions"] = captionCount;
    state.counters["MiB"] = QFile(f.path).size() / 1048576.0;
}

void runPeer(benchmark::State& state, const QString& program, const QStringList& arguments)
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
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            state.SkipWithError("peer failed");
        }
    }
}

// ffprobe decodes every display set to report its frames: the decoding work ours is measured against.
void BM_FfprobeDecodeAll(benchmark::State& state)
{
    runPeer(state, "ffprobe", {"-v", "error", "-show_frames", "-of", "compact", fixture().path});
}

}  // namespace

BENCHMARK(BM_ReadAndDecodeAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfprobeDecodeAll)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
