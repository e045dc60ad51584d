/*
 * Draws a caption by way of a distance map. makeCaptionImage() notes for each pixel how far the
 * nearest stroke lies, then turns that distance into a palette entry; captionPalette() gives the
 * entries their colours, and visibleShare() measures the finished picture. The entry formula and
 * the palette have to change together. The picture also depends on the order in which random
 * numbers are drawn, so an added or moved draw changes the glyphs after it.
 */
#ifndef TINDREL_TESTS_CAPTIONIMAGE_H
#define TINDREL_TESTS_CAPTIONIMAGE_H

#include "core/bitmap.h"
#include "core/palette.h"

#include <QVector>

#include <algorithm>
#include <cmath>

// A synthetic caption as the Blu-ray decoders deliver one: two lines of text-like glyphs (strokes
// with a white fill, a black outline and anti-aliased edges) on a transparent background. Entry 0 is
// transparent, 1..16 the outline fading in, 17..32 the grey steps from outline to fill. Made from
// integer pseudo-random strokes, so the pixels are the same on every machine.
struct CaptionImage
{
    Bitmap bitmap;
    Palette palette;
};

inline Palette captionPalette()
{
    Palette palette(33, false);
    palette.setARGB(0, 0x00000000u);
    for (int i = 1; i <= 16; ++i) {
        // Alpha runs 15, 31, ... 255 for entries 1 to 16. It is never 0 here, so visibleShare()
        // counts even the faintest outline step.
        palette.setARGB(i, qRgba(0, 0, 0, 16 * i - 1));
        const int grey = 255 * i / 16;
        palette.setARGB(16 + i, qRgba(grey, grey, grey, 255));
    }
    return palette;
}

// Needs a height of at least 7: that gives lineHeight 2 and glyphWidth 1, while 6 gives glyphWidth
// 0, and next() divides by its range.
inline CaptionImage makeCaptionImage(int width, int height)
{
    const float strokeHalf = 1.0f;  // fill half-width
    const float outline = 1.0f;
    // An edge fades to nothing 2.5 pixels from a stroke's centre line, so a box 3 pixels wider on
    // each side misses no pixel.
    const float reach = strokeHalf + outline + 1.0f;
    QVector<float> distance(width * height, 1e9f);
    quint32 seed = 12345u;
    const auto next = [&seed](int range) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<quint32>(range));
    };
    const auto stroke = [&](float x0, float y0, float x1, float y1) {
        const int left = std::max(0, static_cast<int>(std::min(x0, x1) - reach));
        const int right = std::min(width - 1, static_cast<int>(std::max(x0, x1) + reach));
        const int top = std::max(0, static_cast<int>(std::min(y0, y1) - reach));
        const int bottom = std::min(height - 1, static_cast<int>(std::max(y0, y1) + reach));
        const float dx = x1 - x0;
        const float dy = y1 - y0;
        // The lower limit keeps the division defined when both ends fall on one point; t is then 0
        // and the stroke becomes a dot.
        const float length2 = std::max(dx * dx + dy * dy, 1e-6f);
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x <= right; ++x) {
                // Position of the nearest point along the stroke; clamping it to the two ends
                // makes them round.
                const float t = std::clamp(((x - x0) * dx + (y - y0) * dy) / length2, 0.0f, 1.0f);
                const float ex = x - (x0 + t * dx);
                const float ey = y - (y0 + t * dy);
                float& d = distance[y * width + x];
                // Keeping the smallest distance merges crossing strokes into one shape, with no
                // outline drawn across another's fill.
                d = std::min(d, std::sqrt(ex * ex + ey * ey));
            }
        }
    };

    const int lineHeight = height * 3 / 10;
    const int glyphWidth = lineHeight * 2 / 3;
    for (int line = 0; line < 2; ++line) {
        // For height 100, lineHeight is 30, glyphWidth 20 and the lines start at rows 12 and 62.
        const int top = height / 8 + line * (height / 2);
        int x = width / 10;
        while (x + glyphWidth < width - width / 10) {
            if (next(6) == 0) {
                x += glyphWidth / 2;  // word gap
                continue;
            }
            const int strokes = 1 + next(3);
            for (int s = 0; s < strokes; ++s) {
                // Separate statements fix the order of the draws; as arguments of one call their
                // order would be unspecified.
                const float x0 = x + next(glyphWidth);
                const float y0 = top + next(lineHeight);
                const float x1 = x + next(glyphWidth);
                const float y1 = top + next(lineHeight);
                stroke(x0, y0, x1, y1);
            }
            x += glyphWidth + glyphWidth / 4;
        }
    }

    CaptionImage caption{Bitmap(width, height, 0), captionPalette()};
    for (int y = 0; y < height; ++y) {
        uchar* row = caption.bitmap.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const float d = distance[y * width + x];
            const float fill = std::clamp(strokeHalf + 0.5f - d, 0.0f, 1.0f);
            const float edge = std::clamp(strokeHalf + outline + 0.5f - d, 0.0f, 1.0f);
            // Distance 0 gives entry 32, 1.0 gives 24, 2.0 gives 8, and 2.5 or more gives 0. A
            // fill just above 0 rounds to 16, the full outline, so the two ranges join without a
            // jump.
            row[x] = static_cast<uchar>(fill > 0.0f ? 16 + static_cast<int>(fill * 16.0f + 0.5f)
                                                    : static_cast<int>(edge * 16.0f + 0.5f));
        }
    }
    return caption;
}

// Share of pixels whose entry is not fully transparent.
inline double visibleShare(const CaptionImage& caption)
{
    qint64 visible = 0;
    for (int y = 0; y < caption.bitmap.height(); ++y) {
        const uchar* row = caption.bitmap.constScanLine(y);
        for (int x = 0; x < caption.bitmap.width(); ++x) {
            visible += caption.palette.alpha(row[x]) != 0;
        }
    }
    return static_cast<double>(visible) / (caption.bitmap.width() * caption.bitmap.height());
}

#endif
