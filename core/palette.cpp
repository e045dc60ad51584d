/*
 * Keeps each entry both as a colour and as Y, Cb, Cr, converting between the two. The form a
 * setter receives is stored as given and the other is derived from it by rgbToYcbcr or ycbcrToRgb,
 * using the matrix chosen at construction. Alpha lives only in the top byte of the colour and
 * takes no part in the conversion. Callers must pass indices from 0 to size() - 1.
 */
#include "core/palette.h"

namespace {

int clampToByte(int value)
{
    return value < 0 ? 0 : (value > 255 ? 255 : value);
}

}  // namespace

Palette::Palette() : entryCount(0), useBT601(false) {}

// Entries start as transparent black; 16, 128, 128 is what rgbToYcbcr gives for black with either
// matrix, so the tables agree from the start.
Palette::Palette(int size, bool useBT601)
    : entryCount(size),
      useBT601(useBT601),
      colorTable(size, 0),
      luma(size, 16),
      blueChroma(size, 128),
      redChroma(size, 128)
{
}

// The length of red sets the entry count, so the other three vectors must hold at least as many
// values.
Palette::Palette(const QVector<uchar>& red, const QVector<uchar>& green, const QVector<uchar>& blue,
                 const QVector<uchar>& alpha, bool useBT601)
    : entryCount(red.size()),
      useBT601(useBT601),
      colorTable(red.size()),
      luma(red.size()),
      blueChroma(red.size()),
      redChroma(red.size())
{
    for (int i = 0; i < entryCount; ++i) {
        colorTable[i] = qRgba(red[i], green[i], blue[i], alpha[i]);
        const QVector<int> ycbcr = rgbToYcbcr(colorTable[i], useBT601);
        luma[i] = static_cast<uchar>(ycbcr[0]);
        blueChroma[i] = static_cast<uchar>(ycbcr[1]);
        redChroma[i] = static_cast<uchar>(ycbcr[2]);
    }
}

Palette::~Palette() = default;

void Palette::setARGB(int index, QRgb argb)
{
    setRGB(index, argb);
    setAlpha(index, qAlpha(argb));
}

void Palette::setRGB(int index, QRgb rgb)
{
    colorTable[index] = (colorTable[index] & 0xff000000u) | (rgb & 0x00ffffffu);
    const QVector<int> ycbcr = rgbToYcbcr(rgb, useBT601);
    luma[index] = static_cast<uchar>(ycbcr[0]);
    blueChroma[index] = static_cast<uchar>(ycbcr[1]);
    redChroma[index] = static_cast<uchar>(ycbcr[2]);
}

void Palette::setAlpha(int index, int alpha)
{
    // The low eight bits alone are kept: 256 would be stored as 0.
    colorTable[index] = (static_cast<QRgb>(alpha & 0xff) << 24) | (colorTable[index] & 0x00ffffffu);
}

// The three values are stored without a round trip through RGB, so getYCbCr returns them exactly
// even where the derived colour was clamped. They must lie within 0 to 255 to fit their tables.
void Palette::setYCbCr(int index, int y, int cb, int cr)
{
    luma[index] = static_cast<uchar>(y);
    blueChroma[index] = static_cast<uchar>(cb);
    redChroma[index] = static_cast<uchar>(cr);
    const QRgb rgb = ycbcrToRgb(y, cb, cr, useBT601);
    // ycbcrToRgb returns an opaque colour, so the masks keep the entry's own alpha.
    colorTable[index] = (colorTable[index] & 0xff000000u) | (rgb & 0x00ffffffu);
}

QVector<int> Palette::getYCbCr(int index) const
{
    return {luma[index], blueChroma[index], redChroma[index]};
}

// The first of several equally transparent entries wins. An empty palette also gives 0, which is
// then no valid index.
int Palette::mostTransparentIndex() const
{
    int candidate = 0;
    int minimum = 256;
    for (int i = 0; i < entryCount; ++i) {
        const int entryAlpha = qAlpha(colorTable[i]);
        if (entryAlpha < minimum) {
            minimum = entryAlpha;
            candidate = i;
            if (entryAlpha == 0) {
                break;
            }
        }
    }
    return candidate;
}

QVector<int> Palette::rgbToYcbcr(QRgb rgb, bool useBT601)
{
    const double r = qRed(rgb);
    const double g = qGreen(rgb);
    const double b = qBlue(rgb);
    double y;
    double cb;
    double cr;
    if (useBT601) {
        y = 0.299 * r * 219 / 255 + 0.587 * g * 219 / 255 + 0.114 * b * 219 / 255;
        cb = -0.168736 * r * 224 / 255 - 0.331264 * g * 224 / 255 + 0.5 * b * 224 / 255;
        cr = 0.5 * r * 224 / 255 - 0.418688 * g * 224 / 255 - 0.081312 * b * 224 / 255;
    } else {
        y = 0.2126 * r * 219 / 255 + 0.7152 * g * 219 / 255 + 0.0722 * b * 219 / 255;
        cb = (-0.2126 * r / 1.8556 - 0.7152 * g / 1.8556 + 0.5 * b) * 224 / 255;
        cr = (0.5 * r - 0.7152 * g / 1.5748 - 0.0722 * b / 1.5748) * 224 / 255;
    }
    // Luma covers 219 steps above 16 and chroma 224 steps centred on 128. White reaches y = 219
    // with no chroma and becomes 235, 128, 128.
    int yValue = static_cast<int>(y + 0.5) + 16;
    int cbValue = static_cast<int>(cb + 0.5) + 128;
    int crValue = static_cast<int>(cr + 0.5) + 128;
    yValue = yValue <= 15 ? 16 : (yValue > 235 ? 235 : yValue);
    cbValue = cbValue <= 15 ? 16 : (cbValue > 240 ? 240 : cbValue);
    crValue = crValue <= 15 ? 16 : (crValue > 240 ? 240 : crValue);
    return {yValue, cbValue, crValue};
}

QRgb Palette::ycbcrToRgb(int y, int cb, int cr, bool useBT601)
{
    const double luminance = 1.164383562 * (y - 16);
    const double blueDifference = cb - 128;
    const double redDifference = cr - 128;
    double r;
    double g;
    double b;
    if (useBT601) {
        r = luminance + 1.596026317 * redDifference;
        g = luminance - 0.8129674985 * redDifference - 0.3917615979 * blueDifference;
        b = luminance + 2.017232218 * blueDifference;
    } else {
        r = luminance + 1.792741071 * redDifference;
        g = luminance - 0.5329093286 * redDifference - 0.2132486143 * blueDifference;
        b = luminance + 2.112401786 * blueDifference;
    }
    // Input beyond the studio range can leave 0 to 255: Y 255 with neutral chroma gives 278, which
    // qRgb would cut to 22 if it were not clamped first.
    return qRgb(clampToByte(static_cast<int>(r + 0.5)), clampToByte(static_cast<int>(g + 0.5)),
                clampToByte(static_cast<int>(b + 0.5)));
}
