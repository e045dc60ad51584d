/*
 * Reduces the colours of an image, or of a colour list, to a limited palette with a tree that
 * branches on one bit of alpha, red, green and blue per level. Colours are summed in leaves as
 * they are inserted, and reduceTree folds children into their parents whenever the leaf count
 * passes a working limit. buildPalette makes the final reduction and numbers the leaves, so
 * indexOf is meaningful only after it. quantize runs the whole path and writes indexes into a
 * bitmap, while quantizeColors stops at the palette. The tree stays in the object between calls,
 * so a second run adds to the first.
 */
#include "core/colorquantizer.h"

#include "core/bitmap.h"
#include "core/constants.h"

#include <algorithm>

namespace {

// Level 0 tests the top bit of each channel and each further level the next lower one, giving a
// slot from 0 to 15. For 0xFF804020, level 0 gives 8 + 4 = 12 and level 1 gives 8 + 2 = 10.
int childIndex(QRgb colour, int level)
{
    const int bit = 0x80 >> level;
    return ((qAlpha(colour) & bit) ? 8 : 0) + ((qRed(colour) & bit) ? 4 : 0) + ((qGreen(colour) & bit) ? 2 : 0) +
           ((qBlue(colour) & bit) ? 1 : 0);
}

}  // namespace

ColorQuantizer::ColorQuantizer() : root(new Node) {}

ColorQuantizer::~ColorQuantizer()
{
    destroy(root);
}

void ColorQuantizer::destroy(Node* node)
{
    for (Node* child : node->children) {
        if (child) {
            destroy(child);
        }
    }
    delete node;
}

int ColorQuantizer::clampToByte(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

void ColorQuantizer::setMaxColors(int n)
{
    maxColors = n;
    // The working limit lies well above the final one, so early merges stay few: 256 colours give
    // 512 leaves, 400 give 800.
    leafLimit = std::max(512, 2 * n);
}

void ColorQuantizer::addColor(QRgb colour)
{
    insert(colour);
}

// Returns the leaf that took the colour. It does not enforce leafLimit; the callers check
// leafCount afterwards.
ColorQuantizer::Node* ColorQuantizer::insert(QRgb colour)
{
    Node* node = root;
    for (int level = 0; level < levelCount; ++level) {
        Node*& child = node->children[childIndex(colour, level)];
        if (!child) {
            child = new Node;
            ++node->childCount;
            node->isLeaf = false;
            // The slot lets reduceTree blank this node's entry in the level list without searching
            // for it.
            child->levelSlot = levels[level].size();
            levels[level].append(child);
            if (level == levelCount - 1) {
                child->isLeaf = true;
                child->pixelCount = 1;
                child->sumA = qAlpha(colour);
                child->sumR = qRed(colour);
                child->sumG = qGreen(colour);
                child->sumB = qBlue(colour);
                ++leafCount;
                return child;
            }
        } else if (child->isLeaf) {
            // A leaf above the last level is the result of a merge; it absorbs the colour, so the
            // merged branch never grows again.
            child->sumA += qAlpha(colour);
            child->sumR += qRed(colour);
            child->sumG += qGreen(colour);
            child->sumB += qBlue(colour);
            ++child->pixelCount;
            return child;
        }
        node = child;
    }
    return nullptr;  // not reached: level 5 always ends in a leaf
}

void ColorQuantizer::addImage(const QImage& image)
{
    // Runs of one colour (most of a caption) go straight into the leaf of the run: the descent
    // would end there again until a reduction changes the tree.
    QRgb runColour = 0;
    Node* runLeaf = nullptr;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb colour = row[x];
            if (runLeaf && colour == runColour) {
                runLeaf->sumA += qAlpha(colour);
                runLeaf->sumR += qRed(colour);
                runLeaf->sumG += qGreen(colour);
                runLeaf->sumB += qBlue(colour);
                ++runLeaf->pixelCount;
                continue;
            }
            runColour = colour;
            runLeaf = insert(colour);
            if (leafCount > leafLimit) {
                reduceTree(leafLimit);
                // The reduction may have deleted this leaf, so the next pixel has to descend from
                // the root again.
                runLeaf = nullptr;
            }
        }
    }
}

