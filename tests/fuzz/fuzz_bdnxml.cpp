// BDN XML with a fixed PNG beside it.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzTarget target{QStringLiteral("fuzz.xml"), QStringLiteral("caption.png"), FuzzTarget::Xml};
    return runFuzzInput(target, data, size);
}
