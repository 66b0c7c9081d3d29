#pragma once

#include "protocol/Framing.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <optional>

namespace midi
{
/**
    The bytes the updater and the Rova38 say to each other over SysEx: building
    requests, sorting incoming messages and decoding the 7-in-8 packed payload
    of a data reply.

    Every message is F0, manufacturer 00 6B 2E, MIDI id high, MIDI id low,
    command, payload, F7. Requests carry no payload.

    Pure functions without state: any thread may call them.
*/
class SysEx
{
public:
    SysEx() = delete;

    // The framing as the pedal and the updater agree on it (protocol::Framing).
    static constexpr juce::uint8 sysExStart = protocol::Framing::sysExStart;
    static constexpr juce::uint8 sysExEnd = protocol::Framing::sysExEnd;
    static constexpr const auto& manufacturerId = protocol::Framing::manufacturerId;

    /** Manufacturer id and the two MIDI id bytes. */
    static constexpr int headerSize = static_cast<int> (protocol::Framing::headerSize);
    /** Header and command byte: the SysEx data bytes of a request. */
    static constexpr int bodySize = headerSize + 1;
    /** Offset of the command byte, counted from F0. */
    static constexpr int commandOffset = static_cast<int> (protocol::Framing::commandOffset);
    /** F0, header, command, F7: anything shorter cannot be classified. */
    static constexpr int minimumMessageSize = 8;
    /** The packed payload of four bytes, the least a revision reply carries. */
    static constexpr int revisionPayloadSize = 5;

    static constexpr juce::uint8 CmdIdentify = protocol::Framing::identify;
    static constexpr juce::uint8 ReplyIdentified = protocol::Framing::identified;
    static constexpr juce::uint8 CmdReadRevision = protocol::Framing::readRevision;
    static constexpr juce::uint8 ReplyEraseDone = protocol::Framing::eraseDone;
    static constexpr juce::uint8 ReplyPackageAck = protocol::Framing::packageAck;

    static juce::uint8 midiIdHigh (juce::uint16 midiId) noexcept { return static_cast<juce::uint8> (midiId >> 8); }
    static juce::uint8 midiIdLow (juce::uint16 midiId) noexcept { return static_cast<juce::uint8> (midiId & 0xFF); }

    /** 00 6B 2E, MIDI id high, MIDI id low. */
    static juce::Array<juce::uint8> makeHeader (juce::uint16 midiId);

    /** Header and command without F0 and F7, the form that sendSysEx wraps. */
    static juce::Array<juce::uint8> makeRequestBody (juce::uint16 midiId, juce::uint8 command);

    /** The complete request, F0 ... F7 (8 bytes). */
    static juce::Array<juce::uint8> makeRequest (juce::uint16 midiId, juce::uint8 command);

    /** What an incoming message is to a link that looks for the given MIDI id. */
    enum class Kind
    {
        notSysEx, ///< first byte is not F0: ignored
        headerMismatch, ///< another manufacturer or another MIDI id: ignored
        tooShort, ///< header matches as far as it goes, but no command byte or no closing F7: ignored
        identified, ///< ReplyIdentified, payload not read
        notice, ///< ReplyEraseDone or ReplyPackageAck: dropped
        echo, ///< CmdIdentify or CmdReadRevision, a request of ours sent back by an interface or driver: ignored
        shortReply, ///< any other command, with a payload too short to carry a revision: ignored
        dataReply ///< any other command with a payload that can carry a revision: its data bytes go to the reply buffer
    };

    /** Sorts one complete message as it came from the input port.
        The rules run in this order: first byte, header (compared over the
        first five data bytes, or as many as there are), length and closing
        F7, command. */
    static Kind classify (const juce::uint8* message, int size, juce::uint16 midiId) noexcept;
    static Kind classify (const juce::MidiMessage& message, juce::uint16 midiId) noexcept;

    /** 7-in-8 decoding: groups of one high-bit byte and up to seven data bytes;
        bit (6 - k) of the high-bit byte becomes bit 7 of the k-th data byte.
        n packed bytes give n - ceil (n / 8) bytes. */
    static juce::Array<juce::uint8> decode7in8 (const juce::uint8* packed, int size);
    static juce::Array<juce::uint8> decode7in8 (const juce::Array<juce::uint8>& packed);

    /** The revision number in a reply as sendAndReceive hands it back (SysEx
        data bytes without F0 and F7, possibly several replies one after the
        other): the payload after the first reply's header and command,
        decoded, its first four bytes least significant first as a signed
        32-bit number. Nothing when the reply has fewer than six bytes or its
        payload decodes to fewer than four. */
    static std::optional<juce::int32> decodeRevision (const juce::Array<juce::uint8>& reply);

    /** decodeRevision as decimal text ("268578817", "-1"). */
    static std::optional<juce::String> decodeRevisionText (const juce::Array<juce::uint8>& reply);
};
} // namespace midi
