#pragma once

#include "pedal/PedalCore.h"

#include <juce_core/juce_core.h>
#include <string>

namespace pedal
{
/**
    The log line for one message a pedal program received: what the message
    did to the pedal, read from its report before and after. Both pedal
    programs (virtual ports and USB gadget) print the same lines, which the
    demo and the end-to-end scripts wait for.

    Threads: any thread; a Before is plain data taken under the caller's lock.
*/
class PedalEventText
{
public:
    /** The report's counters, cheap to copy around one message. */
    struct Before
    {
        explicit Before (const PedalReport& r);

        int identify, revision, replies, erases, data, accepted, sequenceErrors, checksumErrors, lost, restarts;
        std::string refusal;
    };

    /** Empty when the message is not worth a line (most data messages). */
    static juce::String describe (const Before& before, const PedalReport& after, const PedalOptions& options, const PedalCore::Bytes& message);
};
} // namespace pedal
