/*
 * Paints a caption on a scaled-down video screen and turns mouse drags into a selection on it.
 * Positions, sizes and selection are kept in screen pixels; paintEvent derives scaleX and scaleY
 * from the widget's size, and the mouse handlers divide by them. Press, move and release build the
 * selection, which is then fitted to the caption and announced. Painting, fitting and getSelection
 * share displayedY, so it must be refreshed before they rely on it.
 */
#include "widgets/editpane.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Add one half and truncate toward zero, as everywhere in the program.
int rnd(double value)
{
    // For example 2.4 gives 2 and 2.5 gives 3, but -2.0 gives -1.
    return static_cast<int>(value + 0.5);
}

}  // namespace

EditPane::EditPane(QWidget* parent, bool fitScreenAspect) : QLabel(parent), fitScreenAspect(fitScreenAspect) {}

// Raises y to the crop margin at once; the lower margin depends on the image height and waits for
// updateDisplayedY. No repaint is requested here.
void EditPane::setOffsets(int x, int y)
{
    xOffset = x;
    yOffset = qMax(y, cropOfsY);
}

// The width and height are the caption's size on the video screen, which paintEvent scales; the
// pixel size of newImage may differ.
void EditPane::setImage(const QImage& newImage, int newImageWidth, int newImageHeight)
{
    image = newImage;
    imageWidth = newImageWidth;
    imageHeight = newImageHeight;
    update();
}

QVector<int> EditPane::getSelection() const
{
    if (!allowSelection || !selectionValid)
        return {};
    // Uses displayedY, the row where the caption was drawn, not yOffset. With xOffset 100, a
    // selection from 150 to 199 gives 50 and 99; both ends are inclusive.
    return {selectionStartX - xOffset, selectionStartY - displayedY, selectionEndX - xOffset,
            selectionEndY - displayedY};
}

void EditPane::updateDisplayedY()
{
    displayedY = yOffset;
    // With a 1080-line screen, a 100-line caption and a crop of 140, a yOffset of 950 is shown at
    // 840. yOffset itself stays unchanged.
    if (displayedY < cropOfsY)
        displayedY = cropOfsY;
    else if (displayedY > screenHeight - imageHeight - cropOfsY)
        displayedY = screenHeight - imageHeight - cropOfsY;
}

void EditPane::fitSelection()
{
    if (!selectionValid)
        return;
    // A selection touching the caption's first column or row keeps that one column or row.
    if (imageWidth <= 0 || imageHeight <= 0 || selectionStartX >= xOffset + imageWidth || selectionEndX < xOffset
        || selectionStartY >= displayedY + imageHeight || selectionEndY < displayedY) {
        selectionValid = false;
        return;
    }
    // The ends are inclusive, hence the - 1: a caption at 100 that is 50 wide ends at column 149,
    // so 80 to 170 becomes 100 to 149.
    selectionStartX = qMax(selectionStartX, xOffset);
    selectionEndX = qMin(selectionEndX, xOffset + imageWidth - 1);
    selectionStartY = qMax(selectionStartY, displayedY);
    selectionEndY = qMin(selectionEndY, displayedY + imageHeight - 1);
}

