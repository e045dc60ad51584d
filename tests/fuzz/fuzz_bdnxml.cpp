// Fuzz target: BDN XML with a fixed PNG beside it.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return runFuzzInput(QStringLiteral("bdnxml"), data, size);
}
