#include "midi/SysEx.h"

#include "protocol/SevenInEight.h"

namespace midi
{
juce::Array<juce::uint8> SysEx::makeHeader (juce::uint16 midiId)
{
    return { manufacturerId[0], manufacturerId[1], manufacturerId[2], midiIdHigh (midiId), midiIdLow (midiId) };
}

juce::Array<juce::uint8> SysEx::makeRequestBody (juce::uint16 midiId, juce::uint8 command)
{
    auto body = makeHeader (midiId);
    body.add (command);
    return body;
}

// For id 0x0102 and CmdIdentify this gives F0 00 6B 2E 01 02 00 F7.
juce::Array<juce::uint8> SysEx::makeRequest (juce::uint16 midiId, juce::uint8 command)
{
    juce::Array<juce::uint8> request;
    request.ensureStorageAllocated (minimumMessageSize);
    request.add (sysExStart);
    request.addArray (makeRequestBody (midiId, command));
    request.add (sysExEnd);
    return request;
}

SysEx::Kind SysEx::classify (const juce::uint8* message, int size, juce::uint16 midiId) noexcept
{
    if (message == nullptr || size < 1 || message[0] != sysExStart)
        return Kind::notSysEx;

    // The data bytes run from after F0 up to, not including, a closing F7.
    const int dataSize = message[size - 1] == sysExEnd && size >= 2 ? size - 2 : size - 1;
    const juce::uint8 header[headerSize] = { manufacturerId[0], manufacturerId[1], manufacturerId[2], midiIdHigh (midiId), midiIdLow (midiId) };

    for (int i = 0; i < juce::jmin (dataSize, headerSize); ++i)
        if (message[1 + i] != header[i])
            return Kind::headerMismatch;

    // A SysEx that lost its F7 on the way (a cable pulled, a port that
    // gave up on it) is no reply: its last byte may be any byte of the payload.
    if (size < minimumMessageSize || dataSize <= headerSize || message[size - 1] != sysExEnd)
        return Kind::tooShort;

    switch (message[commandOffset])
    {
        case ReplyIdentified:
            return Kind::identified;
        case ReplyEraseDone:
        case ReplyPackageAck:
            return Kind::notice;
        // Some interfaces and drivers send back what they are sent: the
        // request's echo arrives before the pedal's reply, and taken for it,
        // a good flash would end with an unreadable revision.
        case CmdIdentify:
        case CmdReadRevision:
            return Kind::echo;
        default:
            return dataSize - bodySize >= revisionPayloadSize ? Kind::dataReply : Kind::shortReply;
    }
}

SysEx::Kind SysEx::classify (const juce::MidiMessage& message, juce::uint16 midiId) noexcept
{
    return classify (message.getRawData(), message.getRawDataSize(), midiId);
}

juce::Array<juce::uint8> SysEx::decode7in8 (const juce::uint8* packed, int size)
{
    juce::Array<juce::uint8> out;

    if (packed == nullptr || size <= 0)
        return out;

    const auto plain = protocol::SevenInEight::unpack (packed, static_cast<std::size_t> (size));
    out.addArray (plain.data(), static_cast<int> (plain.size()));
    return out;
}

juce::Array<juce::uint8> SysEx::decode7in8 (const juce::Array<juce::uint8>& packed)
{
    return decode7in8 (packed.getRawDataPointer(), packed.size());
}

std::optional<juce::int32> SysEx::decodeRevision (const juce::Array<juce::uint8>& reply)
{
    if (reply.size() < bodySize)
        return std::nullopt;

    // Four decoded bytes need five packed ones, so the shortest reply that yields a number has 11
    // bytes.
    const auto decoded = decode7in8 (reply.getRawDataPointer() + bodySize, reply.size() - bodySize);

    if (decoded.size() < 4)
        return std::nullopt;

    // Assembled unsigned, so a top byte of 0x80 or more can be shifted into the sign bit: 01 30 02
    // 10 gives 268578817, four FF give -1.
    const auto value = static_cast<juce::uint32> (decoded[0])
                       | (static_cast<juce::uint32> (decoded[1]) << 8)
                       | (static_cast<juce::uint32> (decoded[2]) << 16)
                       | (static_cast<juce::uint32> (decoded[3]) << 24);
    return static_cast<juce::int32> (value);
}

std::optional<juce::String> SysEx::decodeRevisionText (const juce::Array<juce::uint8>& reply)
{
    if (const auto revision = decodeRevision (reply))
        return juce::String (*revision);

    return std::nullopt;
}
} // namespace midi