// Merges from the deepest level upwards, so the children of a node being merged are all leaves by
// then. A merge of n children lowers leafCount by n - 1, and a single child leaves it unchanged.
// Level 0 nodes stay, so up to 16 leaves can remain even when limit is smaller.
void ColorQuantizer::reduceTree(int limit)
{
    for (int level = levelCount - 1; level >= 1; --level) {
        QVector<Node*>& parents = levels[level - 1];
        QVector<Node*>& merged = levels[level];
        // Parents before this position are already merged or deleted and cannot gain children
        // again, so later calls resume here.
        int& first = firstCandidate[level - 1];
        for (int i = first; i < parents.size(); ++i) {
            Node* node = parents[i];
            if (!node || node->childCount == 0) {
                if (i == first) {
                    ++first;
                }
                continue;
            }
            for (Node*& child : node->children) {
                if (!child) {
                    continue;
                }
                node->pixelCount += child->pixelCount;
                node->sumA += child->sumA;
                node->sumR += child->sumR;
                node->sumG += child->sumG;
                node->sumB += child->sumB;
                // The entry is blanked rather than removed, because removal would shift the slots
                // stored in the other nodes.
                merged[child->levelSlot] = nullptr;
                delete child;
                child = nullptr;
                --node->childCount;
                --leafCount;
            }
            node->isLeaf = true;
            ++leafCount;
            if (i == first) {
                ++first;
            }
            if (leafCount <= limit) {
                return;
            }
        }
    }
}

QVector<QRgb> ColorQuantizer::buildPalette()
{
    // Sized before the final reduction, so the vector can be longer than the number of leaves
    // left; the surplus entries at the end stay 0.
    QVector<QRgb> palette(leafCount, 0);
    collectPalette(root, palette, 0);
    return palette;
}

// Numbers the leaves depth first from nextIndex and returns the next free index. The reduction
// takes effect in the call for the root, before any index is handed out.
int ColorQuantizer::collectPalette(Node* node, QVector<QRgb>& palette, int nextIndex)
{
    if (leafCount > maxColors) {
        reduceTree(maxColors);
    }
    if (node->isLeaf) {
        const int count = node->pixelCount;
        palette[nextIndex] = qRgba(static_cast<int>(node->sumR / count), static_cast<int>(node->sumG / count),
                                   static_cast<int>(node->sumB / count), static_cast<int>(node->sumA / count));
        node->paletteIndex = nextIndex;
        return nextIndex + 1;
    }
    for (Node* child : node->children) {
        if (child) {
            // Overwritten for each child, so an inner node ends up with the first index below its
            // last child. With leaves 0 to 2 under one child and 3 under the next, it keeps 3,
            // which indexOf uses as its fallback.
            node->paletteIndex = nextIndex;
            nextIndex = collectPalette(child, palette, nextIndex);
        }
    }
    return nextIndex;
}

int ColorQuantizer::indexOf(QRgb colour) const
{
    const Node* node = root;
    for (int level = 0; level < levelCount; ++level) {
        const Node* child = node->children[childIndex(colour, level)];
        if (!child) {
            // Colours changed by dithering may never have been inserted; they get the entry noted
            // in the deepest node they reach.
            return node->paletteIndex;
        }
        if (child->isLeaf) {
            return child->paletteIndex;
        }
        node = child;
    }
    return 0;
}

// The size of palette on entry is the colour limit. Returns how many entries were written; those
// after them keep their old values.
int ColorQuantizer::quantizeColors(const QVector<QRgb>& colours, QVector<QRgb>& palette)
{
    setMaxColors(palette.size());
    for (QRgb colour : colours) {
        addColor(colour);
        if (leafCount > leafLimit) {
            reduceTree(leafLimit);
        }
    }
    // Fewer than 16 entries cannot always be reached (level-0 nodes are never merged): only what
    // fits is written.
    const QVector<QRgb> built = buildPalette();
    int written = 0;
    for (int i = 0; i < leafCount && written < palette.size(); ++i) {
        palette[written++] = built[i];
    }
    return written;
}

