#include "formats/dvd/dvdcaptionstream.h"

DvdCaptionStream::DvdCaptionStream(const FormatContext& context) : Substream(context)
{
    // Before any decode the current caption has the four colours of a DVD caption.
    current.palette = Palette(4, true);
}

DvdCaptionStream::~DvdCaptionStream() = default;

DecodedCaption DvdCaptionStream::decodeValidCaption(int index, const FormatContext& context)
{
    return decodeDvdCaption(&captions[index], context);
}
