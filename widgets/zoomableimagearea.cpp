#include "widgets/zoomableimagearea.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace {

// The largest picture composed: X11 pixmaps end at 32767 pixels a side, and memory well before that.
const int maximumPictureSide = 16384;
const qint64 maximumPicturePixels = 64LL * 1024 * 1024;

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
    // A deep copy: the images of the conversion core live on pixels it reuses for the next caption.
    image = newImage.copy();
    setZoomScale(zoom == 0 ? 1 : zoom);
}

void ZoomableImageArea::refresh()
{
    setZoomScale(zoom);
}

int ZoomableImageArea::largestZoomFor(const QImage& image)
{
    const qint64 width = qMax(1, image.width());
    const qint64 height = qMax(1, image.height());
    int zoom = maximumZoom;
    while (zoom > 1
           && (width * zoom > maximumPictureSide || height * zoom > maximumPictureSide
               || width * zoom * height * zoom > maximumPicturePixels))
        --zoom;
    return zoom;
}

void ZoomableImageArea::setZoomScale(int newZoom)
{
    zoom = newZoom;
    if (image.isNull() || image.width() == 0) {
        update();
        return;
    }
    zoom = qMin(zoom, largestZoomFor(image));
    zoomedSize = image.size() * zoom;
    compose();
    // The layout of the scroll area then gives the view its new size, and resizeEvent composes again.
    updateGeometry();
}

void ZoomableImageArea::compose()
{
    // The view's own size, not one remembered from before a resize or a change of the scroll bars:
    // the picture covers all of it.
    const int width = qMax(zoomedSize.width(), this->width());
    const int height = qMax(zoomedSize.height(), this->height());
    picture = QPixmap(width, height);
    QPainter painter(&picture);
    painter.fillRect(0, 0, width, height, screenGradient(width, height));
    painter.drawImage(QRect(QPoint(0, 0), zoomedSize), image, QRect(0, 0, image.width(), image.height()));
    painter.end();
    setPixmap(picture);
}

QSize ZoomableImageArea::sizeHint() const
{
    return zoomedSize.isValid() ? zoomedSize : QLabel::sizeHint();
}

QSize ZoomableImageArea::minimumSizeHint() const
{
    return zoomedSize.isValid() ? zoomedSize : QLabel::minimumSizeHint();
}

void ZoomableImageArea::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (!image.isNull() && image.width() != 0)
        compose();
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
    if (event->button() == Qt::LeftButton) {
        if (zoom < maximumZoom)
            setZoomScale(zoom + 1);
    } else if (zoom >= 2) {
        setZoomScale(zoom - 1);
    }
}
