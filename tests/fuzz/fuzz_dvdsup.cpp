// Fuzz target: DVD SUP stream beside a fixed IFO file.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return runFuzzInput(QStringLiteral("dvdsup"), data, size);
}
