#include "core/substream.h"

#include <QString>

Substream::~Substream() = default;

DecodedCaption Substream::decodeCaption(int index, const FormatContext& context)
{
    if (index < 0 || index >= frameCount()) {
        throw QString("Index: %1 out of bounds.\n").arg(index);
    }
    return decodeValidCaption(index, context);
}

void Substream::decode(int index)
{
    current = decodeCaption(index, context);
}
