#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pedal
{
/**
    Cuts the raw bytes of a MIDI cable (a raw MIDI device, as the pedal's
    USB gadget reads it) into whole messages: SysEx from F0 to F7, channel
    and system common messages with their data bytes (running status
    included), and real-time bytes, which may come between any two bytes,
    a SysEx's included, as messages of their own.

    Reads arrive in pieces of any size: a SysEx of 599 bytes usually takes
    several, and one read may end one message and start the next. A SysEx
    cut short by another status byte is dropped and counted, as is a SysEx
    that grows past maximumSysExSize; stray data bytes with no status before
    them are skipped.

    Threads: one at a time; it holds the message being built.
*/
class MidiByteStream
{
public:
    using Bytes = std::vector<std::uint8_t>;

    /** Far above the pedal's largest message (599 bytes); a cable that never
        sends F7 must not make the pedal grow without end. */
    static constexpr std::size_t maximumSysExSize = 65536;

    /** Takes the next bytes off the cable; returns the messages they completed, in order. */
    std::vector<Bytes> feed (const std::uint8_t* data, std::size_t size);

    /** SysEx messages dropped unfinished (cut short or too long). */
    int getBrokenSysExCount() const noexcept { return brokenSysEx; }

private:
    void startStatus (std::uint8_t status, std::vector<Bytes>& out);

    Bytes pending; // the message being built: status first
    std::uint8_t runningStatus = 0;
    std::size_t dataBytesWanted = 0;
    bool inSysEx = false;
    bool skippingSysEx = false; // too long: the rest up to its F7 is dropped
    int brokenSysEx = 0;
};
} // namespace pedal
