#include "midi/SysEx.h"
#include "pedal/SimulatedPedal.h"
#include "support/SimulatedMidi.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace
{
using testsupport::toBytes;
using Bytes = std::vector<juce::uint8>;

// Appears in the frames below as two bytes, high byte first: 0x00, 0x3B at positions 4 and 5.
constexpr juce::uint16 pedalId = 0x003B;

/** A device that answers identify requests with a given message and every
    other request with a given list of messages. */
class ScriptedDevice
{
public:
    // The two answers are captured by copy, so the handler does not depend on the constructor's
    // arguments living on. The service is only referenced and must outlive this object.
    ScriptedDevice (pedal::VirtualMidiService& s, Bytes identifyAnswer, std::vector<Bytes> answers)
        : service (s)
    {
        // The handler captures this and reads id when it runs, not when it is created. That
        // matters because id gets its value only once addDevice has returned.
        id = service.addDevice ("Scripted", [this, identifyAnswer, answers] (const juce::MidiMessage& m)
                                {
                                    // In F0 00 6B 2E 00 3B 00 F7 the command is at index 6, after
                                    // the start byte, three manufacturer bytes and two id bytes.
                                    // The size is tested first so that a shorter message is not
                                    // read past its end.
                                    if (m.getRawDataSize() > 6 && m.getRawData()[6] == midi::SysEx::CmdIdentify)
                                    {
                                        // An empty answer stands for a device that receives the
                                        // request and stays silent.
                                        if (! identifyAnswer.empty())
                                            service.sendFromDevice (id, identifyAnswer);
                                        // Keeps the scripted answers out of the search, so they
                                        // are sent only for requests made after the link is open.
                                        return;
                                    }

                                    for (const auto& a : answers)
                                        service.sendFromDevice (id, a); });
    }

    // The handler holds a pointer to this object, so the device has to leave the service before
    // the object is gone.
    ~ScriptedDevice() { service.removeDevice (id); }

private:
    pedal::VirtualMidiService& service;
    pedal::VirtualMidiService::DeviceId id = 0;
};

// A complete identify reply for pedalId: the command byte is 0x01 and there is no payload.
const Bytes identified { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x01, 0xF7 };

//==============================================================================
struct IncomingCase
{
    const char* name;
    std::vector<Bytes> answers;
    bool replied;
    // The expected message without its F0 and F7. Not looked at when replied is false.
    Bytes reply;
};

// Named in test listings by its name, not by a dump of its bytes.
void PrintTo (const IncomingCase& c, std::ostream* os)
{
    *os << c.name;
}

class MidiIncoming : public ::testing::TestWithParam<IncomingCase>
    , protected testsupport::SimulatedMidi
{
};

// Opens the link with a proper identify reply, then sends one request and compares what reaches
// the caller with the table.
TEST_P (MidiIncoming, OnlyDataRepliesWithTheRightHeaderReachTheBuffer)
{
    const auto& c = GetParam();
    ScriptedDevice device (service, identified, c.answers);
    ASSERT_TRUE (link.openDevice (pedalId));

    // The marker byte shows two things: a failed call must leave the caller's array as it was, and
    // a successful one must replace its contents instead of appending to them.
    juce::Array<juce::uint8> reply { 0x55 };
    EXPECT_EQ (link.sendAndReceive (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision), reply, 3), c.replied);
    EXPECT_EQ (toBytes (reply), c.replied ? c.reply : Bytes { 0x55 });
}

/** The pedal's header, a command and a payload: the data bytes of a reply as
    the link hands them back, and, in F0 ... F7, the message on the wire. */
Bytes body (juce::uint8 command, const Bytes& payload)
{
    Bytes b { 0x00, 0x6B, 0x2E, 0x00, 0x3B, command };
    b.insert (b.end(), payload.begin(), payload.end());
    return b;
}

Bytes message (juce::uint8 command, const Bytes& payload)
{
    auto m = body (command, payload);
    m.insert (m.begin(), 0xF0);
    m.push_back (0xF7);
    return m;
}

// Four bytes packed 7 in 8: the least that carries a revision.
const Bytes revision { 0x00, 0x2A, 0x01, 0x00, 0x00 };
const Bytes otherRevision { 0x00, 0x2B, 0x01, 0x00, 0x00 };

