// Fuzz target: VobSub .sub beside a fixed index.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return runFuzzInput(QStringLiteral("vobsub_sub"), data, size);
}
