#ifndef TINDREL_FORMATS_BLURAY_SUBPICTUREXML_H
#define TINDREL_FORMATS_BLURAY_SUBPICTUREXML_H

#include "core/subpicture.h"

#include <QString>

// Caption record of a BDN XML stream: the position its Graphic element gave and the path of its PNG.
// Decoding crops the image and moves xOffset/yOffset; originalX/originalY keep what was read.
class SubPictureXML : public SubPicture
{
public:
    int originalX = 0;
    int originalY = 0;
    QString fileName;
};

#endif
