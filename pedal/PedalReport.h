#pragma once

#include <cstdint>
#include <juce_core/juce_core.h>
#include <optional>
#include <string>
#include <vector>

namespace pedal
{
/** What a simulated pedal saw and did.

    Threads: plain data; SimulatedPedal hands out copies taken under its lock.
*/
struct PedalReport
{
    using Bytes = std::vector<std::uint8_t>;

    struct Received
    {
        juce::int64 timeMs = 0;
        Bytes bytes; // as it arrived, before any fault damaged it
    };

    /** Every message that reached the pedal, in order. */
    std::vector<Received> received;

    int identifyRequests = 0;
    int revisionRequests = 0;
    int revisionReplies = 0;
    /** Revision replies sent unasked (PedalOptions::replyFloodMs). */
    int unaskedReplies = 0;

    int erases = 0;
    int dataMessages = 0; ///< data messages that arrived, taken or not
    int blocksAccepted = 0; ///< in order, checked, since the last erase
    int sequenceErrors = 0;
    int checksumErrors = 0;
    int messagesLost = 0; ///< arrived while erasing, too soon after another, or dropped
    /** Time between one data message's arrival and the next's. */
    std::vector<juce::int64> dataGapsMs;

    bool flashed = false;
    std::optional<std::int32_t> revisionFlashed;
    int restarts = 0;
    /** Why the last finish message did not lead to flashing. */
    std::string refusal;

    /** The image messages (erase, data, finish) that arrived, one after the
        other, as the updater sent them: comparable with the image file. */
    Bytes imageBytes() const;
};
} // namespace pedal
