#include "midi/SysEx.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
using Bytes = std::vector<juce::uint8>;
using Kind = midi::SysEx::Kind;

constexpr juce::uint16 pedalId = 0x003B;

juce::Array<juce::uint8> toArray (const Bytes& bytes)
{
    juce::Array<juce::uint8> a;
    for (auto b : bytes)
        a.add (b);
    return a;
}

Bytes toBytes (const juce::Array<juce::uint8>& a)
{
    return Bytes (a.begin(), a.end());
}

//==============================================================================
TEST (SysExRequest, IdentifyIsTheCompleteEightByteMessage)
{
    EXPECT_EQ (toBytes (midi::SysEx::makeRequest (pedalId, midi::SysEx::CmdIdentify)),
               (Bytes { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x00, 0xF7 }));
}

TEST (SysExRequest, RevisionBodyCarriesHeaderAndCommandOnly)
{
    EXPECT_EQ (toBytes (midi::SysEx::makeRequestBody (0x12A5, midi::SysEx::CmdReadRevision)),
               (Bytes { 0x00, 0x6B, 0x2E, 0x12, 0xA5, 0x03 }));
    // The id is split into whole bytes, high one first, which is the order in which they stand in
    // the header above.
    EXPECT_EQ (midi::SysEx::midiIdHigh (0x12A5), 0x12);
    EXPECT_EQ (midi::SysEx::midiIdLow (0x12A5), 0xA5);
}

//==============================================================================
struct ClassifyCase
{
    const char* name;
    Bytes message;
    Kind expected;
};

// Named in test listings by its name, not by a dump of its bytes.
void PrintTo (const ClassifyCase& c, std::ostream* os)
{
    *os << c.name;
}

class SysExClassify : public ::testing::TestWithParam<ClassifyCase>
{
};

TEST_P (SysExClassify, SortsTheMessage)
{
    const auto& c = GetParam();
    EXPECT_EQ (midi::SysEx::classify (c.message.data(), static_cast<int> (c.message.size()), pedalId), c.expected);

    // The MidiMessage overload has to agree with the raw byte overload on every row, including the
    // messages that lack F7.
    const juce::MidiMessage asMidi (c.message.data(), static_cast<int> (c.message.size()));
    EXPECT_EQ (midi::SysEx::classify (asMidi, pedalId), c.expected);
}

const ClassifyCase classifyCases[] = {
    { "Identified", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x01, 0xF7 }, Kind::identified },
    { "IdentifiedWithPayload", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x01, 0x11, 0x22, 0xF7 }, Kind::identified },
    { "EraseDone", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x53, 0xF7 }, Kind::notice },
    { "PackageAckWithPayload", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x54, 0x07, 0xF7 }, Kind::notice },
    { "DataReply", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x00, 0x2A, 0x01, 0x00, 0x00, 0xF7 }, Kind::dataReply },
    { "DataReplyWithoutPayload", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0xF7 }, Kind::shortReply },
    { "DataReplyOneByteShortOfARevision", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x00, 0x2A, 0x01, 0x00, 0xF7 }, Kind::shortReply },
    { "EchoedIdentifyRequest", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x00, 0xF7 }, Kind::echo },
    { "EchoedRevisionRequest", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x03, 0xF7 }, Kind::echo },
    { "EchoedRevisionRequestWithPayload", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x03, 0x00, 0x2A, 0x01, 0x00, 0x00, 0xF7 }, Kind::echo },
    { "OtherManufacturer", { 0xF0, 0x00, 0x21, 0x09, 0x00, 0x3B, 0x04, 0x01, 0xF7 }, Kind::headerMismatch },
    { "OtherManufacturerIdentify", { 0xF0, 0x7D, 0x6B, 0x2E, 0x00, 0x3B, 0x01, 0xF7 }, Kind::headerMismatch },
    { "OtherIdHighIdentify", { 0xF0, 0x00, 0x6B, 0x2E, 0x01, 0x3B, 0x01, 0xF7 }, Kind::headerMismatch },
    { "OtherIdLowIdentify", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3C, 0x01, 0xF7 }, Kind::headerMismatch },
    { "OtherIdEraseDone", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3C, 0x53, 0xF7 }, Kind::headerMismatch },
    { "OtherIdPackageAck", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3C, 0x54, 0xF7 }, Kind::headerMismatch },
    { "OtherIdDataReply", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3C, 0x04, 0x00, 0x2A, 0xF7 }, Kind::headerMismatch },
    { "NoteOn", { 0x90, 0x3C, 0x64 }, Kind::notSysEx },
    { "ControlChange", { 0xB0, 0x07, 0x7F }, Kind::notSysEx },
    { "ProgramChange", { 0xC0, 0x01 }, Kind::notSysEx },
    { "HeaderWithoutCommand", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0xF7 }, Kind::tooShort },
    { "ManufacturerOnly", { 0xF0, 0x00, 0x6B, 0x2E, 0xF7 }, Kind::tooShort },
    { "EmptySysEx", { 0xF0, 0xF7 }, Kind::tooShort },
    { "ShortForeignSysEx", { 0xF0, 0x7E, 0xF7 }, Kind::headerMismatch },
    // Cut short on the way: what stands in F7's place is a payload byte.
    { "DataReplyWithoutF7", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x00, 0x2A }, Kind::tooShort },
    { "IdentifiedWithoutF7", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x01, 0x11 }, Kind::tooShort },
    { "NoticeWithoutF7", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x54, 0x07 }, Kind::tooShort },
    { "ForeignWithoutF7", { 0xF0, 0x00, 0x21, 0x09, 0x00, 0x3B, 0x04, 0x01 }, Kind::headerMismatch },
};

