/*
 * Shows an image at a whole-number zoom over a blue-to-black gradient, with mouse clicks stepping
 * the zoom. New images, refreshes and clicks all end in setZoomScale, which renders gradient and
 * image into one pixmap. Painting only copies that pixmap, or draws the bare gradient when there
 * is no image.
 */
#include "app/zoomableimagearea.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace {

QLinearGradient screenGradient(int width, int height)
{
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(0, 0, 255));
    gradient.setColorAt(1, QColor(0, 0, 0));
    return gradient;
}

}  // namespace

ZoomableImageArea::ZoomableImageArea(QWidget* parent) : QLabel(parent) {}

void ZoomableImageArea::setImage(const QImage& newImage)
{
    image = newImage;
    setZoomScale(zoom == 0 ? 1 : zoom);
}

void ZoomableImageArea::refresh()
{
    setZoomScale(zoom);
}

void ZoomableImageArea::setZoomScale(int newZoom)
{
    zoom = newZoom;
    if (image.isNull() || image.width() == 0)
        return;
    const int zoomedWidth = image.width() * zoom;
    const int zoomedHeight = image.height() * zoom;
    // The pixmap covers at least the parent's visible area, so the gradient surrounds a small
    // image: 100 pixels at zoom 2 in a 500-pixel view still give 500.
    QRect visible = parentWidget() ? parentWidget()->visibleRegion().boundingRect() : QRect();
    const int width = qMax(zoomedWidth, visible.width());
    const int height = qMax(zoomedHeight, visible.height());
    picture = QPixmap(width, height);
    QPainter painter(&picture);
    painter.fillRect(0, 0, width, height, screenGradient(width, height));
    painter.drawImage(QRect(0, 0, zoomedWidth, zoomedHeight), image, QRect(0, 0, image.width(), image.height()));
    painter.end();
    setPixmap(picture);
}

void ZoomableImageArea::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!image.isNull() && image.width() != 0)
        painter.drawPixmap(0, 0, picture);
    else
        painter.fillRect(rect(), screenGradient(width(), height()));
}

void ZoomableImageArea::mousePressEvent(QMouseEvent* event)
{
    // Clicks stop at 8 going up and at 1 going down.
    if (event->button() == Qt::LeftButton) {
        if (zoom <= 7)
            setZoomScale(zoom + 1);
    } else if (zoom >= 2) {
        setZoomScale(zoom - 1);
    }
}
