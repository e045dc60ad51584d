// Blu-ray PGS stream.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so the first input builds the target and later ones reuse it.
    static const FuzzTarget target{QStringLiteral("fuzz.sup"), QStringLiteral(""), FuzzTarget::SupStream};
    return runFuzzInput(target, data, size);
}