const IncomingCase incomingCases[] = {
    { "DataReply", { message (0x04, revision) }, true, body (0x04, revision) },
    { "AnyReplyCommandIsAReply", { message (0x05, revision) }, true, body (0x05, revision) },
    { "OnlyTheFirstOfTwoReplies", { message (0x04, revision), message (0x05, otherRevision) }, true, body (0x04, revision) },
    // An interface that sends back what it is sent: the echo comes first.
    { "EchoOfTheRequestIsSkipped", { message (0x03, {}), message (0x04, revision) }, true, body (0x04, revision) },
    { "EchoWithAPayloadIsSkipped", { message (0x03, revision) }, false, {} },
    { "EchoOfAnIdentifyIsSkipped", { message (0x00, {}), message (0x04, revision) }, true, body (0x04, revision) },
    { "ReplyTooShortForARevisionIsSkipped", { message (0x04, { 0x00, 0x2A, 0x01, 0x00 }), message (0x04, revision) }, true, body (0x04, revision) },
    { "ReplyWithoutPayload", { message (0x04, {}) }, false, {} },
    { "IdentifyReplyIsNoDataReply", { identified }, false, {} },
    { "EraseDoneDropped", { message (0x53, {}) }, false, {} },
    { "PackageAckDropped", { message (0x54, { 0x00, 0x01, 0x00, 0x00, 0x00 }) }, false, {} },
    { "OtherManufacturer", { { 0xF0, 0x00, 0x21, 0x09, 0x00, 0x3B, 0x04, 0x00, 0x2A, 0x01, 0x00, 0x00, 0xF7 } }, false, {} },
    { "OtherMidiId", { { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3C, 0x04, 0x00, 0x2A, 0x01, 0x00, 0x00, 0xF7 } }, false, {} },
    { "NoteOn", { { 0x90, 0x3C, 0x64 } }, false, {} },
    { "HeaderOnly", { { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0xF7 } }, false, {} },
    { "ReplyCutShort", { { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0x00, 0x2A, 0x01, 0x00, 0x00 } }, false, {} },
    { "NoiseAroundAReply",
      { message (0x53, {}), { 0xB0, 0x07, 0x7F }, message (0x04, revision), { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3C, 0x04, 0x00, 0x2B, 0x01, 0x00, 0x00, 0xF7 } },
      true,
      body (0x04, revision) },
};

// The names become part of the test names, so they must be unique and made of letters and digits
// without spaces.
INSTANTIATE_TEST_SUITE_P (MidiIncomingCases, MidiIncoming, ::testing::ValuesIn (incomingCases), [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
struct IdentifyCase
{
    const char* name;
    // Left empty for a device that does not answer at all.
    Bytes answer;
    bool found;
};

// Named in test listings by its name, not by a dump of its bytes.
void PrintTo (const IdentifyCase& c, std::ostream* os)
{
    *os << c.name;
}

class MidiIncomingIdentify : public ::testing::TestWithParam<IdentifyCase>
    , protected testsupport::SimulatedMidi
{
};

// No other answers are scripted, so the result of openDevice depends on the identify answer alone.
TEST_P (MidiIncomingIdentify, OnlyAnIdentifyReplyWithTheRightHeaderFindsThePedal)
{
    const auto& c = GetParam();
    ScriptedDevice device (service, c.answer, {});
    EXPECT_EQ (link.openDevice (pedalId), c.found);
}

// The rejected headers are off by one in a single byte, 0x3A for 0x3B or 0x2F for 0x2E, so a
// comparison that skips that byte would be caught. WithPayload shows that bytes after the command
// do not spoil a match.
const IdentifyCase identifyCases[] = {
    { "Plain", identified, true },
    { "WithPayload", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x01, 0x12, 0x34, 0xF7 }, true },
    { "OtherMidiId", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3A, 0x01, 0xF7 }, false },
    { "OtherManufacturer", { 0xF0, 0x00, 0x6B, 0x2F, 0x00, 0x3B, 0x01, 0xF7 }, false },
    { "DataReplyInstead", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x04, 0xF7 }, false },
    { "NoticeInstead", { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x54, 0xF7 }, false },
    { "NoAnswer", {}, false },
};

