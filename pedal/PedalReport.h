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

    /** One image the pedal began to take: from an erase it accepted to the
        next one, or to the flash, the pulled cable or the pedal's end. */
    struct Attempt
    {
        juce::int64 startedAtMs = 0;
        /** Index in received of the erase that began it. */
        size_t firstReceived = 0;
        int imageMessages = 0; ///< erase, data and finish messages taken in it
        int dataMessages = 0;
        int blocksAccepted = 0;
        bool flashed = false;
        /** The revision the pedal reports at its end (or now): the one
            flashed, or after an attempt cut off still the one from before
            it, never the half image's. */
        std::int32_t revision = 0;
        /** How it ended: "flashed", "ports gone", "a new erase", "refused: ..."
            or empty while it goes on (or its sender went away). */
        std::string ending;
    };

    /** Every attempt, in order. */
    std::vector<Attempt> attempts;

    /** The image messages (erase, data, finish) that arrived, one after the
        other, as the updater sent them: comparable with the image file. */
    Bytes imageBytes() const { return imageBytes (0, received.size()); }

    /** The same for received[from] up to (not including) received[to]. */
    Bytes imageBytes (size_t from, size_t to) const;

    /** The image messages of the last attempt (all of them without one):
        what the pedal's firmware was written from, or would have been. */
    Bytes lastAttemptImageBytes() const;
};
} // namespace pedal
