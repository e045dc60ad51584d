#ifndef TINDREL_CORE_BITMAPPALETTEPAIR_H
#define TINDREL_CORE_BITMAPPALETTEPAIR_H

#include "core/bitmap.h"
#include "core/palette.h"

// A bitmap and the palette built for it, the result of the scalings to a new palette.
class BitmapPalettePair
{
public:
    BitmapPalettePair() = default;
    // Copies the pixels (the pair never shares them with the caller's bitmap).
    BitmapPalettePair(const Bitmap& bitmap, const Palette& palette) : bitmap(bitmap), palette(palette) {}

    Bitmap bitmap;
    Palette palette;
};

#endif
