// Fuzz target: BDN XML and, after a NUL byte, the bytes of the PNG its events name (a fixed PNG
// without one).
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return runFuzzInput(QStringLiteral("bdnxml"), data, size);
}
