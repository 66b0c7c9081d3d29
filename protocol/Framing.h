#pragma once

#include <cstddef>
#include <cstdint>

namespace protocol
{
/**
    How every message between the updater and the pedal is framed: one SysEx
    message, F0, the manufacturer's id, the pedal's MIDI id (two bytes), a
    command byte, the command's data (7-bit bytes; 8-bit values packed, see
    SevenInEight), F7. The commands of both directions are here: the link's
    requests and the pedal's replies, and the image's own messages, which
    the updater sends as they stand in the image file.

    Constants only; any thread.
*/
class Framing
{
public:
    Framing() = delete;

    static constexpr std::uint8_t sysExStart = 0xF0;
    static constexpr std::uint8_t sysExEnd = 0xF7;
    static constexpr std::uint8_t manufacturerId[3] = { 0x00, 0x6B, 0x2E };
    /** The Rova38's MIDI id, in every message to and from it. */
    static constexpr std::uint16_t midiId = 0x003B;

    /** Manufacturer id and the two MIDI id bytes. */
    static constexpr std::size_t headerSize = 5;
    /** Offset of the command byte, counted from F0. */
    static constexpr std::size_t commandOffset = 1 + headerSize;

    // The link's requests and the pedal's answers.
    static constexpr std::uint8_t identify = 0x00;
    static constexpr std::uint8_t identified = 0x01;
    static constexpr std::uint8_t readRevision = 0x03;
    /** The boot loader's own notices, never an answer to a request. */
    static constexpr std::uint8_t eraseDone = 0x53;
    static constexpr std::uint8_t packageAck = 0x54;

    // The image's messages.
    static constexpr std::uint8_t erase = 0x10;
    static constexpr std::uint8_t data = 0x20;
    static constexpr std::uint8_t finish = 0x30;
};
} // namespace protocol
