#include "midi/SysEx.h"
#include "model/firmware/ImageFormat.h"
#include "pedal/SimulatedPedal.h"
#include "support/SimulatedMidi.h"

#include <functional>
#include <gtest/gtest.h>
#include <utility>

namespace
{
using pedal::PedalOptions;
using pedal::SimulatedPedal;
using testsupport::toArray;
using testsupport::toBytes;
using Bytes = std::vector<juce::uint8>;

constexpr juce::uint16 pedalId = 0x003B;
// The tests expect this value without setting it on the pedal, so it has to equal the revision
// that a SimulatedPedal reports under default options.
constexpr juce::int32 oldRevision = 0x10022F00;

/** The data bytes of the pedal's revision reply, as the link hands them back. */
Bytes revisionReplyBody (juce::int32 revision)
{
    // The split works on the unsigned value, so a negative revision gives its two's complement
    // bytes, lowest first. For 0x10022F00 they are 00 2F 02 10.
    const auto r = static_cast<juce::uint32> (revision);
    const std::uint8_t le[4] = { static_cast<std::uint8_t> (r), static_cast<std::uint8_t> (r >> 8), static_cast<std::uint8_t> (r >> 16), static_cast<std::uint8_t> (r >> 24) };
    Bytes body { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04 };
    // Packing puts one byte of high bits before up to seven data bytes, so four bytes become five.
    // None of 00 2F 02 10 has its high bit set, which gives 00 00 2F 02 10 and a body of 11 bytes.
    const auto packed = model::ImageFormat::pack7in8 (le, 4);
    body.insert (body.end(), packed.begin(), packed.end());
    return body;
}

// Put into a reply array before a request that should fail. A real reply body starts with 00, so
// AA BB afterwards means nothing was written.
const juce::Array<juce::uint8> untouched { 0xAA, 0xBB };

class MidiSendAndReceive : public ::testing::Test
    , protected testsupport::SimulatedMidi
{
protected:
    // The returned reference is valid until the next call, which replaces the pedal and opens the
    // same link again.
    SimulatedPedal& openWith (PedalOptions options)
    {
        pedal = std::make_unique<SimulatedPedal> (service, std::move (options));
        EXPECT_TRUE (link.openDevice (pedalId));
        // Drops the waits recorded while opening, so that getSleeps() holds just those of the
        // request under test.
        sleeper.clear();
        return *pedal;
    }

    bool askRevision (juce::Array<juce::uint8>& reply, int maxPolls = 20)
    {
        return link.sendAndReceive (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision), reply, maxPolls);
    }

    std::unique_ptr<SimulatedPedal> pedal;
};

//==============================================================================
struct PollCase
{
    const char* name;
    int replyDelayMs; // -1: no reply
    int maxPolls;
    bool succeeds;
    int sleeps;
};

// Named in test listings by its name, not by a dump of its bytes.
void PrintTo (const PollCase& c, std::ostream* os)
{
    *os << c.name;
}

class MidiSendAndReceivePolling : public MidiSendAndReceive
    , public ::testing::WithParamInterface<PollCase>
{
};

// The link looks for a reply first and sleeps afterwards, and does not look again after its last
// sleep. With n polls the last look is therefore at (n - 1) * 10 ms: 20 polls still catch a reply
// at 190 ms and miss one at 191 ms.
TEST_P (MidiSendAndReceivePolling, CountsOnlyRepliesSeenBeforeTheLastSleep)
{
    const auto& c = GetParam();
    PedalOptions options;
    // A delay of -1 becomes 0 here, since the next line is what silences the pedal: a single
    // request never reaches the thousandth.
    options.revisionDelayMs = juce::jmax (0, c.replyDelayMs);
    options.answerRevisionFromRequest = c.replyDelayMs < 0 ? 1000 : 1;
    openWith (options);

    auto reply = untouched;
    EXPECT_EQ (askRevision (reply, c.maxPolls), c.succeeds);

    EXPECT_EQ (sleeper.getSleeps(), std::vector<int> (static_cast<size_t> (c.sleeps), 10));
    EXPECT_EQ (toBytes (reply), c.succeeds ? revisionReplyBody (oldRevision) : toBytes (untouched));
}

