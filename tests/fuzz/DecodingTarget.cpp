// The two 7-in-8 decoders and the revision reply, on any bytes.
//
// The link decodes the pedal's revision reply with midi::SysEx; the image
// format (the generator, the build's check and the simulated pedal) packs
// and unpacks with model::ImageFormat. They are separate code for one rule,
// so every input is run through both and through a reading of the rule
// written out here bit by bit.

#include "fuzz/FuzzTargets.h"
#include "midi/SysEx.h"
#include "model/firmware/ImageFormat.h"

#include <optional>
#include <string>

namespace fuzz
{
namespace
{
    using model::ImageFormat;

    Bytes toBytes (const juce::Array<juce::uint8>& a) { return Bytes (a.begin(), a.end()); }

    /** The k-th byte of a packed group: the byte itself, and bit 7 set when
        bit (6 - k) of the group's first byte is. (On the wire the byte has
        no bit 7 of its own; neither decoder clears one that comes anyway.) */
    std::uint8_t unpackedByte (const std::uint8_t* group, int k)
    {
        return static_cast<std::uint8_t> (group[1 + k] | (((group[0] >> (6 - k)) & 1) << 7));
    }

    void checkUnpacking (const std::uint8_t* packed, std::size_t size)
    {
        const auto link = toBytes (midi::SysEx::decode7in8 (packed, static_cast<int> (size)));
        const auto image = ImageFormat::unpack7in8 (packed, size);

        require (link == image, "the link's decoder and the image format's unpacker agree");
        require (link.size() == size - (size + 7) / 8, "n packed bytes unpack to n - ceil (n / 8)");

        for (std::size_t i = 0; i < link.size(); ++i)
        {
            const auto group = i / 7;
            require (link[i] == unpackedByte (packed + group * 8, static_cast<int> (i % 7)), "each unpacked byte follows the 7-in-8 rule");
        }
    }

    void checkRoundTrip (const Bytes& plain)
    {
        const auto packed = ImageFormat::pack7in8 (plain.data(), plain.size());

        require (packed.size() == plain.size() + (plain.size() + 6) / 7, "n bytes pack to n + ceil (n / 7)");

        for (auto b : packed)
            require (b < 0x80, "packed bytes fit in SysEx data bytes");

        require (ImageFormat::unpack7in8 (packed.data(), packed.size()) == plain, "the image format's unpack (pack (x)) == x");
        require (toBytes (midi::SysEx::decode7in8 (packed.data(), static_cast<int> (packed.size()))) == plain, "the link's decode (pack (x)) == x");
    }

    /** What the revision in a reply is, read straight off its bytes: the
        first four bytes of the payload's first group. */
    std::optional<std::int32_t> expectedRevision (const std::uint8_t* reply, std::size_t size)
    {
        constexpr std::size_t payloadOffset = midi::SysEx::bodySize;

        if (size < payloadOffset + 5)
            return std::nullopt;

        const auto* group = reply + payloadOffset;
        std::uint32_t value = 0;

        for (int k = 0; k < 4; ++k)
            value |= static_cast<std::uint32_t> (unpackedByte (group, k)) << (8 * k);

        return static_cast<std::int32_t> (value);
    }

    void checkRevision (const std::uint8_t* reply, std::size_t size)
    {
        juce::Array<juce::uint8> asArray;
        asArray.addArray (reply, static_cast<int> (size));

        const auto expected = expectedRevision (reply, size);
        const auto decoded = midi::SysEx::decodeRevision (asArray);
        const auto text = midi::SysEx::decodeRevisionText (asArray);

        require (decoded == expected, "the revision is the payload's first four decoded bytes, least significant first, or nothing");
        require (text.has_value() == expected.has_value(), "the revision text is there exactly when the number is");

        if (expected)
            require (text->toStdString() == std::to_string (*expected), "the revision text is the number in decimal");
    }

    /** The reply the pedal sends for a revision, decoded by the link. */
    void checkPedalRevisionReply (InputReader& in)
    {
        const auto value = in.longWord();
        const std::uint8_t le[4] = { static_cast<std::uint8_t> (value),
                                     static_cast<std::uint8_t> (value >> 8),
                                     static_cast<std::uint8_t> (value >> 16),
                                     static_cast<std::uint8_t> (value >> 24) };

        auto reply = midi::SysEx::makeRequestBody (ImageFormat::midiId, in.byte() & 0x7F);
        for (auto b : ImageFormat::pack7in8 (le, 4))
            reply.add (b);

        // Trailing bytes (a second reply behind the first) do not change it.
        for (auto b : in.take (in.byte() % 16))
            reply.add (b);

        const auto decoded = midi::SysEx::decodeRevision (reply);
        require (decoded.has_value() && *decoded == static_cast<std::int32_t> (value), "the pedal's revision reply decodes to its number");
    }
} // namespace

void runDecoding (const std::uint8_t* data, std::size_t size)
{
    checkUnpacking (data, size);
    checkRevision (data, size);
    checkRoundTrip (Bytes (data, data + size));

    InputReader in (data, size);
    checkPedalRevisionReply (in);
}
} // namespace fuzz
