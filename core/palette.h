#ifndef TINDREL_CORE_PALETTE_H
#define TINDREL_CORE_PALETTE_H

#include <QRgb>
#include <QVector>

// Colour table of a caption image: straight-alpha ARGB entries and beside each its studio-range
// Y, Cb and Cr in the palette's colour space (BT.601 or BT.709), kept in step with the colour.
class Palette
{
public:
    Palette();
    Palette(int size, bool useBT601);
    Palette(const QVector<uchar>& red, const QVector<uchar>& green, const QVector<uchar>& blue,
            const QVector<uchar>& alpha, bool useBT601);
    Palette(const Palette& other) = default;
    Palette& operator=(const Palette& other) = default;
    ~Palette();

    int size() const { return entryCount; }
    bool usesBT601() const { return useBT601; }
    const QVector<QRgb>& colors() const { return colorTable; }
    QRgb argb(int index) const { return colorTable[index]; }
    int alpha(int index) const { return qAlpha(colorTable[index]); }
    QVector<uchar> y() const { return luma; }
    QVector<uchar> cb() const { return blueChroma; }
    QVector<uchar> cr() const { return redChroma; }
    const uchar* yData() const { return luma.constData(); }

    void setARGB(int index, QRgb argb);
    void setRGB(int index, QRgb rgb);
    void setAlpha(int index, int alpha);
    void setYCbCr(int index, int y, int cb, int cr);
    QVector<int> getYCbCr(int index) const;
    int mostTransparentIndex() const;

    static QVector<int> rgbToYcbcr(QRgb rgb, bool useBT601);
    static QRgb ycbcrToRgb(int y, int cb, int cr, bool useBT601);

private:
    int entryCount;
    bool useBT601;
    QVector<QRgb> colorTable;
    QVector<uchar> luma;
    QVector<uchar> blueChroma;
    QVector<uchar> redChroma;
};

#endif
