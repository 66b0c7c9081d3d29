#include "fuzz/FuzzTargets.h"

#include <cstdio>

namespace fuzz
{
void fail (const std::string& what)
{
    // Printed first: under libFuzzer the exception ends the process, and
    // this line is what the crash report says about the input.
    std::fprintf (stderr, "fuzz invariant broken: %s\n", what.c_str());
    std::fflush (stderr);
    throw InvariantFailure (what);
}
} // namespace fuzz
