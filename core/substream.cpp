#include "core/substream.h"

#include "core/timeutil.h"

#include <QString>

Substream::~Substream() = default;

DecodedCaption Substream::decodeCaption(int index, const FormatContext& context)
{
    if (index < 0 || index >= frameCount()) {
        throw QString("Index: %1 out of bounds.\n").arg(index);
    }
    DecodedCaption decoded = decodeValidCaption(index, context);
    // An image without width or height can be neither scaled, nor placed, nor written: it is the
    // caption's fault, as any other that keeps it from decoding.
    if (decoded.bitmap.width() < 1 || decoded.bitmap.height() < 1) {
        throw QString("Caption %1 at %2 has an empty image").arg(index + 1).arg(formatTimestamp(startTime(index)));
    }
    return decoded;
}

void Substream::decode(int index)
{
    current = decodeCaption(index, context);
}
