// Reading and decoding every caption of a large PGS stream, beside ffprobe decoding the same file.
// (ffmpeg -i x.sup -f null - finds no output stream for a lone subtitle stream and stops after
// probing, so it decodes nothing; ffprobe -show_frames decodes every display set.) Both streams are
// made by our writer, 2,000 captions on a 1080p screen each: argument 0 holds the images of a
// film's subtitles over and over, argument 1 dense text-like blocks with many short runs.

#include "core/bitmap.h"
#include "core/palette.h"
#include "core/subpicture.h"
#include "formats/bluray/supbd.h"
#include "processor/subtitleprocessor.h"
#include "bench/pgsstream.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

constexpr int captionCount = 2000;

struct Fixture
{
    QTemporaryDir dir;
    QString log;
    std::unique_ptr<SubtitleProcessor> processor;
    QString streams[2];
};

// A line of "glyphs": blocks of three text colours inside an outline colour, different for every
// caption.
Bitmap glyphImage(int index, int width, int height)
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
    // Destroyed at exit, which removes the streams' folder.
    static const std::unique_ptr<Fixture> made = [] {
        auto f = std::make_unique<Fixture>();
        f->processor = std::make_unique<SubtitleProcessor>(nullptr, nullptr, false);
        f->processor->consoleStream->setString(&f->log);
        f->processor->runFlag = true;

        SupBD film(QStringLiteral(TINDREL_TESTDATA_DIR) + "/pgs/sintel-en.sup", f->processor->formatContext());
        film.readAllCaptions();
        if (film.frameCount() == 0) {
            qFatal("cannot read the film's subtitles");
        }
        f->streams[0] = f->dir.filePath("film.sup");
        writePgsStream(f->streams[0], captionCount, 270000, [&film](int i, SubPicture& caption, Bitmap& bitmap, Palette& palette) {
            film.decode(i % film.frameCount());
            caption = *film.subPicture(i % film.frameCount());
            bitmap = *film.bitmap();
            palette = *film.palette();
        });

        Palette grey(5, false);
        grey.setARGB(1, 0xff202020);
        grey.setARGB(2, 0xffebebeb);
        grey.setARGB(3, 0xffd0d0d0);
        grey.setARGB(4, 0xffb0b0b0);
        f->streams[1] = f->dir.filePath("blocks.sup");
        writePgsStream(f->streams[1], captionCount, 270000, [&grey](int i, SubPicture& caption, Bitmap& bitmap, Palette& palette) {
            const int width = 900 + (i % 7) * 100;
            const int height = 60 + (i % 3) * 50;
            caption.setXOffset((1920 - width) / 2);
            caption.setYOffset(1000 - height);
            bitmap = glyphImage(i, width, height);
            palette = grey;
        });
        return f;
    }();
    return *made;
}

void BM_ReadAndDecodeAll(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString& path = f.streams[state.range(0)];
    for (auto _ : state) {
        f.log.clear();
        SupBD stream(path, f.processor->formatContext());
        stream.readAllCaptions();
        for (int i = 0; i < stream.frameCount(); ++i) {
            stream.decode(i);
        }
        benchmark::DoNotOptimize(stream.primaryColorIndex());
        if (stream.frameCount() != captionCount) {
            state.SkipWithError("caption count differs");
        }
    }
    state.counters["MiB"] = QFile(path).size() / 1048576.0;
}

// Streams of 16 MB of junk after the first caption of the film stream, followed by the captions of its
// next 4 MB: zeros, header-like bytes ("PG", a known type and a size that leads to no other header),
// or a run of END segments.
const QString& junkStream(int kind)
{
    static const QVector<QString> paths = [] {
        Fixture& f = fixture();
        QFile film(f.streams[0]);
        if (!film.open(QIODevice::ReadOnly)) {
            qFatal("cannot read the benchmark stream");
        }
        const QByteArray captions = film.read(4 * 1024 * 1024);
        const auto sizeAt = [&](int offset) {
            return 13 + (uchar(captions[offset + 11]) << 8 | uchar(captions[offset + 12]));
        };
        const auto isEnd = [&](int offset) { return uchar(captions[offset + 10]) == SupBD::END; };
        // The first caption runs to its second END, the rest to the last END read whole.
        int firstEnd = 0;
        for (int ends = 0; ends < 2; firstEnd += sizeAt(firstEnd)) {
            ends += isEnd(firstEnd) ? 1 : 0;
        }
        int lastEnd = firstEnd;
        for (int offset = firstEnd; offset + 13 <= captions.size() && offset + sizeAt(offset) <= captions.size();
             offset += sizeAt(offset)) {
            lastEnd = isEnd(offset) ? offset + 13 : lastEnd;
        }
        const QByteArray pieces[] = {QByteArray(13, '\0'), QByteArray("PG\0\0\0\0\0\0\0\0\x15\x40\0", 13),
                                     QByteArray("PG\0\0\0\0\0\0\0\0\x80\0\0", 13)};
        QVector<QString> made;
        for (const QByteArray& piece : pieces) {
            made << f.dir.filePath(QStringLiteral("junk%1.sup").arg(made.size()));
            QFile file(made.last());
            if (!file.open(QIODevice::WriteOnly)) {
                qFatal("cannot write the benchmark stream");
            }
            file.write(captions.left(firstEnd) + piece.repeated(16 * 1024 * 1024 / 13) +
                       captions.mid(firstEnd, lastEnd - firstEnd));
        }
        return made;
    }();
    return paths[kind];
}

// Reading past junk: the search for the next sound header reads each byte a bounded number of times,
// so junk of any kind takes about as long as zeros.
void BM_ReadPastJunk(benchmark::State& state)
{
    Fixture& f = fixture();
    const QString& path = junkStream(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        f.log.clear();
        SupBD stream(path, f.processor->formatContext());
        stream.readAllCaptions();
        if (stream.frameCount() < 2) {
            state.SkipWithError("the captions after the junk are lost");
        }
    }
}

// ffprobe decodes every display set to report its frames: the decoding work ours is measured against.
void BM_FfprobeDecodeAll(benchmark::State& state)
{
    if (QStandardPaths::findExecutable("ffprobe").isEmpty()) {
        state.SkipWithError("ffprobe is not installed");
        return;
    }
    const QString& path = fixture().streams[state.range(0)];
    for (auto _ : state) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start("ffprobe", {"-v", "error", "-show_frames", "-of", "compact", path});
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            state.SkipWithError("ffprobe failed");
        }
    }
}

}  // namespace

BENCHMARK(BM_ReadAndDecodeAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPastJunk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfprobeDecodeAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
