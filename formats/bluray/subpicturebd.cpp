/*
 * Anchors the caption record's virtual destructor in a single translation unit.
 */
#include "formats/bluray/subpicturebd.h"

SubPictureBD::~SubPictureBD() = default;
