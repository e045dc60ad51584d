#ifndef TINDREL_FORMATS_BLURAY_SUBPICTUREBD_H
#define TINDREL_FORMATS_BLURAY_SUBPICTUREBD_H

#include "core/subpicture.h"
#include "formats/dvd/subpicturedvd.h"

#include <QVector>

// One image object of a PGS display set; its run-length data stays in the file.
struct CompositionObjectBD
{
    int paletteId = 0;
    int rleSize = 0; // sum of the fragment sizes
    int dataLength = 0; // declared by the first fragment: the run-length data and the 4 bytes of the size
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    QVector<RleFragment> fragments; // in file order
};

// One palette definition segment in the file.
struct PaletteRefBD
{
    int offset = 0; // file offset of the first 5-byte entry
    int entryCount = 0;
};

// Caption record of a Blu-ray PGS stream. Holds no pixels or colours, only where they are in the file.
class SubPictureBD : public SubPicture
{
public:
    SubPictureBD() = default;
    SubPictureBD(const SubPictureBD& other) = default;
    SubPictureBD& operator=(const SubPictureBD& other) = default;
    ~SubPictureBD() override;

    QVector<CompositionObjectBD> objects; // indexed by object id
    // Per palette id 0..7 its segments in file order: empty until the first palette segment, then eight lists.
    QVector<QVector<PaletteRefBD>> palettes;
    int objectId = 0; // the object this caption shows
    int windowWidth = 0;
    int windowHeight = 0;
    int windowX = 0;
    int windowY = 0;
    int frameRateCode = 0;
};

#endif
