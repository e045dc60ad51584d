#include "core/substream.h"

#include <QString>

Substream::~Substream() = default;

QString Substream::indexOutOfBoundsMessage(int index)
{
    return QString("Index: %1 out of bounds.\n").arg(index);
}
