/*
 * Feeds raw MIDI bytes to the stream parser and compares the messages it cuts out of them. A table
 * runs each input through feedInPieces() in three piece sizes, because the parser keeps an
 * unfinished message between feed() calls and the result must not depend on where the reads fall.
 * Separate tests probe the size limit from both sides. A SysEx that gets cut short or grows too
 * long is dropped and counted, and parsing goes on with what follows.
 */
#include "pedal/MidiByteStream.h"

#include <gtest/gtest.h>

namespace
{
using pedal::MidiByteStream;
using Bytes = MidiByteStream::Bytes;
using Messages = std::vector<Bytes>;

// The last piece may be shorter. pieceSize must not be 0, or the loop would never move on.
Messages feedInPieces (MidiByteStream& stream, const Bytes& bytes, size_t pieceSize)
{
    Messages out;

    for (size_t at = 0; at < bytes.size(); at += pieceSize)
    {
        const auto n = std::min (pieceSize, bytes.size() - at);
        for (auto& m : stream.feed (bytes.data() + at, n))
            out.push_back (std::move (m));
    }

    return out;
}

// Gives 8 + payloadSize bytes, so 592 makes 600. The mask keeps payload bytes below 0x80; a higher
// one would be a status byte and break the message.
Bytes sysEx (std::uint8_t command, size_t payloadSize)
{
    Bytes m { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, command };

    for (size_t i = 0; i < payloadSize; ++i)
        m.push_back (static_cast<std::uint8_t> (i & 0x7F));

    m.push_back (0xF7);
    return m;
}

Bytes join (const Messages& messages)
{
    Bytes all;

    for (const auto& m : messages)
        all.insert (all.end(), m.begin(), m.end());

    return all;
}

struct StreamCase
{
    const char* name;
    Bytes input;
    Messages expected;
    int broken = 0;
};

class MidiByteStreamCases : public testing::TestWithParam<StreamCase>
{
};

// Every case also goes in one byte at a time and in pieces of 7, as reads of a
// raw MIDI device come in whatever sizes the driver hands over.
TEST_P (MidiByteStreamCases, CutsTheStreamIntoMessagesWhateverTheReadSizes)
{
    // One more than the input length feeds it in a single call and is above 0 even for an empty
    // input.
    for (const size_t pieceSize : { GetParam().input.size() + 1, size_t { 1 }, size_t { 7 } })
    {
        MidiByteStream stream;
        EXPECT_EQ (feedInPieces (stream, GetParam().input, pieceSize), GetParam().expected) << "pieces of " << pieceSize;
        EXPECT_EQ (stream.getBrokenSysExCount(), GetParam().broken) << "pieces of " << pieceSize;
    }
}

// Running status lets 0x3E 0x00 reuse the 0x90 before it, giving a second note message; after a
// SysEx the same two bytes are skipped. Real-time bytes such as 0xF8 come out before the SysEx
// around them, which is complete only at its F7. Stray data and a lone F7 don't count as broken.
INSTANTIATE_TEST_SUITE_P (
    Bytes,
    MidiByteStreamCases,
    testing::Values (
        StreamCase { "oneSysEx", sysEx (0x00, 0), { sysEx (0x00, 0) } },
        StreamCase { "sysExBackToBack", join ({ sysEx (0x10, 2), sysEx (0x11, 592), sysEx (0x12, 9) }), { sysEx (0x10, 2), sysEx (0x11, 592), sysEx (0x12, 9) } },
        StreamCase { "realTimeInsideSysExComesOutOnItsOwn",
                     Bytes { 0xF0, 0x00, 0x6B, 0xF8, 0x2E, 0x00, 0x3B, 0xFE, 0x00, 0xF7 },
                     { Bytes { 0xF8 }, Bytes { 0xFE }, Bytes { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x00, 0xF7 } } },
        StreamCase { "sysExCutShortByAnotherIsDroppedAndTheNewOneKept",
                     Bytes { 0xF0, 0x00, 0x6B, 0x2E, 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x00, 0xF7 },
                     { Bytes { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x00, 0xF7 } },
                     1 },
        StreamCase { "sysExCutShortByANote", Bytes { 0xF0, 0x01, 0x02, 0x90, 0x3C, 0x64 }, { Bytes { 0x90, 0x3C, 0x64 } }, 1 },
        StreamCase { "notesWithRunningStatusAndProgramChange",
                     Bytes { 0x90, 0x3C, 0x64, 0x3E, 0x00, 0xC1, 0x05, 0x06 },
                     { Bytes { 0x90, 0x3C, 0x64 }, Bytes { 0x90, 0x3E, 0x00 }, Bytes { 0xC1, 0x05 }, Bytes { 0xC1, 0x06 } } },
        StreamCase { "sysExEndsRunningStatus", join ({ Bytes { 0x90, 0x3C, 0x64 }, sysEx (0x00, 0), Bytes { 0x3E, 0x00 } }), { Bytes { 0x90, 0x3C, 0x64 }, sysEx (0x00, 0) } },
        StreamCase { "strayDataAndALoneEndAreSkipped", join ({ Bytes { 0x12, 0x34, 0xF7 }, sysEx (0x03, 0) }), { sysEx (0x03, 0) } },
        StreamCase { "systemCommonMessages", Bytes { 0xF2, 0x01, 0x02, 0xF6, 0xF3, 0x07 }, { Bytes { 0xF2, 0x01, 0x02 }, Bytes { 0xF6 }, Bytes { 0xF3, 0x07 } } }),
    [] (const testing::TestParamInfo<StreamCase>& info)
    { return std::string (info.param.name); });

TEST (MidiByteStream, AnUnfinishedSysExWaitsForItsEndAcrossReads)
{
    MidiByteStream stream;
    const auto message = sysEx (0x11, 592);

    EXPECT_TRUE (stream.feed (message.data(), 300).empty());
    const auto rest = stream.feed (message.data() + 300, message.size() - 300);
    ASSERT_EQ (rest.size(), 1u);
    EXPECT_EQ (rest[0], message);
}

TEST (MidiByteStream, ASysExWithoutEndIsDroppedOnceTooLongAndTheNextOneIsTaken)
{
    MidiByteStream stream;
    Bytes endless { 0xF0 };
    // The new size includes the F0, so the message is 100 bytes over the limit even before its F7.
    // That late F7 must neither yield a message nor raise the count again.
    endless.resize (MidiByteStream::maximumSysExSize + 100, 0x55);
    endless.push_back (0xF7);
    const auto next = sysEx (0x03, 0);
    endless.insert (endless.end(), next.begin(), next.end());

    const auto out = stream.feed (endless.data(), endless.size());
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0], next);
    EXPECT_EQ (stream.getBrokenSysExCount(), 1);
}

TEST (MidiByteStream, TheLongestSysExThatFitsIsKept)
{
    MidiByteStream stream;
    Bytes largest { 0xF0 };
    // F0 and the fill make the maximum less one, and F7 brings it exactly to the maximum, so the
    // limit includes both end bytes.
    largest.resize (MidiByteStream::maximumSysExSize - 1, 0x55);
    largest.push_back (0xF7);

    const auto out = stream.feed (largest.data(), largest.size());
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].size(), MidiByteStream::maximumSysExSize);
    EXPECT_EQ (stream.getBrokenSysExCount(), 0);
}
} // namespace