void EditPane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int widgetWidth = width();
    const int widgetHeight = height();
    int areaWidth = widgetWidth;
    int areaHeight = widgetHeight;
    if (fitScreenAspect) {
        // The 16:9 height, rounded by adding half the divisor: a width of 640 gives 360. If that
        // is too tall, the height is kept and the width is derived from it.
        const int fittedHeight = (9 * widgetWidth + 8) / 16;
        if (fittedHeight <= widgetHeight)
            areaHeight = fittedHeight;
        else
            areaWidth = (32 * widgetHeight + 8) / 18;
    }
    const int areaX = (widgetWidth - areaWidth + 1) / 2;
    const int areaY = (widgetHeight - areaHeight + 1) / 2;

    // An area 360 high with the default factor 5/42 gets bars of 43, leaving 274 lines between
    // them.
    const int bar = rnd(areaHeight * cineBarFactor);
    QLinearGradient gradient(areaX, areaY, areaX + areaWidth, areaY + areaHeight);
    gradient.setColorAt(0, QColor(0, 0, 255));
    gradient.setColorAt(1, QColor(0, 0, 0));
    painter.fillRect(areaX, areaY + bar, areaWidth, areaHeight - 2 * bar, gradient);
    painter.fillRect(areaX, areaY, areaWidth, bar, Qt::black);
    painter.fillRect(areaX, areaY + areaHeight - bar, areaWidth, bar, Qt::black);

    // Owners may have changed yOffset, cropOfsY or the sizes directly since the last paint, so
    // this comes before the box and the selection are worked out.
    updateDisplayedY();

    // The mouse handlers divide by the scales: an empty area or screen keeps the last usable ones.
    const bool drawable = areaWidth > 0 && areaHeight > 0 && screenWidth > 0 && screenHeight > 0;
    if (drawable) {
        scaleX = static_cast<double>(areaWidth) / screenWidth;
        scaleY = static_cast<double>(areaHeight) / screenHeight;
    }

    // Without a caption, the crop lines, the selection and the exclusion cross are left out too.
    if (!drawable || image.isNull() || image.width() == 0 || imageWidth <= 0)
        return;

    const int boxWidth = static_cast<int>(imageWidth * scaleX);
    const int boxHeight = static_cast<int>(imageHeight * scaleY);
    const int boxX = rnd(xOffset * scaleX) + areaX;
    const int boxY = rnd(displayedY * scaleY) + areaY;
    painter.setPen(QColor(0, 255, 0));
    // drawRect with a one-pixel pen covers one pixel more than its size, hence the - 1. The image
    // is drawn over the frame, which shows through only where the image is transparent.
    painter.drawRect(boxX, boxY, boxWidth - 1, boxHeight - 1);
    painter.drawImage(QRect(boxX, boxY, boxWidth, boxHeight), image);

    // During a drag the selection stays as drawn; trimming it now would move its start or drop it
    // before the button is released.
    if (!leftButtonPressed)
        fitSelection();

    const QColor red(255, 0, 0);
    if (cropOfsY > 0) {
        const int crop = rnd(cropOfsY * scaleY);
        painter.setPen(red);
        painter.drawLine(areaX, areaY + crop, areaX + areaWidth - 1, areaY + crop);
        painter.drawLine(areaX, areaY + areaHeight - crop - 1, areaX + areaWidth - 1, areaY + areaHeight - crop - 1);
    }

    if (selectionValid) {
        painter.setPen(QColor(255, 255, 0));
        painter.drawRect(rnd(selectionStartX * scaleX), rnd(selectionStartY * scaleY),
                         rnd((selectionEndX - selectionStartX) * scaleX),
                         rnd((selectionEndY - selectionStartY) * scaleY));
    }

    if (excluded) {
        painter.setPen(red);
        const int right = areaX + areaWidth - 1;
        const int bottom = areaY + areaHeight - 1;
        painter.drawLine(areaX, areaY, right, bottom);
        painter.drawLine(right, areaY, areaX, bottom);
    }
}

void EditPane::mousePressEvent(QMouseEvent* event)
{
    if (!allowSelection || event->button() != Qt::LeftButton)
        return;
    leftButtonPressed = true;
    // Only the start is known yet; the selection stays invalid until trackSelectionEnd supplies an
    // end.
    selectionValid = false;
    selectionStartX = rnd(event->x() / scaleX);
    selectionStartY = rnd(event->y() / scaleY);
}

void EditPane::trackSelectionEnd(const QPoint& position)
{
    selectionEndX = rnd(position.x() / scaleX);
    selectionEndY = rnd(position.y() / scaleY);
    // Only a drag to the right and downwards counts; a plain click has equal ends and is invalid.
    // The initial selectionStartX of -1 rejects an end that had no press before it.
    selectionValid = selectionStartX >= 0 && selectionEndX > selectionStartX && selectionEndY > selectionStartY;
    update();
}

void EditPane::mouseMoveEvent(QMouseEvent* event)
{
    // The flag is needed because a move event reports no button of its own in button().
    if (leftButtonPressed)
        trackSelectionEnd(event->pos());
}

void EditPane::mouseReleaseEvent(QMouseEvent* event)
{
    // Other buttons, and the left one too while selection is off, are passed on as clicks.
    if (!allowSelection || event->button() != Qt::LeftButton) {
        emit onMouseClicked(event);
        return;
    }
    leftButtonPressed = false;
    trackSelectionEnd(event->pos());
    // Fitted before it is reported, so the owner never offers to use a selection the paint drops.
    updateDisplayedY();
    fitSelection();
    // Sent for a failed selection as well, with false, so the owner learns that the previous one
    // is gone.
    emit selectionPerformed(selectionValid);
}
