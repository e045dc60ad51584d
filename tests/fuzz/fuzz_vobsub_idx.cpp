// Fuzz target: VobSub index beside a fixed .sub.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return runFuzzInput(QStringLiteral("vobsub_idx"), data, size);
}