// A reply due at 25 ms is missed at 0, 10 and 20 ms and found at 30 ms, after three sleeps. With
// zero or negative polls there is no look at all, so even an undelayed reply counts as a failure.
const PollCase pollCases[] = {
    { "ImmediateReplyNeedsNoSleep", 0, 20, true, 0 },
    { "ZeroPollsAlwaysFail", 0, 0, false, 0 },
    { "NegativePollsCountAsZero", 0, -5, false, 0 },
    { "SeenAfterTheOnlySleepIsTooLate", 10, 1, false, 1 },
    { "SeenAfterTheFirstOfTwoSleeps", 10, 2, true, 1 },
    { "AfterThreePolls", 25, 20, true, 3 },
    { "SeenAfterThe19thSleep", 190, 20, true, 19 },
    { "SeenAfterThe20thSleepIsTooLate", 191, 20, false, 20 },
    { "ArrivingWithTheLastSleepIsTooLate", 200, 20, false, 20 },
    { "NoReply", -1, 20, false, 20 },
};

// GoogleTest builds the test names from this string, so the names in the table have to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (MidiSendAndReceiveCases, MidiSendAndReceivePolling, ::testing::ValuesIn (pollCases), [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
TEST_F (MidiSendAndReceive, OnlyTheFirstOfTwoRepliesIsKept)
{
    PedalOptions twice;
    twice.revisionReplyCopies = 2;
    twice.revisionDelayMs = 0;
    openWith (twice);

    juce::Array<juce::uint8> reply;
    ASSERT_TRUE (askRevision (reply));

    EXPECT_EQ (toBytes (reply), revisionReplyBody (oldRevision));
    EXPECT_EQ (midi::SysEx::decodeRevisionText (reply), juce::String (oldRevision));
    EXPECT_EQ (link.getBufferedReplySize(), 0) << "the second copy is not kept for later";
}

//==============================================================================
/** The data bytes of a reply with the pedal's header and this many data
    bytes in all: header, command 0x04 and as many payload bytes as it takes. */
Bytes replyBytesOfSize (int dataBytes)
{
    Bytes data { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04 };
    // Fills up with 0x11 behind the six header and command bytes; a size of 40 gives 34 of them. A
    // size below six would cut into the header instead.
    data.resize (static_cast<size_t> (dataBytes), 0x11);
    return data;
}

juce::MidiMessage replyOfSize (int dataBytes)
{
    const auto data = replyBytesOfSize (dataBytes);
    return juce::MidiMessage::createSysExMessage (data.data(), static_cast<int> (data.size()));
}

juce::MidiMessage sysEx (const juce::Array<juce::uint8>& data)
{
    return juce::MidiMessage::createSysExMessage (data.getRawDataPointer(), data.size());
}

juce::MidiMessage revisionReply (juce::int32 revision)
{
    const auto body = revisionReplyBody (revision);
    return juce::MidiMessage::createSysExMessage (body.data(), static_cast<int> (body.size()));
}

/** The link's waits, with a hook that delivers incoming MIDI during the
    first one, the way a chattering pedal's messages land while a request
    waits. */
class DeliveringSleeper : public midi::Sleeper
{
public:
    explicit DeliveringSleeper (pedal::ClockSleeper& innerToUse)
        : inner (innerToUse) {}

    void sleep (int ms) override
    {
        // The hook is taken out before it runs, so it fires once and has to be set again for
        // another request. An empty std::function converts to false, and the sleep is then a plain
        // wait.
        if (auto hook = std::exchange (duringNextSleep, nullptr))
            hook();

        inner.sleep (ms);
    }

    std::function<void()> duringNextSleep;

private:
    pedal::ClockSleeper& inner;
};

