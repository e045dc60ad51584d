#ifndef TINDREL_FORMATS_BLURAY_SUBPICTUREHD_H
#define TINDREL_FORMATS_BLURAY_SUBPICTUREHD_H

#include "core/subpicture.h"

// Caption record of an HD-DVD stream: the file offsets of its palette, alpha table and run-length
// fields. The pixels are read from the file again on every decode.
class SubPictureHD : public SubPicture
{
public:
    int paletteOffset = 0;
    int alphaOffset = 0;
    // Bytes from the start of the run-length data (packet + 20) to the first control sequence.
    int rleSize = 0;
    int evenOffset = 0;
    int oddOffset = 0;
};

#endif
