#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

/**
    The fuzz targets: each takes one input of any bytes, drives the code that
    reads bytes from outside (the pedal's replies, the MIDI cable, the image
    file) and checks what must hold for every input. A broken rule ends the
    run through fail(), which throws: uncaught under libFuzzer (an abort it
    records as a crash with the input), caught by the corpus replay in the
    plain suite, which names the target and the file.

    Threads: each call runs on the calling thread alone; the targets keep no
    state between calls.
*/
namespace fuzz
{
using Bytes = std::vector<std::uint8_t>;

/** Incoming MIDI on the link: messages of every kind between requests. */
void runLinkIncoming (const std::uint8_t* data, std::size_t size);

/** Revision decoding and 7-in-8 unpacking: round trips, the link's decoder
    against the image format's. */
void runDecoding (const std::uint8_t* data, std::size_t size);

/** The pedal's side: cable bytes cut in any pieces, into the pedal and the
    image parser. */
void runPedalStream (const std::uint8_t* data, std::size_t size);

/** The build's firmware image check on damaged images of any length. */
void runImageCheck (const std::uint8_t* data, std::size_t size);

struct InvariantFailure : std::logic_error
{
    using std::logic_error::logic_error;
};

/** Reports the broken rule on stderr and throws InvariantFailure. */
[[noreturn]] void fail (const std::string& what);

inline void require (bool holds, const char* rule)
{
    if (! holds)
        fail (rule);
}

/** Reads an input front to back; past its end every read gives 0, so any
    input, the empty one included, is a whole script. Each read is a call of
    its own: the order in which the operands of one expression are evaluated
    differs between compilers, and the replay (g++) must read an input the
    way the fuzzer (clang) did. */
class InputReader
{
public:
    InputReader (const std::uint8_t* d, std::size_t s) noexcept
        : data (d)
        , size (s) {}

    bool atEnd() const noexcept { return pos >= size; }
    std::size_t remaining() const noexcept { return atEnd() ? 0 : size - pos; }

    std::uint8_t byte() noexcept { return atEnd() ? 0 : data[pos++]; }
    /** Two bytes, high first. */
    std::uint16_t word() noexcept
    {
        const auto high = byte();
        return static_cast<std::uint16_t> ((high << 8) | byte());
    }

    /** Four bytes, high first. */
    std::uint32_t longWord() noexcept
    {
        const auto high = word();
        return (static_cast<std::uint32_t> (high) << 16) | word();
    }

    /** Up to count bytes, fewer at the end. */
    Bytes take (std::size_t count)
    {
        count = count < remaining() ? count : remaining();
        Bytes out (data + pos, data + pos + count);
        pos += count;
        return out;
    }

    Bytes rest() { return take (remaining()); }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};
} // namespace fuzz