INSTANTIATE_TEST_SUITE_P (MidiIncomingCases, MidiIncomingIdentify, ::testing::ValuesIn (identifyCases), [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
/** Sleeps on the inner sleeper until told to only yield, so a test can open
    the link in simulated time and then poll flat out. */
class YieldingSleeper : public midi::Sleeper
{
public:
    explicit YieldingSleeper (midi::Sleeper& s)
        : inner (s) {}

    // While yieldOnly is set the inner sleeper is not called, so a polling loop spins without
    // waiting on the clock.
    void sleep (int ms) override
    {
        if (yieldOnly)
            std::this_thread::yield();
        else
            inner.sleep (ms);
    }

    std::atomic<bool> yieldOnly { false };

private:
    midi::Sleeper& inner;
};

TEST (MidiIncomingConcurrency, RepliesArrivingWhileTheWaiterCopiesAreNeverTorn)
{
    // Replies are pushed straight into the input callback from another
    // thread while this one keeps asking and copying: every reply handed
    // back must consist of whole replies.
    pedal::SimClock clock (pedal::SimClock::Mode::simulated);
    // The order of these locals matters: they are destroyed in reverse, so the link goes before
    // the pedal, the sleepers, the service and the clock that it was built on.
    pedal::VirtualMidiService service (clock);
    pedal::ClockSleeper clockSleeper (clock);
    YieldingSleeper sleeper (clockSleeper);
    pedal::PedalOptions options;
    // The pedal must answer without a delay, because the link stops sleeping on the simulated
    // clock once yieldOnly is set.
    options.revisionDelayMs = 0;
    pedal::SimulatedPedal pedal (service, options);
    midi::Midi link (service, sleeper);
    ASSERT_TRUE (link.openDevice (pedalId));
    // Set only after opening, since the search needs real sleeps on the simulated clock.
    sleeper.yieldOnly = true;

    const Bytes injected { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x7E, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7 };
    // The form in which sendAndReceive hands a message back: 13 bytes less the F0 and F7 leaves
    // 11.
    const Bytes injectedBody (injected.begin() + 1, injected.end() - 1);
    // Fetches the pedal's own reply once, before the injector starts, so that it cannot be mixed
    // up with an injected one.
    const auto pedalBody = [&]
    {
        juce::Array<juce::uint8> r;
        link.sendAndReceive (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision), r, 1000000);
        return toBytes (r);
    }();
    // The check below cuts replies into pieces of one fixed size, which works only if both kinds
    // of reply have the same length.
    ASSERT_EQ (pedalBody.size(), injectedBody.size());

    std::atomic<bool> stop { false };
    std::atomic<int> injections { 0 };
    std::thread injector ([&]
                          {
                              const juce::MidiMessage m (injected.data(), static_cast<int> (injected.size()));
                              while (! stop)
                              {
                                  link.handleIncomingMidiMessage (nullptr, m);

                                  // Gives up the processor on every 16th message, so the asking
                                  // thread gets its turn even on a machine with few cores.
                                  if (++injections % 16 == 0)
                                      std::this_thread::yield();
                              } });

    int torn = 0;

    for (int round = 0; round < 3000; ++round)
    {
        juce::Array<juce::uint8> reply;
        // EXPECT and not ASSERT: an ASSERT would return from the test with the injector still
        // running, and destroying a joinable std::thread ends the program.
        EXPECT_TRUE (link.sendAndReceive (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision), reply, 1000000));

        const auto bytes = toBytes (reply);
        const auto size = injectedBody.size();

        // With pieces of 11 bytes, a length of 11 or 22 goes on to the comparison below, while 0
        // or 15 already counts as torn.
        if (bytes.empty() || bytes.size() % size != 0)
        {
            ++torn;
            continue;
        }

        for (size_t at = 0; at < bytes.size(); at += size)
        {
            const Bytes chunk (bytes.begin() + static_cast<long> (at), bytes.begin() + static_cast<long> (at + size));
            if (chunk != injectedBody && chunk != pedalBody)
                ++torn;
        }
    }

    // Must come before join, or the injector would loop for ever. Joining here also ends its use
    // of link before link is destroyed.
    stop = true;
    injector.join();
    EXPECT_EQ (torn, 0);
    // Without at least one injection the zero count of torn replies would prove nothing.
    EXPECT_GT (injections.load(), 0);
}
} // namespace
