// IFO file beside a fixed DVD SUP stream.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzTarget target{QStringLiteral("fuzz.ifo"), QStringLiteral("fuzz.sup"), FuzzTarget::DvdIfo};
    return runFuzzInput(target, data, size);
}
