#ifndef TINDREL_WIDGETS_ZOOMABLEIMAGEAREA_H
#define TINDREL_WIDGETS_ZOOMABLEIMAGEAREA_H

#include <QImage>
#include <QLabel>
#include <QPixmap>

// One caption image at an integer zoom (1..8) over a blue-to-black gradient, so transparent parts stay
// visible. Left click zooms in, any other button zooms out. The zoom of a large image stops where its
// picture would exceed 16384 pixels a side or 64 megapixels.
class ZoomableImageArea : public QLabel
{
    Q_OBJECT

public:
    explicit ZoomableImageArea(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    void refresh();
    void setZoomScale(int zoom);

    int zoomScale() const { return zoom; }

    static constexpr int maximumZoom = 8;
    // The largest zoom at which the picture of image stays within the limits.
    static int largestZoomFor(const QImage& image);

    // The zoomed image alone: a scroll area around the view scrolls only when that does not fit.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // The view fills what its scroll area shows, so the picture is composed again for its new size.
    void resizeEvent(QResizeEvent* event) override;

private:
    // The picture of the image at the zoom, at least as large as the view.
    void compose();

    int zoom = 0;  // 0 until the first image is handed in
    QImage image;
    QSize zoomedSize;  // of the last image shown; invalid before the first
    QPixmap picture;   // the image at the current zoom over the gradient, composed once per rebuild
};

#endif
