/*
 * Moves a caption to the position asked for by the vertical and horizontal move modes and keeps it
 * on the screen. The vertical step sorts the caption into the upper or lower half, derives the
 * wanted y and then applies the crop offset; the horizontal step follows and does not depend on
 * it. The wanted positions pass through keptOnScreen, which logs a warning when it has to change
 * one.
 */
#include "processor/subtitleprocessor.h"

#include "core/subpicture.h"

namespace {

// A position that the user's values would give, kept on the screen by the rule of every caption
// position; the warning names the caption and the value that would have put it outside. The wanted
// position comes as a qint64, since any int the user types goes into it.
int keptOnScreen(qint64 wanted, int size, int screenSize, int displayNum, const char* valueName, int value,
                 char axis, MessageLog& log)
{
    // Sums of a few ints stay far below 2^53, so the cast to double is exact and a position left
    // alone compares equal.
    const int kept = offsetOnScreen(double(wanted), size, screenSize);
    if (kept != wanted)
        log.printWarning(QStringLiteral("Caption %1: %2 %3 puts the image outside the screen, moved to %4 position "
                                        "%5\n")
                             .arg(displayNum)
                             .arg(QLatin1String(valueName))
                             .arg(value)
                             .arg(QLatin1Char(axis))
                             .arg(kept));
    return kept;
}

} // namespace

// Logs straight to the processor's log; the overload taking a log lets a caller collect the
// messages of each caption.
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

    // MoveYKeep skips the crop offset as well.
    if (moveModeY != MoveYKeep) {
        const int bar = int(screenHeight * cineBarFactor + 0.5);
        const int half = screenHeight / 2;
        int y = caption->yOffset();
        if (y + imageHeight < half) {
            qint64 wanted = qint64(y) + offsetY;
            if (moveModeY == MoveYInside)
                wanted = qint64(bar) + offsetY;
            else if (moveModeY == MoveYOutside)
                wanted = offsetY;
            y = keptOnScreen(wanted, imageHeight, screenHeight, displayNum, "y offset", offsetY, 'y', log);
            log.print(QStringLiteral("Caption %1 moved to y position %2\n").arg(displayNum).arg(y));
        } else if (y > half) {
            qint64 wanted = qint64(y) + offsetY;
            // On 1080 lines with a bar of 138, offset 10 and height 100, inside gives 832 and
            // outside 970; in the upper half they give 148 and 10. In these two modes a positive
            // offset leads away from the nearer edge, in the others down.
            if (moveModeY == MoveYInside)
                wanted = qint64(screenHeight) - bar - offsetY - imageHeight;
            else if (moveModeY == MoveYOutside)
                wanted = qint64(screenHeight) - offsetY - imageHeight;
            y = keptOnScreen(wanted, imageHeight, screenHeight, displayNum, "y offset", offsetY, 'y', log);
            log.print(QStringLiteral("Caption %1 moved to y position %2\n").arg(displayNum).arg(y));
        } else {
            log.printWarning(QStringLiteral("Caption %1 not moved (too large)\n").arg(displayNum));
        }
        // A crop that leaves less than the image between its margins would push it off the screen.
        qint64 cropped = y;
        // Keeps cropOfsY lines free at top and bottom: 1080 lines, height 100 and crop 50 allow y
        // from 50 to 930.
        if (y < cropOfsY)
            cropped = cropOfsY;
        else if (y > qint64(screenHeight) - imageHeight - cropOfsY)
            cropped = qint64(screenHeight) - imageHeight - cropOfsY;
        caption->setYOffset(keptOnScreen(cropped, imageHeight, screenHeight, displayNum, "crop offset", cropOfsY, 'y',
                                         log));
    }

    const int centred = (screenWidth - imageWidth) / 2;
    qint64 x = caption->xOffset();
    switch (moveModeX) {
    case MoveXOrigin:
        x += offsetX;
        break;
    case MoveXCenter:
        x = centred;
        break;
    case MoveXLeft:
        // An offset that leaves no room for the image centres it instead: on a width of 1920, an
        // image 1800 wide with offset 200 goes to x 60.
        x = offsetX > screenWidth - imageWidth ? centred : offsetX;
        break;
    case MoveXRight:
        x = offsetX > screenWidth - imageWidth ? centred : qint64(screenWidth) - imageWidth - offsetX;
        break;
    default:
        // Leaves before the final check, so an x that is not to be moved is neither corrected nor
        // warned about.
        return;
    }
    caption->setXOffset(keptOnScreen(x, imageWidth, screenWidth, displayNum, "x offset", offsetX, 'x', log));
}
