#include "processor/subtitleprocessor.h"

#include "core/subpicture.h"

void SubtitleProcessor::moveCaptionToBounds(SubPicture* caption, int displayNum, double cineBarFactor, int offsetX,
                                            int offsetY, MoveModeX moveModeX, MoveModeY moveModeY, int cropOfsY)
{
    moveCaptionToBounds(caption, displayNum, cineBarFactor, offsetX, offsetY, moveModeX, moveModeY, cropOfsY,
                        messageLog);
}

void SubtitleProcessor::moveCaptionToBounds(SubPicture* caption, int displayNum, double cineBarFactor, int offsetX,
                                            int offsetY, MoveModeX moveModeX, MoveModeY moveModeY, int cropOfsY,
                                            MessageLog& log)
{
    const int screenHeight = caption->screenHeight;
    const int screenWidth = caption->screenWidth;
    const int imageHeight = caption->imageHeight();
    const int imageWidth = caption->imageWidth();

    if (moveModeY != MoveYKeep) {
        const int bar = int(screenHeight * cineBarFactor + 0.5);
        const int half = screenHeight / 2;
        int y = caption->yOffset();
        if (y + imageHeight < half) {
            if (moveModeY == MoveYInside)
                y = bar + offsetY;
            else if (moveModeY == MoveYOutside)
                y = offsetY;
            else
                y += offsetY;
            log.print(QStringLiteral("Caption %1 moved to y position %2\n").arg(displayNum).arg(y));
        } else if (y > half) {
            if (moveModeY == MoveYInside)
                y = screenHeight - bar - offsetY - imageHeight;
            else if (moveModeY == MoveYOutside)
                y = screenHeight - offsetY - imageHeight;
            else
                y += offsetY;
            log.print(QStringLiteral("Caption %1 moved to y position %2\n").arg(displayNum).arg(y));
        } else {
            log.printWarning(QStringLiteral("Caption %1 not moved (too large)\n").arg(displayNum));
        }
        if (y < cropOfsY)
            y = cropOfsY;
        else if (y > screenHeight - imageHeight - cropOfsY)
            y = screenHeight - imageHeight - cropOfsY;
        caption->setYOffset(y);
    }

    const int centred = (screenWidth - imageWidth) / 2;
    switch (moveModeX) {
    case MoveXOrigin: {
        const int x = caption->xOffset() + offsetX;
        if (x < 0)
            caption->setXOffset(0);
        else if (x + imageWidth > screenWidth)
            caption->setXOffset(screenWidth - imageWidth);
        else
            caption->setXOffset(x);
        break;
    }
    case MoveXCenter:
        caption->setXOffset(centred);
        break;
    case MoveXLeft:
        caption->setXOffset(offsetX > screenWidth - imageWidth ? centred : offsetX);
        break;
    case MoveXRight:
        caption->setXOffset(offsetX > screenWidth - imageWidth ? centred : screenWidth - imageWidth - offsetX);
        break;
    default:
        break;
    }
}
