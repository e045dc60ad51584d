#include "formats/dvd/dvdcaptionstream.h"

DvdCaptionStream::DvdCaptionStream(SubtitleProcessor* processor)
{
    this->processor = processor;
}

DvdCaptionStream::~DvdCaptionStream() = default;

void DvdCaptionStream::decode(int index)
{
    if (index < 0 || index >= captions.size()) {
        throw indexOutOfBoundsMessage(index);
    }
    decodeCaption(&captions[index], processor);
}