INSTANTIATE_TEST_SUITE_P (SysExCases, SysExClassify, ::testing::ValuesIn (classifyCases), [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (SysExClassifyEdge, NullOrEmptyInputIsNotSysEx)
{
    EXPECT_EQ (midi::SysEx::classify (nullptr, 0, pedalId), Kind::notSysEx);
    const juce::uint8 f0 = 0xF0;
    // The length wins over the pointer: the byte is a valid F0, but with length 0 it must not be
    // looked at.
    EXPECT_EQ (midi::SysEx::classify (&f0, 0, pedalId), Kind::notSysEx);
}

TEST (SysExClassifyEdge, HeaderFollowsTheLinksMidiId)
{
    const Bytes reply { 0xF0, 0x00, 0x6B, 0x2E, 0x12, 0xA5, 0x01, 0xF7 };
    EXPECT_EQ (midi::SysEx::classify (reply.data(), static_cast<int> (reply.size()), 0x12A5), Kind::identified);
    // The same bytes with the id's halves swapped must fail, which shows that the high byte is
    // expected first.
    EXPECT_EQ (midi::SysEx::classify (reply.data(), static_cast<int> (reply.size()), 0xA512), Kind::headerMismatch);
}

//==============================================================================
struct DecodeCase
{
    const char* name;
    Bytes packed;
    Bytes decoded;
};

// Named in test listings by its name, not by a dump of its bytes.
void PrintTo (const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SysExDecode : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P (SysExDecode, Unpacks)
{
    const auto& c = GetParam();
    EXPECT_EQ (toBytes (midi::SysEx::decode7in8 (toArray (c.packed))), c.decoded);
}

// Each group is one byte of high bits followed by up to seven data bytes, and bit 6 belongs to the
// first of them. In 0x41 bits 6 and 0 are set, so the first byte turns from 01 into 81 and the
// seventh from 07 into 87. A short last group still counts from bit 6: 0x60 marks the first two of
// its three bytes. A high-bit byte with nothing behind it yields no output, so nine bytes give
// seven, like eight.
const DecodeCase decodeCases[] = {
    { "Empty", {}, {} },
    { "LoneHighBitByte", { 0x7F }, {} },
    { "DocumentedExample", { 0x41, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07 }, { 0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x87 } },
    { "EightGiveSeven", { 0x00, 1, 2, 3, 4, 5, 6, 7 }, { 1, 2, 3, 4, 5, 6, 7 } },
    { "NineGiveSeven", { 0x7F, 1, 2, 3, 4, 5, 6, 7, 0x7F }, { 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87 } },
    { "TenGiveEight", { 0x00, 1, 2, 3, 4, 5, 6, 7, 0x40, 0x08 }, { 1, 2, 3, 4, 5, 6, 7, 0x88 } },
    { "ShortLastGroupUsesLeadingBits", { 0x60, 0x01, 0x02, 0x03 }, { 0x81, 0x82, 0x03 } },
    { "Revision298", { 0x00, 0x2A, 0x01, 0x00, 0x00 }, { 0x2A, 0x01, 0x00, 0x00 } },
    { "MinusOne", { 0x78, 0x7F, 0x7F, 0x7F, 0x7F }, { 0xFF, 0xFF, 0xFF, 0xFF } },
};

INSTANTIATE_TEST_SUITE_P (SysExCases, SysExDecode, ::testing::ValuesIn (decodeCases), [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (SysExDecodeEdge, NullPointerGivesNothing)
{
    EXPECT_TRUE (midi::SysEx::decode7in8 (nullptr, 5).isEmpty());
}

TEST (SysExDecodeEdge, EveryLengthGivesNMinusCeilNOver8)
{
    Bytes packed;
    for (int n = 0; n <= 40; ++n)
    {
        // One byte is lost per started group of eight, and adding 7 rounds the division up. For n
        // = 9 that is 9 - 16 / 8 = 7, for n = 10 it is 10 - 17 / 8 = 8. The byte is appended after
        // the check, so packed holds exactly n bytes here.
        EXPECT_EQ (midi::SysEx::decode7in8 (toArray (packed)).size(), n - (n + 7) / 8) << n << " packed bytes";
        packed.push_back (static_cast<juce::uint8> (n & 0x7F));
    }
}

//==============================================================================
struct RevisionCase
{
    const char* name;
    Bytes reply; // as sendAndReceive hands it back: data bytes without F0 and F7
    bool hasRevision;
    // Not compared when hasRevision is false.
    const char* text;
};

// Named in test listings by its name, not by a dump of its bytes.
void PrintTo (const RevisionCase& c, std::ostream* os)
{
    *os << c.name;
}

class SysExRevision : public ::testing::TestWithParam<RevisionCase>
{
};

TEST_P (SysExRevision, DecodesTheFirstFourBytes)
{
    const auto& c = GetParam();
    const auto text = midi::SysEx::decodeRevisionText (toArray (c.reply));
    // Has to be an ASSERT: it ends the test on a mismatch, so the dereference below is reached
    // only when there is a value.
    ASSERT_EQ (text.has_value(), c.hasRevision);

    if (c.hasRevision)
    {
        EXPECT_EQ (*text, juce::String (c.text));
    }
}

// Decoding skips the six header and command bytes, unpacks the rest and reads the first four bytes
// as a signed number, lowest byte first. 2A 01 00 00 is 0x12A, or 298. In the most negative row,
// 0x08 sets the high bit of the fourth byte, giving 00 00 00 80, or 0x80000000. Four packed bytes
// unpack to just three, so that row has no revision. The command byte is not checked here, since
// telling replies apart is the work of classify.
const RevisionCase revisionCases[] = {
    { "Text298", { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x00, 0x2A, 0x01, 0x00, 0x00 }, true, "298" },
    { "MinusOne", { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x78, 0x7F, 0x7F, 0x7F, 0x7F }, true, "-1" },
    { "ShippedRevision", { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x00, 0x01, 0x30, 0x02, 0x10 }, true, "268578817" },
    { "MostNegative", { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00 }, true, "-2147483648" },
    { "BytesAfterTheFourthIgnored", { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x00, 0x2A, 0x01, 0x00, 0x00, 0x55, 0x66, 0x77 }, true, "298" },
    { "SecondReplyAppendedIsIgnored",
      { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x00, 0x09, 0x00, 0x00, 0x00 },
      true,
      "5" },
    { "CommandByteNotExamined", { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x7E, 0x00, 0x2A, 0x01, 0x00, 0x00 }, true, "298" },
    { "Empty", {}, false, "" },
    { "FiveBytes", { 0x00, 0x6B, 0x2E, 0x00, 0x3B }, false, "" },
    { "HeaderAndCommandOnly", { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04 }, false, "" },
    { "PayloadDecodesToThree", { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x00, 0x2A, 0x01, 0x00 }, false, "" },
    { "PayloadWithLoneHighBitByte", { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x7F }, false, "" },
};

INSTANTIATE_TEST_SUITE_P (SysExCases, SysExRevision, ::testing::ValuesIn (revisionCases), [] (const auto& info)
                          { return std::string (info.param.name); });

TEST (SysExRevisionNumber, MatchesTheText)
{
    // The payload unpacks to 01 30 02 10, which read from the lowest byte up is 0x10023001, the
    // 268578817 of the table above.
    const auto reply = toArray ({ 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x00, 0x01, 0x30, 0x02, 0x10 });
    const auto number = midi::SysEx::decodeRevision (reply);
    ASSERT_TRUE (number.has_value());
    EXPECT_EQ (*number, 0x10023001);
}
} // namespace
