/*
 * Duplicates a caption's common fields, transfers geometry between captions and fits an offset to
 * the screen.
 */
#include "core/subpicture.h"

#include <QtGlobal>

SubPicture::~SubPicture() = default;

SubPicture* SubPicture::copy() const
{
    // Fields are copied one by one, so a field added to the class must be added here too.
    SubPicture* caption = new SubPicture;
    caption->screenWidth = screenWidth;
    caption->screenHeight = screenHeight;
    caption->startTime = startTime;
    caption->endTime = endTime;
    caption->compositionNumber = compositionNumber;
    caption->storedImageWidth = storedImageWidth;
    caption->storedImageHeight = storedImageHeight;
    caption->storedXOffset = storedXOffset;
    caption->storedYOffset = storedYOffset;
    caption->forced = forced;
    caption->excluded = excluded;
    caption->decoded = decoded;
    caption->erasePatches = erasePatches;
    return caption;
}

void SubPicture::takeGeometryFrom(const SubPicture& other)
{
    screenWidth = other.screenWidth;
    screenHeight = other.screenHeight;
    startTime = other.startTime;
    endTime = other.endTime;
    forced = other.forced;
    compositionNumber = other.compositionNumber;
    // The virtual getters are used here, so a derived caption that overrides them passes on the
    // geometry it reports.
    storedImageWidth = other.imageWidth();
    storedImageHeight = other.imageHeight();
    storedXOffset = other.xOffset();
    storedYOffset = other.yOffset();
}

int offsetOnScreen(double offset, int size, int screenSize)
{
    if (offset < 0)
        return 0;
    // An image of 300 at 1700 on a screen of 1920 moves back to 1620; one larger than the screen
    // starts at 0.
    if (offset + size > screenSize)
        return qMax(screenSize - size, 0);
    return int(offset);
}
