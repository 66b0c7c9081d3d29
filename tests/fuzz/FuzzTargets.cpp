#include "fuzz/FuzzTargets.h"

#include <cstdio>

namespace fuzz
{
const std::vector<Target>& allTargets()
{
    static const std::vector<Target> targets {
        { "link_incoming", runLinkIncoming },
        { "decoding", runDecoding },
        { "pedal_stream", runPedalStream },
        { "image_check", runImageCheck },
    };
    return targets;
}

void fail (const std::string& what)
{
    // Printed first: under libFuzzer the exception ends the process, and
    // this line is what the crash report says about the input.
    std::fprintf (stderr, "fuzz invariant broken: %s\n", what.c_str());
    std::fflush (stderr);
    throw InvariantFailure (what);
}
} // namespace fuzz
