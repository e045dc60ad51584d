#ifndef TINDREL_WIDGETS_EDITPANE_H
#define TINDREL_WIDGETS_EDITPANE_H

#include <QImage>
#include <QLabel>
#include <QVector>

// Where one caption sits on the video screen: cinemascope bars, the caption scaled into place with a
// green frame, crop lines, an optional mouse selection and a red cross for an excluded caption. The owners
// set the fields directly and ask for a repaint; the pane never talks to the conversion core.
class EditPane : public QLabel
{
    Q_OBJECT

public:
    explicit EditPane(QWidget* parent = nullptr, bool fitScreenAspect = true);

    void setOffsets(int x, int y);
    void setImage(const QImage& image, int imageWidth, int imageHeight);
    // The selection relative to the caption's top-left corner {x0, y0, x1, y1}, or empty.
    QVector<int> getSelection() const;

    QImage image;
    int screenWidth = 1920;
    int screenHeight = 1080;
    int xOffset = 0;
    int yOffset = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    double screenRatio = 7.0 / 3.0;
    double cineBarFactor = 5.0 / 42.0;
    int cropOfsY = 0;
    bool fitScreenAspect;
    bool allowSelection = false;
    int selectionStartX = -1;
    int selectionEndX = 0;
    int selectionStartY = 0;
    int selectionEndY = 0;
    bool selectionValid = false;
    bool leftButtonPressed = false;
    bool excluded = false;
    double scaleX = 1.0;
    double scaleY = 1.0;
    int displayedY = 0;

signals:
    void onMouseClicked(QMouseEvent* event);
    void selectionPerformed(bool valid);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void trackSelectionEnd(const QPoint& position);
    // The caption's y after the crop clamp.
    void updateDisplayedY();
    // Trims a valid selection to the caption, or drops it when it misses the caption.
    void fitSelection();
};

#endif
