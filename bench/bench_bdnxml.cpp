/*
 * Times the export of 500 captions as one PNG file each plus the BDN XML for them. Synthetic
 * images, caption objects and the temporary folder are prepared before the measured loop, so only
 * the conversion to QImage, the PNG writing and the XML writing count. The images depend on
 * nothing but their seed, which keeps runs comparable.
 */
#include "core/bitmap.h"
#include "core/palette.h"
#include "core/subpicture.h"
#include "formats/bluray/supxml.h"
#include "processor/subtitleprocessor.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

const int captionCount = 500;

// A two-line text object as a 1080p caption carries it: glyph strokes of a fill colour inside an
// outline and a ring of anti-aliasing, on a transparent background.
Bitmap textObject(int seed)
{
    const int width = 1400;
    const int height = 120;
    Bitmap bitmap(width, height, 0);
    unsigned state = 12345u + static_cast<unsigned>(seed);
    auto next = [&state](int range) {
        // The result is taken from bit 16 upwards because the low bits of such a generator repeat
        // after a few steps.
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) % static_cast<unsigned>(range));
    };
    for (int line = 0; line < 2; ++line) {
        const int top = 8 + line * 58;
        // No clipping is needed: x is at most 1339 and a glyph reaches 17 + 2 further, to 1358 of
        // 1400; the lowest row is 66 + 44 + 2 = 112 of 120.
        for (int x = 20 + next(40); x < width - 60; x += 18 + next(12)) {
            if (next(7) == 0) {
                x += 20;  // a word gap
                continue;
            }
            const int glyphWidth = 10 + next(8);
            const int glyphTop = top + next(10);
            const int glyphBottom = top + 44;
            for (int y = glyphTop - 2; y <= glyphBottom + 2; ++y) {
                uchar* row = bitmap.scanLine(y);
                for (int gx = x - 2; gx <= x + glyphWidth + 2; ++gx) {
                    const bool inner = y >= glyphTop && y <= glyphBottom && gx >= x && gx <= x + glyphWidth;
                    const bool stroke = inner && (gx - x < 3 || x + glyphWidth - gx < 3 || (y - glyphTop) % 17 < 3);
                    const bool ring = y == glyphTop - 2 || y == glyphBottom + 2 || gx == x - 2 || gx == x + glyphWidth + 2;
                    if (stroke) {
                        row[gx] = 1;
                    } else if (ring) {
                        // Neighbouring glyphs can overlap, since a step may be 18 while the reach
                        // is 19. Ring and outline therefore fill only empty pixels, and just a
                        // stroke overwrites.
                        row[gx] = row[gx] ? row[gx] : 3;
                    } else if (row[gx] == 0) {
                        row[gx] = 2;
                    }
                }
            }
        }
    }
    return bitmap;
}

void BM_WriteBdnXml500(benchmark::State& state)
{
    SubtitleProcessor processor(nullptr, nullptr, false);
    processor.fpsTrg = 24000.0 / 1001;
    processor.resolutionTrg = SubtitleProcessor::Resolution1080p;
    Palette palette(4, false);
    palette.setARGB(1, qRgba(255, 255, 255, 255));
    palette.setARGB(2, qRgba(16, 16, 16, 255));
    palette.setARGB(3, qRgba(16, 16, 16, 96));

    std::vector<Bitmap> images;
    // Keeps the captions alive; the vector below holds bare pointers to them.
    std::vector<std::unique_ptr<SubPicture>> owned;
    QVector<SubPicture*> captions;
    for (int n = 0; n < captionCount; ++n) {
        images.push_back(textObject(n % 16));
        owned.emplace_back(new SubPicture);
        SubPicture* caption = owned.back().get();
        caption->screenWidth = 1920;
        caption->screenHeight = 1080;
        // Starts lie 270000 apart and a caption lasts 180000, so caption 1 runs from 270000 to
        // 450000 and none overlap.
        caption->startTime = 90000LL * 3 * n;
        caption->endTime = caption->startTime + 2 * 90000;
        caption->setImageWidth(1400);
        caption->setImageHeight(120);
        caption->setXOffset(260);
        caption->setYOffset(900);
        captions.append(caption);
    }
    QTemporaryDir dir;
    const QString xml = dir.filePath("movie.en.xml");
    for (auto _ : state) {
        for (int n = 0; n < captionCount; ++n) {
            // File numbers start at 1, and each round overwrites the files of the round before.
            SupXML::writePng(images[n].toImage(palette), SupXML::pngPathFor(xml, n + 1));
        }
        SupXML::writeBdnXml(xml, captions, processor.formatContext());
    }
    state.SetItemsProcessed(state.iterations() * captionCount);
}

}  // namespace

BENCHMARK(BM_WriteBdnXml500)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
