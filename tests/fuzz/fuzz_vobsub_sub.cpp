// VobSub .sub beside a fixed index.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzTarget target{QStringLiteral("fuzz.sub"), QStringLiteral("fuzz.idx"), FuzzTarget::VobSubSub};
    return runFuzzInput(target, data, size);
}
