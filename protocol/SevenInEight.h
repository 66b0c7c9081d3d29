#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace protocol
{
/**
    The 7-in-8 packing of every 8-bit value the pedal and the updater
    exchange inside SysEx, where a data byte has only seven bits: the image's
    blocks and revision words, and the revision the pedal reports. Groups of
    one high-bit byte and up to seven data bytes; bit (6 - k) of the
    high-bit byte is bit 7 of the group's k-th byte.

    Plain C++ (the image tools and the simulated pedal use it without JUCE);
    any thread.
*/
class SevenInEight
{
public:
    SevenInEight() = delete;

    using Bytes = std::vector<std::uint8_t>;

    static Bytes pack (const std::uint8_t* data, std::size_t size);

    /** A last group cut short gives the bytes it has; nothing for null. */
    static Bytes unpack (const std::uint8_t* packed, std::size_t size);
};
} // namespace protocol
