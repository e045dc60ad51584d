// VobSub index beside a fixed .sub.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzTarget target{QStringLiteral("fuzz.idx"), QStringLiteral("fuzz.sub"), FuzzTarget::VobSubIdx};
    return runFuzzInput(target, data, size);
}