struct FloodCase
{
    const char* name;
    std::function<std::vector<juce::MidiMessage>()> arriving;
    Bytes expectedReply;
};

void PrintTo (const FloodCase& c, std::ostream* os) { *os << c.name; }

class MidiReplyBuffer : public MidiSendAndReceive
    , public ::testing::WithParamInterface<FloodCase>
{
protected:
    MidiReplyBuffer()
    {
        // The pedal itself never answers: only what the test delivers counts.
        PedalOptions mute;
        mute.answerRevisionFromRequest = 1000;
        // This does not go through openWith, because that opens link, while these tests listen on
        // chattyLink.
        pedal = std::make_unique<SimulatedPedal> (service, mute);
        EXPECT_TRUE (chattyLink.openDevice (pedalId));
    }

    DeliveringSleeper delivering { sleeper };
    midi::Midi chattyLink { service, delivering };
};

TEST_P (MidiReplyBuffer, KeepsTheFirstReplyThatFitsAndNothingElse)
{
    // Highest fill seen after any delivered message; a look at the end alone would miss a buffer
    // that outgrew the cap and was emptied again. Capturing it by reference works because the hook
    // runs inside the sendAndReceive call below.
    int mostBuffered = 0;
    delivering.duringNextSleep = [this, &mostBuffered]
    {
        for (const auto& m : GetParam().arriving())
        {
            chattyLink.handleIncomingMidiMessage (nullptr, m);
            mostBuffered = juce::jmax (mostBuffered, chattyLink.getBufferedReplySize());
        }
    };

    juce::Array<juce::uint8> reply;
    ASSERT_TRUE (chattyLink.sendAndReceive (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision), reply, 20));

    EXPECT_EQ (toBytes (reply), GetParam().expectedReply);
    EXPECT_LE (mostBuffered, midi::Midi::maxReplyBytes);
    EXPECT_EQ (chattyLink.getBufferedReplySize(), 0) << "nothing is held once the request is answered";
}

INSTANTIATE_TEST_SUITE_P (
    MidiReplyBufferCases,
    MidiReplyBuffer,
    ::testing::Values (
        FloodCase { "ReplyAtTheCapIsKept",
                    []
                    { return std::vector<juce::MidiMessage> { replyOfSize (midi::Midi::maxReplyBytes) }; },
                    replyBytesOfSize (midi::Midi::maxReplyBytes) },
        FloodCase { "ReplyOverTheCapIsDroppedWhole",
                    []
                    { return std::vector<juce::MidiMessage> { replyOfSize (midi::Midi::maxReplyBytes + 1), revisionReply (5) }; },
                    revisionReplyBody (5) },
        FloodCase { "HugeReplyIsDroppedWhole",
                    []
                    { return std::vector<juce::MidiMessage> { replyOfSize (100000), revisionReply (5) }; },
                    revisionReplyBody (5) },
        FloodCase { "EchoesOfTheRequestsAreSkipped",
                    []
                    {
                        return std::vector<juce::MidiMessage> { sysEx (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision)),
                                                                sysEx (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdIdentify)),
                                                                revisionReply (5) };
                    },
                    revisionReplyBody (5) },
        FloodCase { "RepliesTooShortForARevisionAreSkipped",
                    []
                    {
                        return std::vector<juce::MidiMessage> { replyOfSize (midi::SysEx::bodySize),
                                                                replyOfSize (midi::SysEx::bodySize + midi::SysEx::revisionPayloadSize - 1),
                                                                revisionReply (5) };
                    },
                    revisionReplyBody (5) },
        FloodCase { "FloodAfterTheFirstReplyChangesNothing",
                    []
                    {
                        std::vector<juce::MidiMessage> flood { revisionReply (5) };
                        for (int i = 0; i < 2000; ++i)
                            flood.push_back (i % 2 == 0 ? revisionReply (6) : replyOfSize (40));
                        return flood;
                    },
                    revisionReplyBody (5) }),
    [] (const auto& info)
    { return std::string (info.param.name); });

