// Fuzz target: IFO file beside a fixed DVD SUP stream.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return runFuzzInput(QStringLiteral("ifo"), data, size);
}
