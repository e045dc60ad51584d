#ifndef TINDREL_TESTS_IMAGESTREAM_H
#define TINDREL_TESTS_IMAGESTREAM_H

#include "fakestream.h"

#include "core/bitmap.h"
#include "core/palette.h"
#include "formats/dvd/subpicturedvd.h"
#include "formats/dvd/substreamdvd.h"

#include <functional>

// A stream whose captions decode to fixed images; decode fails for failIndex.
class ImageStream : public FakeStream
{
public:
    ImageStream(const QVector<SubPicture>& captions, const QVector<Bitmap>& images, const QVector<Palette>& palettes)
        : FakeStream(captions), images(images), palettes(palettes)
    {
    }

    qint64 startOffset(int index) override { return 0x1000 * (index + 1); }

    QVector<Bitmap> images;
    QVector<Palette> palettes;
    int failIndex = -1;
    // Called at the start of every decode of a valid index, with the index; an export calls it on
    // the threads that convert its captions.
    std::function<void(int)> onDecode;

protected:
    DecodedCaption decodeValidCaption(int index, const FormatContext&) override
    {
        if (onDecode)
            onDecode(index);
        if (index == failIndex)
            throw QStringLiteral("broken caption");
        DecodedCaption decoded;
        decoded.bitmap = images[index];
        decoded.palette = palettes[index];
        decoded.primaryColorIndex = decoded.bitmap.primaryColorIndex(decoded.palette, 80);
        return decoded;
    }
};

// The same with the DVD interface, whose frame vectors live in DVD caption records.
class DvdImageStream : public ImageStream, public SubstreamDVD
{
public:
    using ImageStream::ImageStream;
    QVector<SubPictureDVD> dvdCaptions;

protected:
    SubPictureDVD& dvdCaption(int index) override { return dvdCaptions[index]; }
};

// A palette of the given colours (BT.709).
inline Palette makePalette(const QVector<QRgb>& colors)
{
    Palette palette(colors.size(), false);
    for (int i = 0; i < colors.size(); ++i)
        palette.setARGB(i, colors[i]);
    return palette;
}

// width x height of index 0 with a centred block of index 1 a quarter of the size.
inline Bitmap blockBitmap(int width, int height)
{
    Bitmap bitmap(width, height, 0);
    bitmap.fillRectangle(width / 4, height / 4, width / 2, height / 2, 1);
    return bitmap;
}

#endif
