#pragma once

#include "pedal/PedalOptions.h"
#include "pedal/PedalReport.h"

#include <cstdint>
#include <vector>

namespace pedal
{
/**
    The Rova38's side of the protocol as a pure state machine: messages in,
    timed answers and port changes out. It has no thread, clock or port of
    its own; whoever drives it passes the time with every call and carries
    out the actions at the times they name (SimulatedPedal on the in-process
    MIDI service; a program on real MIDI ports could do the same).

    In its boot loader (ports named "Rova38 boot") it answers identify and
    revision requests and takes an image: the erase message (exactly the
    image's, else it is ignored) starts an erase of eraseMs, then data messages are checked one by one (sequence, CRC) and
    acknowledged, and the finish message flashes the firmware if every block
    came in order, intact, and the firmware's CRC matches. Flashing restarts
    the pedal: its ports vanish for restartMs and come back as "Rova38", now
    reporting the flashed revision (or, with keepPortsThroughRestart, its
    ports stay as they are and it is only silent for restartMs). Anything
    short of that leaves it in the boot loader with its old revision.

    The erase wipes the old firmware, so from then until a flash the pedal
    has none that could run: an image cut off half way (the cable pulled,
    or the updater gone while the pedal waits for more) leaves it in the
    boot loader. A pedal whose cable is put back starts afresh in the boot
    loader, having forgotten the half image, and is flashed only by a new
    erase and a whole new image. The report keeps every attempt.

    Threads: not thread-safe; one caller at a time.
*/
class PedalCore
{
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Action
    {
        enum class Type
        {
            send, ///< send message on the pedal's port
            unplug, ///< the ports vanish
            plugIn ///< ports named portName appear
        };

        Type type = Type::send;
        juce::int64 timeMs = 0;
        Bytes message;
        juce::String portName;
    };

    using Actions = std::vector<Action>;

    explicit PedalCore (PedalOptions options = {});

    /** Switched on at nowMs: its ports appear. */
    Actions powerOn (juce::int64 nowMs);

    /** A message reached the pedal at nowMs. */
    Actions receive (const Bytes& message, juce::int64 nowMs);

    /** The unasked reply a chattering pedal sends at nowMs (see
        PedalOptions::replyFloodMs); empty while its ports are gone or it is
        silent through a restart. */
    Bytes chatter (juce::int64 nowMs);

    /** The name its ports carry at nowMs; empty while they are gone. */
    juce::String getPortName (juce::int64 nowMs) const;

    bool isInBootLoader (juce::int64 nowMs) const;
    juce::int32 getRevision() const noexcept { return revision; }
    const PedalOptions& getOptions() const noexcept { return options; }
    const PedalReport& getReport() const noexcept { return report; }

    static constexpr juce::uint8 modeBootLoader = 0x00;
    static constexpr juce::uint8 modeApplication = 0x01;

private:
    enum class Mode
    {
        off,
        bootLoader,
        restarting,
        application,
        unplugged
    };

    /** The mode at nowMs: a restart that has run its time is over. */
    Mode modeAt (juce::int64 nowMs) const noexcept;
    Bytes makeMessage (juce::uint8 command, const Bytes& payload) const;
    void addNoise (Actions& actions, juce::int64 timeMs) const;
    Bytes revisionReply (int packedBytes) const;
    void send (Actions& actions, juce::int64 timeMs, Bytes message) const;

    void identify (Actions& actions, juce::int64 nowMs);
    void readRevision (Actions& actions, juce::int64 nowMs);
    void erase (Actions& actions, const Bytes& message, juce::int64 nowMs);
    void data (Actions& actions, Bytes message, juce::int64 nowMs);
    void finish (Actions& actions, const Bytes& message, juce::int64 nowMs);
    /** The ports are back after the cable was put in again: the pedal has
        just been switched on, and what it held of an image in memory is gone. */
    void startAfresh();
    /** The attempt still going on, if any. */
    PedalReport::Attempt* openAttempt() noexcept;
    void endAttempt (std::string how);

    const PedalOptions options;
    PedalReport report;

    Mode mode = Mode::off;
    juce::int32 revision;
    juce::int64 restartEndsAt = 0;
    /** When the pulled cable is put back; none while it is in, or for good. */
    std::optional<juce::int64> plugBackAt;

    // The image being taken since the last erase.
    bool erased = false;
    juce::int64 eraseEndsAt = 0;
    bool imageBroken = false;
    int expectedSequence = 1;
    Bytes firmware;
    std::optional<juce::int64> lastTakenAt;
    std::optional<juce::int64> lastDataArrivedAt;
};
} // namespace pedal
