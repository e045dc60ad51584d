// A typical 1080p caption object (1400x120, two lines of anti-aliased text, 2-8 % visible) scaled to
// PAL size with each of the eight scaling methods, and the colour quantizer on the same image.

#include "core/bitmap.h"
#include "core/bitmappalettepair.h"
#include "core/colorquantizer.h"
#include "core/constants.h"
#include "core/filters.h"
#include "tests/support/captionimage.h"

#include <benchmark/benchmark.h>

namespace {

// Built on the first call and shared from then on. The benchmarks call it ahead of their loops, so
// building it is not timed.
const CaptionImage& caption()
{
    static const CaptionImage image = makeCaptionImage(1400, 120);
    return image;
}

// x 0.375 and y 0.533, rounded as the conversion core rounds.
const int targetWidth = static_cast<int>(1400 * 0.375 + 0.5);
// 120 * 0.533 is 63.96, so adding 0.5 before the cast gives 64 where plain truncation would give
// 63; the width comes to 525.
const int targetHeight = static_cast<int>(120 * 0.533 + 0.5);

void labelFilter(benchmark::State& state)
{
    state.SetLabel(scalingFilterNames.value(static_cast<int>(state.range(0))).toStdString());
}

void scaleKeepingPalette(benchmark::State& state)
{
    // A null filter selects the bilinear function, which takes no filter object; the other two
    // scaling benchmarks choose the same way.
    Filter* filter = filterForIndex(static_cast<int>(state.range(0)));
    const CaptionImage& source = caption();
    for (auto _ : state) {
        Bitmap scaled = filter ? source.bitmap.scaleFiltered(targetWidth, targetHeight, source.palette, filter)
                               : source.bitmap.scaleBilinear(targetWidth, targetHeight, source.palette);
        // Without this the optimiser could drop work whose result is not used.
        benchmark::DoNotOptimize(scaled);
    }
    labelFilter(state);
}

void scaleByLuminance(benchmark::State& state)
{
    Filter* filter = filterForIndex(static_cast<int>(state.range(0)));
    const CaptionImage& source = caption();
    // Built once outside the loop, so its allocation is not timed.
    const QVector<int> thresholds{210, 160};
    for (auto _ : state) {
        Bitmap scaled =
            filter ? source.bitmap.scaleFilteredByLuminance(targetWidth, targetHeight, source.palette, 80, thresholds,
                                                            filter)
                   : source.bitmap.scaleBilinearByLuminance(targetWidth, targetHeight, source.palette, 80, thresholds);
        benchmark::DoNotOptimize(scaled);
    }
    labelFilter(state);
}

// Here the scaled image gets a palette of its own, so bitmap and palette come back together as a
// pair.
void scaleToNewPalette(benchmark::State& state)
{
    Filter* filter = filterForIndex(static_cast<int>(state.range(0)));
    const CaptionImage& source = caption();
    for (auto _ : state) {
        BitmapPalettePair scaled =
            filter ? source.bitmap.scaleFilteredToNewPalette(targetWidth, targetHeight, source.palette, filter, false)
                   : source.bitmap.scaleBilinearToNewPalette(targetWidth, targetHeight, source.palette, false);
        benchmark::DoNotOptimize(scaled);
    }
    labelFilter(state);
}

void quantize(benchmark::State& state)
{
    const bool dither = state.range(0) != 0;
    const QImage image = caption().bitmap.toARGB(caption().palette);
    for (auto _ : state) {
        state.PauseTiming();
        // Each round gets its own image and target, made while the clock is stopped. copy()
        // duplicates the pixels at once; a plain assignment would share them, and a write to the
        // image would then pay for the duplication inside the timed part. Both objects are freed
        // at the end of the round, with the clock running.
        QImage work = image.copy();
        Bitmap target(work.width(), work.height());
        state.ResumeTiming();
        ColorQuantizer quantizer;
        QVector<QRgb> colours = quantizer.quantize(work, target, work.width(), work.height(), 255, dither, dither);
        benchmark::DoNotOptimize(colours);
    }
    state.SetLabel(dither ? "dithered" : "plain");
}

}  // namespace

// One run for each index from 0 to 7; the index picks both the filter and the label, so the range
// must match the list of scaling methods.
BENCHMARK(scaleKeepingPalette)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(scaleByLuminance)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(scaleToNewPalette)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(quantize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
