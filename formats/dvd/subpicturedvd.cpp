/*
 * Sizes the four alpha and palette vectors and snapshots a caption's current geometry, alpha and
 * palette into its original fields.
 */
#include "formats/dvd/subpicturedvd.h"

SubPictureDVD::SubPictureDVD()
    : originalAlpha(4, 0), originalPalette(4, 0), alpha(4, 0), palette(4, 0)
{
}

SubPictureDVD::~SubPictureDVD() = default;

void SubPictureDVD::storeOriginal()
{
    originalWidth = imageWidth();
    originalHeight = imageHeight();
    originalX = xOffset();
    originalY = yOffset();
    originalAlpha = alpha;
    originalPalette = palette;
}
