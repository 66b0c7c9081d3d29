// libFuzzer's entry point for one target; the build names the target's
// function in ROVA_FUZZ_ENTRY. The plain test suite replays the corpora
// through the same functions without this file.
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    ROVA_FUZZ_ENTRY (data, size);
    return 0;
}
