// The libFuzzer main of one target: the build names the entry point in OZP_FUZZ_ENTRY.
#include "targets/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return OZP_FUZZ_ENTRY(data, size);
}