TEST_F (MidiReplyBuffer, RepliesWhileNoRequestWaitsAreDropped)
{
    // A pedal that chatters between requests: nothing of it is kept, and the
    // next request is answered by its own reply, not by the chatter.
    for (int i = 0; i < 5000; ++i)
        chattyLink.handleIncomingMidiMessage (nullptr, i % 2 == 0 ? revisionReply (6) : replyOfSize (midi::Midi::maxReplyBytes));

    EXPECT_EQ (chattyLink.getBufferedReplySize(), 0);

    juce::Array<juce::uint8> reply;
    delivering.duringNextSleep = [this]
    { chattyLink.handleIncomingMidiMessage (nullptr, revisionReply (oldRevision)); };
    ASSERT_TRUE (chattyLink.sendAndReceive (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision), reply, 20));
    EXPECT_EQ (toBytes (reply), revisionReplyBody (oldRevision));

    // Nor is anything kept after a request that got no answer.
    EXPECT_FALSE (chattyLink.sendAndReceive (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision), reply, 3));
    chattyLink.handleIncomingMidiMessage (nullptr, revisionReply (7));
    EXPECT_EQ (chattyLink.getBufferedReplySize(), 0);
}

TEST_F (MidiSendAndReceive, NoticesAndForeignTrafficAreNotReplies)
{
    PedalOptions noisy;
    noisy.noticeFlood = 8;
    noisy.foreignTraffic = true;
    noisy.revisionDelayMs = 5;
    openWith (noisy);

    juce::Array<juce::uint8> reply;
    ASSERT_TRUE (askRevision (reply));
    EXPECT_EQ (toBytes (reply), revisionReplyBody (oldRevision));

    // The same noise with the real answer taken away. Had a notice or a foreign message been
    // accepted as a reply, this request would succeed.
    PedalOptions noiseOnly = noisy;
    noiseOnly.answerRevisionFromRequest = 1000;
    openWith (noiseOnly);
    EXPECT_FALSE (askRevision (reply));
}

TEST_F (MidiSendAndReceive, ClosedPortsFailAtOnceAndLeaveTheReplyAlone)
{
    auto& p = openWith ({});
    link.closeDevice();
    const auto receivedBefore = p.getReport().received.size();

    auto reply = untouched;
    EXPECT_FALSE (askRevision (reply));

    EXPECT_EQ (toBytes (reply), toBytes (untouched));
    EXPECT_TRUE (sleeper.getSleeps().empty());
    EXPECT_EQ (p.getReport().received.size(), receivedBefore);
}

TEST_F (MidiSendAndReceive, NeverOpenedFailsAtOnce)
{
    auto reply = untouched;
    EXPECT_FALSE (askRevision (reply));
    EXPECT_FALSE (link.sendSysEx ({ 0x01 }));
    EXPECT_EQ (toBytes (reply), toBytes (untouched));
    EXPECT_TRUE (sleeper.getSleeps().empty());
}

TEST_F (MidiSendAndReceive, LateReplyToOneRequestAnswersTheNext)
{
    PedalOptions late;
    // Longer than the 200 ms that one request waits with its 20 polls of 10 ms.
    late.revisionDelayMs = 250;
    auto& p = openWith (late);

    juce::Array<juce::uint8> reply;
    EXPECT_FALSE (askRevision (reply));
    sleeper.clear();

    // The first reply lands 50 ms into the second request's polling.
    EXPECT_TRUE (askRevision (reply));
    // The reply is due at 250 ms and 200 have passed, so the looks at 0 to 40 ms of the second
    // wait miss it and the one at 50 ms finds it. Clearing the sleeper emptied its record but did
    // not set the time back.
    EXPECT_EQ (sleeper.getSleeps().size(), 5u);
    EXPECT_EQ (toBytes (reply), revisionReplyBody (oldRevision));
    // The pedal did get both requests. The answer to the first is taken for the second, as a reply
    // carries nothing that ties it to its request.
    EXPECT_EQ (p.getReport().revisionRequests, 2);
}

