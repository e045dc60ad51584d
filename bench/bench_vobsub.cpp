// VobSub export and import of a film's worth of captions: 2,000 PAL captions of 600 x 80 pixels in
// four colours, encoded and written to .sub/.idx, then read and decoded back.

#include "core/bitmap.h"
#include "core/constants.h"
#include "formats/dvd/subdvd.h"
#include "formats/dvd/subpicturedvd.h"
#include "processor/subtitleprocessor.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <benchmark/benchmark.h>

namespace {

constexpr int captionCount = 2000;
constexpr int imageWidth = 600;
constexpr int imageHeight = 80;

// Text-like image: background, letter strokes with an outline, some emphasis pixels.
Bitmap captionImage(int variant)
{
    Bitmap bitmap(imageWidth, imageHeight, 0);
    for (int y = 8; y < imageHeight - 8; ++y) {
        uchar* line = bitmap.scanLine(y);
        for (int x = 10; x < imageWidth - 10; ++x) {
            // The pattern repeats every 19 columns. Each band of nine rows shifts it by 5 and each
            // variant by 11, so the 16 variants the fixture builds all differ.
            const int cell = (x + variant * 11 + (y / 9) * 5) % 19;
            // Cells 0 to 3 are background, 4, 5, 17 and 18 outline, and 6 to 16 stroke, with 3 on
            // every 53rd diagonal. In variant 0 the pixel at x = 45, y = 8 has cell 7, and 45 + 8
            // = 53, so it gets 3.
            line[x] = cell < 4 ? 0 : cell < 6 || cell > 16 ? 2 : ((x + y + variant) % 53 == 0 ? 3 : 1);
        }
    }
    return bitmap;
}

// Both benchmarks build this before their timed loop, which keeps drawing the images out of the
// measurement.
struct Fixture
{
    Fixture() : processor(nullptr, nullptr, false)
    {
        // Keep the per-caption log lines off the console.
        processor.consoleStream = new QTextStream(&log);
        for (int i = 0; i < 16; ++i) {
            images.append(captionImage(i));
        }
        base = directory.filePath("film");
    }

    // Reuses one caption object for the whole film, changing only its times and forced flag, and
    // collects the offsets and start times that writeIdx takes once the .sub file is closed.
    void write()
    {
        QFile sub(base + ".sub");
        sub.open(QIODevice::WriteOnly);
        // Holds one entry more than timestamps: the start of each caption and finally the total
        // size. Starting at 0 fits because WriteOnly truncates the file on each run.
        QVector<int> positions{0};
        QVector<qint64> timestamps;
        SubPictureDVD caption;
        caption.screenWidth = 720;
        caption.screenHeight = 576;
        caption.palette = {0, 1, 2, 3};
        caption.alpha = {0, 15, 15, 15};
        caption.setImageWidth(imageWidth);
        caption.setImageHeight(imageHeight);
        caption.setXOffset(60);
        caption.setYOffset(470);
        for (int i = 0; i < captionCount; ++i) {
            // In 90 kHz ticks, caption 10 starts at 3,600,000 (40 s) and ends at 3,870,000 (43 s),
            // one second before the next.
            caption.startTime = qint64(i) * 4 * 90000;
            caption.endTime = caption.startTime + 3 * 90000;
            caption.forced = i % 10 == 0;
            const QVector<uchar> bytes =
                SubDVD::createSubFrame(&caption, images[i % images.size()], processor.formatContext());
            sub.write(reinterpret_cast<const char*>(bytes.constData()), bytes.size());
            positions.append(positions.last() + bytes.size());
            timestamps.append(caption.startTime);
        }
        sub.close();
        const Palette palette(defaultPaletteRed, defaultPaletteGreen, defaultPaletteBlue, defaultPaletteAlpha, true);
        SubDVD::writeIdx(base + ".idx", &caption, positions, timestamps, palette, processor.formatContext());
    }

    // The index is read before the frames, and both before any decode. The pixel total gives the
    // caller a result that depends on every decoded bitmap.
    int readAndDecode()
    {
        SubDVD stream(base + ".sub", base + ".idx", processor.formatContext());
        stream.readIdx(-1);
        stream.readAllSubFrames();
        // 2,000 captions of 600 x 80 come to 96,000,000 pixels, which fits an int.
        int pixels = 0;
        for (int i = 0; i < stream.frameCount(); ++i) {
            stream.decode(i);
            pixels += stream.bitmap()->width() * stream.bitmap()->height();
        }
        log.clear();
        return pixels;
    }

    // Declared before processor and so destroyed after it, because the processor's stream points
    // at this string.
    QString log;
    SubtitleProcessor processor;
    QVector<Bitmap> images;
    QTemporaryDir directory;
    QString base;
};

void BM_EncodeAndWrite2000PalCaptions(benchmark::State& state)
{
    Fixture fixture;
    for (auto _ : state) {
        fixture.write();
    }
    state.counters["captions"] = captionCount;
}
BENCHMARK(BM_EncodeAndWrite2000PalCaptions)->Unit(benchmark::kMillisecond);

void BM_ReadAndDecode2000PalCaptions(benchmark::State& state)
{
    Fixture fixture;
    // Done once outside the loop, so that only reading and decoding are timed.
    fixture.write();
    for (auto _ : state) {
        benchmark::DoNotOptimize(fixture.readAndDecode());
    }
    state.counters["captions"] = captionCount;
}
BENCHMARK(BM_ReadAndDecode2000PalCaptions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
