/*
 * Checks how openDevice searches the MIDI ports for a pedal, in simulated time, so that the exact
 * list of sleeps can be compared. Ports are paired by equal name and asked one after the other
 * with a wait of 300 ms for each; if none answers, a late round asks them again together and polls
 * every 10 ms. The tests add simulated pedals in the order in which the ports should be tried,
 * open the link, and then look at the sleeps, the requests each pedal saw and the number of ports
 * left open. The later tests cover closing, reopening, unplugging and ports that cannot be opened.
 */
#include "midi/SysEx.h"
#include "pedal/SimulatedPedal.h"
#include "support/SimulatedMidi.h"

#include <gtest/gtest.h>

namespace
{
using pedal::PedalOptions;
using pedal::SimulatedPedal;
using Bytes = std::vector<juce::uint8>;

constexpr juce::uint16 pedalId = 0x003B;
// The whole frame expected on the wire for pedalId: the id as 00 3B, the identify command 00, and
// the closing F7.
const Bytes identifyRequest { 0xF0, 0x00, 0x6B, 0x2E, 0x00, 0x3B, 0x00, 0xF7 };

// Changes the boot name only; the other options keep their defaults, so such a pedal answers
// identify within the first wait.
PedalOptions named (const juce::String& name)
{
    PedalOptions o;
    o.bootName = name;
    return o;
}

class MidiPortSearch : public ::testing::Test
    , protected testsupport::SimulatedMidi
{
protected:
    // The pedals sit behind unique_ptrs, so a reference returned here stays valid when a later
    // call makes the vector grow. The order of the calls is the order in which the search meets
    // the ports.
    SimulatedPedal& addPedal (PedalOptions options = {})
    {
        pedals.push_back (std::make_unique<SimulatedPedal> (service, std::move (options)));
        return *pedals.back();
    }

    juce::String deviceName() const
    {
        // Starts with a text that no test expects, so a getDeviceName that left its argument alone
        // would not pass for one that reports an empty name.
        juce::String name { "untouched" };
        link.getDeviceName (name);
        return name;
    }

    std::vector<int> sleeps() const { return sleeper.getSleeps(); }

    /** The waits of a search in which no pair answered: 300 ms for each pair
        in the first round, then the late round's one wait, polled, for all. */
    static std::vector<int> unansweredSearch (int pairs)
    {
        // For one pair this gives a single 300 followed by 120 entries of 10; a second pair would
        // add another 300 but no further polls.
        std::vector<int> waits (static_cast<size_t> (pairs), midi::Midi::identifyWaitMs);
        waits.insert (waits.end(), midi::Midi::lateIdentifyWaitMs / midi::Midi::pollIntervalMs, midi::Midi::pollIntervalMs);
        return waits;
    }

    // A member of the derived fixture, so the pedals are destroyed before the service and the
    // link, which belong to a base class.
    std::vector<std::unique_ptr<SimulatedPedal>> pedals;
};

TEST_F (MidiPortSearch, NoPortsFailsAtOnceWithoutSleeping)
{
    EXPECT_FALSE (link.openDevice (pedalId));
    EXPECT_TRUE (sleeps().empty());
    EXPECT_EQ (clock.now(), 0);
    EXPECT_EQ (deviceName(), "");
}

// Only an input and an output of exactly the same name make a pair. None exists here, so the
// search ends without opening a port or waiting.
TEST_F (MidiPortSearch, PortsWhoseNamesDifferAreNeverTried)
{
    // The output's name has a trailing space, which must not be trimmed away in the comparison.
    const auto mismatched = service.addDevice ("Rova38 boot", "Rova38 boot ", {});
    const auto caseOnly = service.addDevice ("Rova38 boot", "ROVA38 BOOT", {});
    const auto inputOnly = service.addDevice ("Lonely", "", {});
    // Named differently from the lone input above, or the two would form a pair.
    const auto outputOnly = service.addDevice ("", "Lonely too", {});

    EXPECT_FALSE (link.openDevice (pedalId));
    EXPECT_TRUE (sleeps().empty());

    for (auto id : { mismatched, caseOnly, inputOnly, outputOnly })
        EXPECT_TRUE (service.getReceived (id).empty()) << "device " << id;

    EXPECT_EQ (service.getOpenInputCount(), 0);
    EXPECT_EQ (service.getOpenOutputCount(), 0);
}

TEST_F (MidiPortSearch, FirstOfTwoPedalsWinsAndTheOtherIsNeverAsked)
{
    auto& first = addPedal (named ("Rova38 boot"));
    auto& second = addPedal (named ("Rova38 boot 2"));

    ASSERT_TRUE (link.openDevice (pedalId));

    EXPECT_EQ (deviceName(), "Rova38 boot");
    // A single wait: the search stops at the first pair that answers, so the second pedal costs no
    // time and receives nothing.
    EXPECT_EQ (sleeps(), (std::vector<int> { 300 }));
    EXPECT_EQ (first.getReport().identifyRequests, 1);
    EXPECT_EQ (second.getReport().identifyRequests, 0);
    EXPECT_EQ (first.getReport().received.front().bytes, identifyRequest);
    EXPECT_EQ (service.getOpenInputCount(), 1);
    EXPECT_EQ (service.getOpenOutputCount(), 1);
}

TEST_F (MidiPortSearch, PedalOfAnotherMidiIdIsClosedAfterBothRounds)
{
    PedalOptions other;
    // The pedal is present and working but listens under another id, so it must not be taken for
    // the one asked for.
    other.midiId = 0x0042;
    auto& pedal = addPedal (other);

    EXPECT_FALSE (link.openDevice (pedalId));

    // One request in each round. The second round runs although the pair was already tried,
    // because a slow pedal and an absent one look the same after 300 ms.
    EXPECT_EQ (pedal.getReport().identifyRequests, 2);
    EXPECT_EQ (sleeps(), unansweredSearch (1));
    EXPECT_EQ (deviceName(), "");
    EXPECT_EQ (service.getOpenInputCount(), 0);
    EXPECT_EQ (service.getOpenOutputCount(), 0);
}

TEST_F (MidiPortSearch, SilentPedalIsGivenUpAfterBothRounds)
{
    PedalOptions silent;
    silent.answerIdentify = false;
    silent.noticeFlood = 4;
    silent.foreignTraffic = true; // noise only: none of it may count as an answer
    auto& pedal = addPedal (silent);

    EXPECT_FALSE (link.openDevice (pedalId));
    EXPECT_EQ (pedal.getReport().identifyRequests, 2);
    EXPECT_EQ (sleeps(), unansweredSearch (1));
    EXPECT_EQ (service.getOpenInputCount(), 0);
    EXPECT_EQ (service.getOpenOutputCount(), 0);
}

TEST_F (MidiPortSearch, LateIdentifyReplyOfTheFirstPairIsIgnoredWhileTheSecondIsTried)
{
    PedalOptions late = named ("Rova38 boot");
    // The first pedal is asked at 0 ms and given up at 300 ms. Its reply comes at 400 ms, during
    // the second pair's wait from 300 to 600 ms, and must not be credited to that pair.
    late.identifyDelayMs = 400; // arrives while the second pair is waiting
    PedalOptions silent = named ("Rova38 boot 2");
    silent.answerIdentify = false;
    auto& first = addPedal (late);
    auto& second = addPedal (silent);

    // The first round gives both pairs up; the late round asks both again
    // at 600 ms and takes the first pedal's answer 400 ms later.
    ASSERT_TRUE (link.openDevice (pedalId));

    auto expected = std::vector<int> { 300, 300 };
    // The first pedal is asked again at 600 ms and answers at 1000 ms, which is 40 polls of 10 ms.
    expected.insert (expected.end(), 40, 10);
    EXPECT_EQ (sleeps(), expected);
    EXPECT_EQ (first.getReport().identifyRequests, 2);
    EXPECT_EQ (second.getReport().identifyRequests, 2);
    EXPECT_EQ (deviceName(), "Rova38 boot");
    EXPECT_EQ (service.getOpenInputCount(), 1) << "the silent pair is closed again";
    EXPECT_EQ (service.getOpenOutputCount(), 1);
}

TEST_F (MidiPortSearch, SilentPairsShareOneLateWaitAndTheFirstSlowPedalInOrderWins)
{
    // Comes first in the port order and takes up a wait of its own, which shifts the times at
    // which the two pedals are asked to 300 and 600 ms.
    service.addLoopback ("Midi Through Port-0");
    PedalOptions slowFirst = named ("Rova38 boot");
    slowFirst.identifyDelayMs = 900;
    PedalOptions slowSecond = named ("Rova38 boot 2");
    // Answers faster than the first pedal but is asked 300 ms later, so its reply is still the
    // later one.
    slowSecond.identifyDelayMs = 700;
    addPedal (slowFirst);
    addPedal (slowSecond);

    ASSERT_TRUE (link.openDevice (pedalId));

    // Three pairs at 300 ms each; then all three are asked at 900 ms. The
    // first pedal's answer to its first request (sent at 300 ms) comes at
    // 1200 ms, the second's (sent at 600 ms) at 1300 ms: the first is seen
    // after 30 polls, and it also comes first in the order of the ports.
    auto expected = std::vector<int> { 300, 300, 300 };
    expected.insert (expected.end(), 30, 10);
    EXPECT_EQ (sleeps(), expected);
    EXPECT_EQ (deviceName(), "Rova38 boot");
    EXPECT_EQ (service.getOpenInputCount(), 1);
    EXPECT_EQ (service.getOpenOutputCount(), 1);
}

// A pedal's identify delay and what the search should make of it.
struct SlowAnswerCase
{
    const char* name;
    int identifyDelayMs;
    bool found;
    int latePolls; ///< polls of the late round; -1: no late round
};

void PrintTo (const SlowAnswerCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface because the fixture already derives from ::testing::Test; TestWithParam
// would bring in that base a second time.
class MidiPortSearchSlowPedal : public MidiPortSearch
    , public ::testing::WithParamInterface<SlowAnswerCase>
{
};

TEST_P (MidiPortSearchSlowPedal, IsFoundIfItAnswersWithinASecondAndAFastOneKeepsThePace)
{
    const auto& c = GetParam();
    PedalOptions slow;
    slow.identifyDelayMs = c.identifyDelayMs;
    auto& pedal = addPedal (slow);

    EXPECT_EQ (link.openDevice (pedalId), c.found);

    // The late round reopens the pair at 300 ms: the answer to the first
    // request, on its way since then, counts there as well as the second's.
    std::vector<int> expected { 300 };
    // With -1 the pedal answered in the first round and the list stays at the single 300.
    if (c.latePolls >= 0)
        expected.insert (expected.end(), static_cast<size_t> (c.latePolls), 10);

    EXPECT_EQ (sleeps(), expected);
    // The number of requests tells the rounds apart: a second one is sent only if the late round
    // was reached.
    EXPECT_EQ (pedal.getReport().identifyRequests, c.latePolls >= 0 ? 2 : 1);
    EXPECT_EQ (deviceName(), c.found ? "Rova38 boot" : "");
}

// The late round starts at 300 ms and polls in steps of 10 ms. A reply at 301 ms is seen after the
// first poll, at 310 ms; one at 800 ms after (800 - 300) / 10 = 50 polls; one at 1500 ms after the
// 120th and last. A reply at 1510 ms would need a 121st poll, so the pedal is not found. The 300
// ms case shows that a reply due exactly at the end of the first wait still counts.
INSTANTIATE_TEST_SUITE_P (MidiPortSearchCases,
                          MidiPortSearchSlowPedal,
                          ::testing::Values (SlowAnswerCase { "answersAtOnce", 2, true, -1 },
                                             SlowAnswerCase { "answersAtTheLastMomentOfTheFirstRound", 300, true, -1 },
                                             SlowAnswerCase { "justTooLateForTheFirstRound", 301, true, 1 },
                                             SlowAnswerCase { "answersAfter800Ms", 800, true, 50 },
                                             SlowAnswerCase { "answersAfterOneSecond", 1000, true, 70 },
                                             SlowAnswerCase { "answersAtTheLastMomentOfTheLateRound", 1500, true, 120 },
                                             SlowAnswerCase { "tooSlowEvenForTheLateRound", 1510, false, 120 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

TEST_F (MidiPortSearch, LateFirstPedalLosesToAnAnsweringSecond)
{
    PedalOptions late = named ("Rova38 boot");
    // One millisecond too late for its own wait. The second pedal then answers in the first round,
    // so there is no late round in which the first could still win.
    late.identifyDelayMs = 301;
    addPedal (late);
    addPedal (named ("Rova38 boot 2"));

    ASSERT_TRUE (link.openDevice (pedalId));
    EXPECT_EQ (deviceName(), "Rova38 boot 2");
    EXPECT_EQ (sleeps(), (std::vector<int> { 300, 300 }));
}

TEST_F (MidiPortSearch, ReplyJustInsideTheWaitCounts)
{
    PedalOptions slow;
    slow.identifyDelayMs = 300;
    addPedal (slow);

    EXPECT_TRUE (link.openDevice (pedalId));
}

// A loopback sends the identify request straight back. Header and id are right, but the command
// byte is still that of a request, so it must not count as an answer. The pair costs its full 300
// ms, and the pedal behind it is found in the second wait.
TEST_F (MidiPortSearch, LoopbackIsTriedAndNotTaken)
{
    const auto through = service.addLoopback ("Midi Through Port-0");
    addPedal();

    ASSERT_TRUE (link.openDevice (pedalId));

    EXPECT_EQ (deviceName(), "Rova38 boot");
    EXPECT_EQ (sleeps(), (std::vector<int> { 300, 300 }));
    // One request only: a pedal was found in the first round, so the loopback is not asked again.
    EXPECT_EQ (service.getReceived (through), (std::vector<Bytes> { identifyRequest }));
}

TEST_F (MidiPortSearch, NameAndIdBytesAfterSuccess)
{
    PedalOptions other;
    // Two different non-zero bytes, so swapping the high and low halves would show. The low byte
    // 0xA5 lies above 0x7F and must come through unmasked.
    other.midiId = 0x12A5;
    other.bootName = "ROVA38 Boot Loader";
    auto& pedal = addPedal (other);

    ASSERT_TRUE (link.openDevice (0x12A5));

    EXPECT_EQ (deviceName(), "ROVA38 Boot Loader");
    EXPECT_EQ (link.getMidiIdHigh(), 0x12);
    EXPECT_EQ (link.getMidiIdLow(), 0xA5);
    EXPECT_EQ (pedal.getReport().received.front().bytes, (Bytes { 0xF0, 0x00, 0x6B, 0x2E, 0x12, 0xA5, 0x00, 0xF7 }));
}

TEST_F (MidiPortSearch, IdentifyWithNoiseAroundItStillCounts)
{
    PedalOptions noisy;
    // The same kinds of noise as for the silent pedal, but here a real reply is among them and
    // must be picked out.
    noisy.noticeFlood = 6;
    noisy.foreignTraffic = true;
    addPedal (noisy);

    EXPECT_TRUE (link.openDevice (pedalId));
}

TEST_F (MidiPortSearch, CloseTwiceIsHarmless)
{
    addPedal();
    ASSERT_TRUE (link.openDevice (pedalId));

    // The second call finds nothing open. It must neither fail nor disturb the port counts checked
    // below.
    link.closeDevice();
    link.closeDevice();

    EXPECT_EQ (deviceName(), "");
    EXPECT_EQ (service.getOpenInputCount(), 0);
    EXPECT_EQ (service.getOpenOutputCount(), 0);
    // A closed link has no output, and the caller learns of it from the return value.
    EXPECT_FALSE (link.sendSysEx ({ 0x01 }));
}

TEST_F (MidiPortSearch, ReopeningAnOpenLinkReplacesItsPorts)
{
    auto& pedal = addPedal();
    ASSERT_TRUE (link.openDevice (pedalId));
    ASSERT_TRUE (link.openDevice (pedalId));

    EXPECT_EQ (pedal.getReport().identifyRequests, 2);
    // One and not two: the ports of the first opening have to be released when the link is opened
    // again.
    EXPECT_EQ (service.getOpenInputCount(), 1);
    EXPECT_EQ (service.getOpenOutputCount(), 1);
}

TEST_F (MidiPortSearch, FailedReopenLeavesTheLinkClosed)
{
    auto& pedal = addPedal();
    ASSERT_TRUE (link.openDevice (pedalId));
    // Takes the pedal away while the link still holds its ports, so the second search has no pair
    // left to find.
    pedal.unplug();

    EXPECT_FALSE (link.openDevice (pedalId));
    // The failed search must not fall back on the earlier connection: name and ports are cleared,
    // and sending is refused.
    EXPECT_EQ (deviceName(), "");
    EXPECT_EQ (service.getOpenInputCount(), 0);
    EXPECT_FALSE (link.sendSysEx ({ 0x01 }));
}

TEST_F (MidiPortSearch, UnplugWhileOpenSilencesTheLinkWithoutHarm)
{
    auto& pedal = addPedal();
    ASSERT_TRUE (link.openDevice (pedalId));
    // The identify request is already in the report, so the later check is against this count and
    // not against zero.
    const auto receivedBefore = pedal.getReport().received.size();
    pedal.unplug();

    // The port objects are still held, so sending "works" into the void.
    EXPECT_TRUE (link.sendSysEx (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision)));
    juce::Array<juce::uint8> reply;
    // Sending still succeeds, so the missing reply is the only sign that the pedal has gone.
    EXPECT_FALSE (link.sendAndReceive (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision), reply, 20));
    EXPECT_EQ (pedal.getReport().received.size(), receivedBefore);

    juce::String name;
    link.getDeviceName (name);
    // Unplugging does not reset the link: it keeps the name until closeDevice is called.
    EXPECT_EQ (name, "Rova38 boot");

    link.closeDevice();
    EXPECT_EQ (service.getOpenInputCount(), 0);
}

//==============================================================================
/** A port service whose ports of one name cannot be opened. */
class FailingPorts : public midi::MidiPortService
{
public:
    // Keeps a reference to the inner service, which must outlive this object. The flag picks the
    // direction that fails: true for inputs, false for outputs.
    FailingPorts (midi::MidiPortService& s, juce::String name, bool failInput)
        : inner (s)
        , failing (std::move (name))
        , input (failInput) {}

    // The lists are passed on unchanged, so the failing port is still offered to the search and
    // breaks only when it is opened.
    juce::Array<juce::MidiDeviceInfo> getInputDevices() override { return inner.getInputDevices(); }
    juce::Array<juce::MidiDeviceInfo> getOutputDevices() override { return inner.getOutputDevices(); }

    std::unique_ptr<midi::MidiInputPort> openInput (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        // Ports are opened by identifier while the test chooses them by name, so the name is
        // looked up first. A null pointer is how a port that cannot be opened is reported.
        if (input && nameOf (inner.getInputDevices(), identifier) == failing)
            return nullptr;
        return inner.openInput (identifier, callback);
    }

    std::unique_ptr<midi::MidiOutputPort> openOutput (const juce::String& identifier) override
    {
        if (! input && nameOf (inner.getOutputDevices(), identifier) == failing)
            return nullptr;
        return inner.openOutput (identifier);
    }

private:
    // Returns an empty name if the identifier is not in the list.
    static juce::String nameOf (const juce::Array<juce::MidiDeviceInfo>& list, const juce::String& identifier)
    {
        for (const auto& d : list)
            if (d.identifier == identifier)
                return d.name;
        return {};
    }

    midi::MidiPortService& inner;
    juce::String failing;
    bool input;
};

// Does not use the SimulatedMidi fixture, because the link here has to be built on FailingPorts
// instead of on the virtual service itself.
class MidiPortSearchOpenFailure : public ::testing::TestWithParam<bool>
{
};

TEST_P (MidiPortSearchOpenFailure, PairThatCannotBeOpenedIsSkippedWithoutWaiting)
{
    pedal::SimClock clock (pedal::SimClock::Mode::simulated);
    pedal::VirtualMidiService service (clock);
    FailingPorts ports (service, "Rova38 boot", GetParam());
    pedal::ClockSleeper sleeper (clock);
    SimulatedPedal broken (service, named ("Rova38 boot"));
    SimulatedPedal good (service, named ("Rova38 boot 2"));
    // Declared last and so destroyed first, while the ports and the sleeper it refers to still
    // exist.
    midi::Midi link (ports, sleeper);

    ASSERT_TRUE (link.openDevice (pedalId));

    juce::String name;
    link.getDeviceName (name);
    EXPECT_EQ (name, "Rova38 boot 2");
    // The one wait belongs to the good pair. A pair that fails to open is passed over at once,
    // since no request was sent that could be answered.
    EXPECT_EQ (sleeper.getSleeps(), (std::vector<int> { 300 }));
    EXPECT_EQ (broken.getReport().identifyRequests, 0);
    // A count of one also rules out a port of the broken pair staying open after its other half
    // failed.
    EXPECT_EQ (service.getOpenInputCount(), 1);
    EXPECT_EQ (service.getOpenOutputCount(), 1);
}

INSTANTIATE_TEST_SUITE_P (MidiPortSearchCases, MidiPortSearchOpenFailure, ::testing::Values (true, false), [] (const auto& info)
                          { return info.param ? "InputFails" : "OutputFails"; });
} // namespace
