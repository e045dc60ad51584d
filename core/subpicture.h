#ifndef TINDREL_CORE_SUBPICTURE_H
#define TINDREL_CORE_SUBPICTURE_H

#include <QVector>

// Rectangle of a target caption's image, from the image's top-left corner, that is blanked to the
// palette's most transparent entry before the caption is shown or written.
struct ErasePatch
{
    ErasePatch() = default;
    ErasePatch(int x, int y, int width, int height) : x(x), y(y), width(width), height(height) {}

    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// One caption: when and where it is shown, the size and position of its image, its flags and the
// erase patches drawn on it. The formats derive their own caption records from it.
class SubPicture
{
public:
    SubPicture() = default;
    SubPicture(const SubPicture& other) = default;
    SubPicture& operator=(const SubPicture& other) = default;
    virtual ~SubPicture();

    virtual int imageWidth() const { return storedImageWidth; }
    virtual int imageHeight() const { return storedImageHeight; }
    virtual int xOffset() const { return storedXOffset; }
    virtual int yOffset() const { return storedYOffset; }

    void setImageWidth(int width) { storedImageWidth = width; }
    void setImageHeight(int height) { storedImageHeight = height; }
    void setXOffset(int x) { storedXOffset = x; }
    void setYOffset(int y) { storedYOffset = y; }

    // A plain SubPicture (whatever this caption's type) with this caption's common fields and its
    // own copies of the erase patches; owned by the caller.
    SubPicture* copy() const;

    // Screen size, times, forced flag, composition number and image geometry of other; decoded,
    // excluded and the erase patches stay.
    void takeGeometryFrom(const SubPicture& other);

    QVector<ErasePatch> erasePatches;
    int screenWidth = 0;
    int screenHeight = 0;
    qint64 startTime = -1;
    qint64 endTime = 0;
    int compositionNumber = 0;
    bool forced = false;
    bool decoded = false;
    bool excluded = false;

protected:
    int storedImageWidth = 0;
    int storedImageHeight = 0;
    int storedXOffset = 0;
    int storedYOffset = 0;
};

// The offset nearest to offset at which an image of size lies on a screen of screenSize: the rule of
// every caption position, whether a file gives it or the user moves the caption there. The offset
// comes as a double, so that a position far out of the screen is clamped before it is an int rather
// than overflowing one.
int offsetOnScreen(double offset, int size, int screenSize);

#endif
