// DVD SUP stream beside a fixed IFO file.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzTarget target{QStringLiteral("fuzz.sup"), QStringLiteral("fuzz.ifo"), FuzzTarget::DvdSup};
    return runFuzzInput(target, data, size);
}
