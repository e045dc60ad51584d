#ifndef TINDREL_FORMATS_DVD_SUBPICTUREDVD_H
#define TINDREL_FORMATS_DVD_SUBPICTUREDVD_H

#include "core/subpicture.h"

#include <QVector>
#include <QtGlobal>

// One piece of run-length image data in an input file.
struct RleFragment
{
    int size = 0;
    qint64 offset = 0;
};

// Caption record of the VobSub and DVD SUP streams, and the conversion core's DVD work caption.
// Index i of alpha and palette belongs to pixel value i of the 2-bit image; all four frame vectors
// always hold four entries.
class SubPictureDVD : public SubPicture
{
public:
    SubPictureDVD();
    SubPictureDVD(const SubPictureDVD& other) = default;
    SubPictureDVD& operator=(const SubPictureDVD& other) = default;
    ~SubPictureDVD() override;

    // Keeps the geometry, frame alpha and frame palette as read, so that edits can be undone.
    void storeOriginal();

    QVector<int> originalAlpha;
    QVector<int> originalPalette;
    QVector<int> alpha;   // 0 transparent .. 15 opaque
    QVector<int> palette; // indices into the 16-colour stream palette
    QVector<RleFragment> rleFragments;
    qint64 offset = 0; // file offset of the caption's packet or pack
    int rleSize = 0;
    int evenOffset = 0; // from the first byte of the run-length data
    int oddOffset = 0;
    int originalWidth = 0;
    int originalHeight = 0;
    int originalX = 0;
    int originalY = 0;
};

#endif