// Spreads the difference between the wanted and the chosen colour over the neighbours in
// sixteenths, truncated towards zero: an error of 20 with weight 7 adds 140 / 16 = 8. Mirroring
// swaps the left and right weights for rows walked from right to left.
void ColorQuantizer::diffuseError(QImage& source, int x, int y, QRgb colour, QRgb chosen, bool mirrored) const
{
    if (colour == chosen) {
        return;  // no error to pass on
    }
    const int errorA = qAlpha(colour) - qAlpha(chosen);
    const int errorR = qRed(colour) - qRed(chosen);
    const int errorG = qGreen(colour) - qGreen(chosen);
    const int errorB = qBlue(colour) - qBlue(chosen);
    uchar* bits = source.bits();
    const int stride = source.bytesPerLine();
    for (int dy = -1; dy <= 1; ++dy) {
        const int ny = y + dy;
        if (ny < 0 || ny >= source.height()) {
            continue;
        }
        QRgb* row = reinterpret_cast<QRgb*>(bits + ny * stride);
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx;
            const int w = ditherWeights[(dy + 1) * 3 + (mirrored ? 1 - dx : dx + 1)];
            if (w == 0 || nx < 0 || nx >= source.width()) {
                continue;
            }
            const QRgb n = row[nx];
            row[nx] = qRgba(clampToByte(qRed(n) + errorR * w / 16), clampToByte(qGreen(n) + errorG * w / 16),
                            clampToByte(qBlue(n) + errorB * w / 16), clampToByte(qAlpha(n) + errorA * w / 16));
        }
    }
}

// Changes source: it may be converted, and dithering writes the errors into it. The returned
// palette holds just the colours used, in the order of their first pixel. Indexes are stored in
// one byte, so maxColors must not exceed 256.
QVector<QRgb> ColorQuantizer::quantize(QImage& source, Bitmap& target, int width, int height, int maxColors,
                                       bool dither, bool serpentine)
{
    if (source.format() != QImage::Format_ARGB32) {
        source = source.convertToFormat(QImage::Format_ARGB32);
    }
    width = std::min({width, source.width(), target.width()});
    height = std::min({height, source.height(), target.height()});

    setMaxColors(maxColors);
    // The whole image feeds the tree, even the part outside the clipped width and height.
    addImage(source);
    const QVector<QRgb> palette = buildPalette();

    // The tree is fixed from here on: runs of one colour need one lookup.
    QRgb lastColour = 0;
    // Looked up in advance so that the cached pair is valid even if the first pixel equals
    // lastColour.
    int lastIndex = indexOf(lastColour);
    const auto lookup = [&](QRgb colour) {
        if (colour != lastColour) {
            lastColour = colour;
            lastIndex = indexOf(colour);
        }
        return lastIndex;
    };

    if (dither) {
        for (int y = 0; y < height; ++y) {
            const bool mirrored = serpentine && (y % 2 == 1);
            // Writable access first: the errors are written into this image.
            const QRgb* row = reinterpret_cast<const QRgb*>(source.scanLine(y));
            uchar* indices = target.scanLine(y);
            for (int step = 0; step < width; ++step) {
                const int x = mirrored ? width - 1 - step : step;
                // Read at this step, not earlier, because the colour already includes the errors
                // passed on by previous pixels.
                const QRgb colour = row[x];
                const int index = lookup(colour);
                indices[x] = static_cast<uchar>(index);
                diffuseError(source, x, y, colour, palette[index], mirrored);
            }
        }
    }

    // Renumber by first use; entries of equal colour share one position.
    QVector<QRgb> used;
    QVector<int> positionOfEntry(palette.size(), -1);
    for (int y = 0; y < height; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        uchar* indices = target.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // After dithering the bitmap already holds the tree's indexes; looking up again could
            // differ, since source has been altered. Entries met in the order 7, 2, 7 become 0, 1,
            // 0 if their colours differ.
            const int entry = dither ? indices[x] : lookup(row[x]);
            int& position = positionOfEntry[entry];
            if (position < 0) {
                position = used.indexOf(palette[entry]);
                if (position < 0) {
                    position = used.size();
                    used.append(palette[entry]);
                }
            }
            indices[x] = static_cast<uchar>(position);
        }
    }
    return used;
}