TEST_F (MidiSendAndReceive, RevisionAnsweredOnlyFromTheThirdRequest)
{
    PedalOptions reluctant;
    reluctant.answerRevisionFromRequest = 3;
    openWith (reluctant);

    juce::Array<juce::uint8> reply;
    EXPECT_FALSE (askRevision (reply));
    EXPECT_FALSE (askRevision (reply));
    EXPECT_TRUE (askRevision (reply));
    EXPECT_EQ (midi::SysEx::decodeRevision (reply), oldRevision);
}

TEST_F (MidiSendAndReceive, ReplyTooShortForARevisionIsNoReply)
{
    PedalOptions shortReply;
    shortReply.shortRevisionReply = true;
    openWith (shortReply);

    auto reply = untouched;
    EXPECT_FALSE (askRevision (reply));
    EXPECT_EQ (toBytes (reply), toBytes (untouched));
    EXPECT_EQ (sleeper.getSleeps().size(), 20u) << "the wait goes on to its last poll";
}

TEST_F (MidiSendAndReceive, BufferIsEmptiedForEveryRequest)
{
    PedalOptions options;
    options.revisionDelayMs = 0;
    openWith (options);

    juce::Array<juce::uint8> reply;
    ASSERT_TRUE (askRevision (reply));
    // The array still holds the first reply here. Were the new one appended to it, or the first
    // left in the link's buffer, there would be 22 bytes and not 11.
    ASSERT_TRUE (askRevision (reply));
    EXPECT_EQ (toBytes (reply), revisionReplyBody (oldRevision));
}

//==============================================================================
struct SendCase
{
    const char* name;
    Bytes given;
    Bytes onTheWire;
};

// Named in test listings by its name, not by a dump of its bytes.
void PrintTo (const SendCase& c, std::ostream* os)
{
    *os << c.name;
}

class MidiSendSysEx : public MidiSendAndReceive
    , public ::testing::WithParamInterface<SendCase>
{
};

TEST_P (MidiSendSysEx, PutsTheseBytesOnTheWire)
{
    const auto& c = GetParam();
    auto& p = openWith ({});

    ASSERT_TRUE (link.sendSysEx (toArray (c.given)));

    const auto received = p.getReport().received;
    ASSERT_EQ (received.size(), 2u); // the identify request, then this
    EXPECT_EQ (received.back().bytes, c.onTheWire);
}

// The first byte decides. A body that does not start with F0 gets F0 in front and F7 behind, so
// six bytes become eight and an empty body becomes F0 F7. Anything that starts with F0 goes out as
// given, even without F7 at its end.
const SendCase sendCases[] = {
    { "EmptyBodyIsF0F7", {}, { 0xF0, 0xF7 } },
    { "BodyIsWrapped", { 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x03 }, { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x03, 0xF7 } },
    { "CompleteMessageUnchanged", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x03, 0xF7 }, { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x03, 0xF7 } },
    { "PackageUnchanged", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x10, 0x01, 0xF7 }, { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x10, 0x01, 0xF7 } },
    { "F0StartedWithoutF7Unchanged", { 0xF0, 0x01, 0x02 }, { 0xF0, 0x01, 0x02 } },
};

INSTANTIATE_TEST_SUITE_P (MidiSendSysExCases, MidiSendSysEx, ::testing::ValuesIn (sendCases), [] (const auto& info)
                          { return std::string (info.param.name); });

TEST_F (MidiSendAndReceive, WholeDataPackageTravelsByteForByte)
{
    auto& p = openWith ({});
    const auto firmware = model::ImageFormat::makeFirmwareBinary (1);
    const auto package = model::ImageFormat::makeDataMessage (1, firmware.data());

    ASSERT_TRUE (link.sendSysEx (toArray (package)));
    EXPECT_EQ (p.getReport().received.back().bytes, package);
}

} // namespace
