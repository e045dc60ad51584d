#ifndef TINDREL_CORE_COLORQUANTIZER_H
#define TINDREL_CORE_COLORQUANTIZER_H

#include <QImage>
#include <QVector>

class Bitmap;

// Octree colour quantizer over the four straight-alpha channels A, R, G and B, with optional
// Floyd-Steinberg error diffusion. One quantizer serves one image.
class ColorQuantizer
{
public:
    struct Node
    {
        int childCount = 0;
        Node* children[16] = {};
        bool isLeaf = false;
        int pixelCount = 0;
        // 64-bit: a leaf of a UHD caption can collect more than 2^31 / 255 pixels.
        qint64 sumA = 0;
        qint64 sumR = 0;
        qint64 sumG = 0;
        qint64 sumB = 0;
        int paletteIndex = 0;
        int levelSlot = 0;  // position in the list of its level
    };

    ColorQuantizer();
    ~ColorQuantizer();
    ColorQuantizer(const ColorQuantizer&) = delete;
    ColorQuantizer& operator=(const ColorQuantizer&) = delete;

    // Reduces source (ARGB32, width x height) to at most maxColors colours and writes each pixel's
    // index into target. Returns the colours target uses, in order of first use. With dither the
    // source pixels are changed in place.
    QVector<QRgb> quantize(QImage& source, Bitmap& target, int width, int height, int maxColors, bool dither,
                           bool serpentine);

    void setMaxColors(int n);
    void addColor(QRgb colour);
    void addImage(const QImage& image);
    void reduceTree(int limit);
    QVector<QRgb> buildPalette();
    int collectPalette(Node* node, QVector<QRgb>& palette, int nextIndex);
    int indexOf(QRgb colour) const;
    // The same tree on a list of colours, numbered into palette (maxColors = its size); returns the
    // number of entries written.
    int quantizeColors(const QVector<QRgb>& colours, QVector<QRgb>& palette);

    static int clampToByte(int v);

private:
    static constexpr int levelCount = 6;

    void destroy(Node* node);
    // addColor; returns the leaf the colour went into.
    Node* insert(QRgb colour);
    void diffuseError(QImage& source, int x, int y, QRgb colour, QRgb chosen, bool mirrored) const;

    int leafCount = 0;
    int maxColors = 256;
    int leafLimit = 512;
    Node* root;
    QVector<Node*> levels[levelCount];
    // Entries of each level list before this position are gone or have no children; such a node
    // never gets children again, so reductions need not look at them twice.
    int firstCandidate[levelCount] = {};
};

#endif
