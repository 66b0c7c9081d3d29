#include "midi/SysEx.h"
#include "pedal/SimulatedPedal.h"
#include "support/FailingPorts.h"
#include "support/SimulatedMidi.h"

#include <atomic>
#include <gtest/gtest.h>

namespace
{
using pedal::PedalOptions;
using pedal::SimulatedPedal;
using Bytes = std::vector<juce::uint8>;

constexpr juce::uint16 pedalId = 0x003B;

juce::String deviceName (const midi::Midi& link)
{
    juce::String name { "untouched" };
    link.getDeviceName (name);
    return name;
}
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

    /** The waits of a search in which no pair answered, whatever the number
        of pairs: the first round's shared window, then the late round's,
        both polled. */
    static std::vector<int> unansweredSearch()
    {
        return polls ((midi::Midi::identifyWaitMs + midi::Midi::lateIdentifyWaitMs) / midi::Midi::pollIntervalMs);
    }

    static std::vector<int> polls (int count)
    {
        return std::vector<int> (static_cast<size_t> (count), midi::Midi::pollIntervalMs);
    }

    std::vector<juce::String> answeringNames() const
    {
        std::vector<juce::String> names;
        for (const auto& pair : link.getAnsweringPairs())
        {
            EXPECT_EQ (pair.input.name, pair.output.name);
            names.push_back (pair.input.name);
        }
        return names;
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

TEST_F (MidiPortSearch, FirstOfTwoPedalsWinsAtItsAnswerAndTheOtherIsClosed)
{
    auto& first = addPedal (named ("Rova38 boot"));
    auto& second = addPedal (named ("Rova38 boot 2"));

    ASSERT_TRUE (link.openDevice (pedalId));

    // Both are asked at once; the first in the order answers within the
    // first poll, which ends the wait.
    EXPECT_EQ (deviceName(), "Rova38 boot");
    EXPECT_EQ (sleeps(), polls (1));
    EXPECT_EQ (first.getReport().identifyRequests, 1);
    EXPECT_EQ (second.getReport().identifyRequests, 1);
    EXPECT_EQ (answeringNames(), (std::vector<juce::String> { "Rova38 boot", "Rova38 boot 2" }));
    EXPECT_EQ (first.getReport().received.front().bytes, identifyRequest);
    EXPECT_EQ (service.getOpenInputCount(), 1);
    EXPECT_EQ (service.getOpenOutputCount(), 1);
}

TEST_F (MidiPortSearch, IgnoredPairIsNeitherAskedNorTaken)
{
    auto& other = addPedal (named ("Rova38 boot"));
    auto& wanted = addPedal (named ("Rova38 boot 2"));

    ASSERT_TRUE (link.openDevice (pedalId));
    ASSERT_EQ (answeringNames(), (std::vector<juce::String> { "Rova38 boot", "Rova38 boot 2" }));
    const std::vector<midi::PortPair> ignored { link.getAnsweringPairs().front() };

    ASSERT_TRUE (link.openDevice (pedalId, ignored));
    EXPECT_EQ (deviceName(), "Rova38 boot 2");
    EXPECT_EQ (answeringNames(), (std::vector<juce::String> { "Rova38 boot 2" }));
    EXPECT_EQ (other.getReport().identifyRequests, 1) << "asked by the first search only";
    EXPECT_EQ (wanted.getReport().identifyRequests, 2);

    // Only the very ports are ignored: the same name under new identifiers
    // (a pedal that came back, now last in the order) is asked again.
    other.unplug();
    auto& back = addPedal (named ("Rova38 boot"));
    ASSERT_TRUE (link.openDevice (pedalId, ignored));
    EXPECT_EQ (answeringNames(), (std::vector<juce::String> { "Rova38 boot 2", "Rova38 boot" }));
    EXPECT_EQ (back.getReport().identifyRequests, 1);
}

TEST_F (MidiPortSearch, PedalOfAnotherMidiIdIsClosedAfterBothRounds)
{
    PedalOptions other;
    other.midiId = 0x0042;
    auto& pedal = addPedal (other);

    EXPECT_FALSE (link.openDevice (pedalId));

    EXPECT_EQ (pedal.getReport().identifyRequests, 2);
    EXPECT_EQ (sleeps(), unansweredSearch());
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
    EXPECT_EQ (sleeps(), unansweredSearch());
    EXPECT_EQ (service.getOpenInputCount(), 0);
    EXPECT_EQ (service.getOpenOutputCount(), 0);
}

TEST_F (MidiPortSearch, LateIdentifyReplyOfTheFirstPairCountsInTheLateRound)
{
    PedalOptions late = named ("Rova38 boot");
    late.identifyDelayMs = 400; // past the first round's window
    PedalOptions silent = named ("Rova38 boot 2");
    silent.answerIdentify = false;
    auto& first = addPedal (late);
    auto& second = addPedal (silent);

    // The first round ends at 300 ms with no answer; the late round asks
    // both again, and the answer to the first request comes at 400 ms; the
    // silent pair is given 300 ms more to answer as well.
    ASSERT_TRUE (link.openDevice (pedalId));

    EXPECT_EQ (sleeps(), polls (30 + 10 + 30));
    EXPECT_EQ (first.getReport().identifyRequests, 2);
    EXPECT_EQ (second.getReport().identifyRequests, 2);
    EXPECT_EQ (deviceName(), "Rova38 boot");
    EXPECT_EQ (service.getOpenInputCount(), 1) << "the silent pair is closed again";
    EXPECT_EQ (service.getOpenOutputCount(), 1);
}

TEST_F (MidiPortSearch, SilentPairsShareOneLateWaitAndTheFirstSlowPedalInOrderWins)
{
    service.addLoopback ("Midi Through Port-0");
    PedalOptions slowFirst = named ("Rova38 boot");
    slowFirst.identifyDelayMs = 800;
    PedalOptions slowSecond = named ("Rova38 boot 2");
    slowSecond.identifyDelayMs = 800;
    addPedal (slowFirst);
    addPedal (slowSecond);

    ASSERT_TRUE (link.openDevice (pedalId));

    // All three pairs share the first 300 ms and then the late round; both
    // pedals' answers to the first request come at 800 ms, in the same
    // poll, the loopback gets 300 ms more, and the first pedal in the order
    // of the ports wins.
    EXPECT_EQ (sleeps(), polls (30 + 50 + 30));
    EXPECT_EQ (deviceName(), "Rova38 boot");
    EXPECT_EQ (answeringNames(), (std::vector<juce::String> { "Rova38 boot", "Rova38 boot 2" }));
    EXPECT_EQ (service.getOpenInputCount(), 1);
    EXPECT_EQ (service.getOpenOutputCount(), 1);
}

struct SlowAnswerCase
{
    const char* name;
    int identifyDelayMs;
    bool found;
    int firstPolls; ///< polls of the first round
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

    // The late round asks again at 300 ms on the ports still open: the
    // answer to the first request counts there as well as the second's.
    auto expected = polls (c.firstPolls);
    if (c.latePolls >= 0)
        expected.insert (expected.end(), static_cast<size_t> (c.latePolls), 10);

    EXPECT_EQ (sleeps(), expected);
    EXPECT_EQ (pedal.getReport().identifyRequests, c.latePolls >= 0 ? 2 : 1);
    EXPECT_EQ (deviceName(), c.found ? "Rova38 boot" : "");
}

INSTANTIATE_TEST_SUITE_P (MidiPortSearchCases,
                          MidiPortSearchSlowPedal,
                          ::testing::Values (SlowAnswerCase { "answersAtOnce", 2, true, 1, -1 },
                                             SlowAnswerCase { "answersAtTheLastMomentOfTheFirstRound", 300, true, 30, -1 },
                                             SlowAnswerCase { "justTooLateForTheFirstRound", 301, true, 30, 1 },
                                             SlowAnswerCase { "answersAfter800Ms", 800, true, 30, 50 },
                                             SlowAnswerCase { "answersAfterOneSecond", 1000, true, 30, 70 },
                                             SlowAnswerCase { "answersAtTheLastMomentOfTheLateRound", 1500, true, 30, 120 },
                                             SlowAnswerCase { "tooSlowEvenForTheLateRound", 1510, false, 30, 120 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

TEST_F (MidiPortSearch, LateFirstPedalLosesToAnAnsweringSecond)
{
    PedalOptions late = named ("Rova38 boot");
    late.identifyDelayMs = 301;
    addPedal (late);
    addPedal (named ("Rova38 boot 2"));

    ASSERT_TRUE (link.openDevice (pedalId));
    EXPECT_EQ (deviceName(), "Rova38 boot 2");
    EXPECT_EQ (sleeps(), polls (30)) << "the window is waited out for the first pair";
}

TEST_F (MidiPortSearch, ReplyJustInsideTheWaitCounts)
{
    PedalOptions slow;
    slow.identifyDelayMs = 300;
    addPedal (slow);

    EXPECT_TRUE (link.openDevice (pedalId));
}

TEST_F (MidiPortSearch, LoopbackIsTriedAndNotTaken)
{
    const auto through = service.addLoopback ("Midi Through Port-0");
    addPedal();

    ASSERT_TRUE (link.openDevice (pedalId));

    EXPECT_EQ (deviceName(), "Rova38 boot");
    EXPECT_EQ (sleeps(), polls (30));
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
/** One equally named pair on the machine, in the order they appear. */
struct PairOnTheMachine
{
    enum Kind
    {
        loopback, // sends back what it gets, as "Midi Through" does
        pedal, // answers identify after delayMs
        silent // a pedal that never answers identify
    };

    const char* name;
    Kind kind;
    int delayMs = 2;
};

struct WinnerCase
{
    const char* name;
    std::vector<PairOnTheMachine> pairs;
    const char* winner; // nullptr: nobody is found
    int polls; // of both rounds together
    std::vector<const char*> answering;
};

void PrintTo (const WinnerCase& c, std::ostream* os) { *os << c.name; }

std::vector<PairOnTheMachine> loopbacks (int count, std::vector<PairOnTheMachine> then = {})
{
    static const char* const names[] = { "Midi Through Port-0", "Midi Through Port-1", "Midi Through Port-2", "Midi Through Port-3", "Midi Through Port-4", "Midi Through Port-5", "Midi Through Port-6", "Midi Through Port-7", "Midi Through Port-8", "Midi Through Port-9" };
    std::vector<PairOnTheMachine> pairs;
    for (int i = 0; i < count; ++i)
        pairs.push_back ({ names[i], PairOnTheMachine::loopback });
    pairs.insert (pairs.end(), then.begin(), then.end());
    return pairs;
}

/** COUNT pedals of this name that never answer, then one that does. */
std::vector<PairOnTheMachine> silentsThenAPedal (int count, const char* name)
{
    std::vector<PairOnTheMachine> pairs (static_cast<size_t> (count), { name, PairOnTheMachine::silent });
    pairs.push_back ({ name, PairOnTheMachine::pedal });
    return pairs;
}

class MidiPortSearchWinner : public MidiPortSearch
    , public ::testing::WithParamInterface<WinnerCase>
{
};

TEST_P (MidiPortSearchWinner, FirstAnsweringPairInPortOrderWinsInOneSharedWindow)
{
    const auto& c = GetParam();
    std::vector<SimulatedPedal*> asked;

    for (const auto& pair : c.pairs)
    {
        if (pair.kind == PairOnTheMachine::loopback)
        {
            service.addLoopback (pair.name);
            continue;
        }

        auto options = named (pair.name);
        options.identifyDelayMs = pair.delayMs;
        options.answerIdentify = pair.kind == PairOnTheMachine::pedal;
        asked.push_back (&addPedal (options));
    }

    EXPECT_EQ (link.openDevice (pedalId), c.winner != nullptr);

    EXPECT_EQ (deviceName(), c.winner != nullptr ? juce::String (c.winner) : juce::String());
    EXPECT_EQ (sleeps(), polls (c.polls));
    EXPECT_EQ (clock.now(), c.polls * midi::Midi::pollIntervalMs);

    std::vector<juce::String> answering (c.answering.begin(), c.answering.end());
    EXPECT_EQ (answeringNames(), answering);

    // Every pedal is asked once per round, whatever its place in the order.
    const int rounds = c.polls > midi::Midi::identifyWaitMs / midi::Midi::pollIntervalMs ? 2 : 1;
    for (auto* p : asked)
        EXPECT_EQ (p->getReport().identifyRequests, rounds) << p->getPortName();

    const int held = c.winner != nullptr ? 1 : 0;
    EXPECT_EQ (service.getOpenInputCount(), held) << "every other pair is closed";
    EXPECT_EQ (service.getOpenOutputCount(), held);
}

using P = PairOnTheMachine;

INSTANTIATE_TEST_SUITE_P (
    MidiPortSearchCases,
    MidiPortSearchWinner,
    ::testing::Values (
        WinnerCase { "both_answer_and_end_the_wait", { { "A", P::pedal }, { "B", P::pedal } }, "A", 1, { "A", "B" } },
        // The second answer comes three polls after the first: still two pedals.
        WinnerCase { "two_pedals_30_ms_apart_are_two", { { "A", P::pedal }, { "B", P::pedal, 32 } }, "A", 4, { "A", "B" } },
        WinnerCase { "a_later_pair_answering_first_waits_for_the_earlier", { { "A", P::pedal, 32 }, { "B", P::pedal } }, "A", 4, { "A", "B" } },
        WinnerCase { "earlier_pair_answering_later_still_wins", { { "A", P::pedal, 250 }, { "B", P::pedal } }, "A", 25, { "A", "B" } },
        WinnerCase { "answer_of_a_later_pair_waits_out_the_window", { { "A", P::silent }, { "B", P::pedal } }, "B", 30, { "B" } },
        WinnerCase { "loopback_ahead_of_the_pedal", loopbacks (1, { { "Rova38 boot", P::pedal } }), "Rova38 boot", 30, { "Rova38 boot" } },
        WinnerCase { "pedal_behind_nine_loopbacks", loopbacks (9, { { "Rova38 boot", P::pedal } }), "Rova38 boot", 30, { "Rova38 boot" } },
        WinnerCase { "pedal_ahead_of_nine_loopbacks", []
                     {
                         std::vector<P> pairs { { "Rova38 boot", P::pedal } };
                         const auto rest = loopbacks (9);
                         pairs.insert (pairs.end(), rest.begin(), rest.end());
                         return pairs;
                     }(),
                     "Rova38 boot",
                     30,
                     { "Rova38 boot" } },
        WinnerCase { "slow_pedals_answering_together_first_in_order_wins", loopbacks (1, { { "A", P::pedal, 800 }, { "B", P::pedal, 800 } }), "A", 110, { "A", "B" } },
        // The late round listens 300 ms past its first answer.
        WinnerCase { "slow_pedals_200_ms_apart_are_two", { { "A", P::pedal, 900 }, { "B", P::pedal, 700 } }, "A", 90, { "A", "B" } },
        WinnerCase { "a_slow_pedal_past_the_late_rounds_300_ms_is_not_counted", { { "A", P::pedal, 1010 }, { "B", P::pedal, 700 } }, "B", 100, { "B" } },
        // Pairs of one name are still one pedal each: nobody is asked twice.
        WinnerCase { "ten_pairs_of_one_name_the_last_answers", silentsThenAPedal (9, "Rova38 boot"), "Rova38 boot", 30, { "Rova38 boot" } },
        WinnerCase { "two_pedals_of_one_name_both_answer", { { "Rova38 boot", P::pedal }, { "Rova38 boot", P::pedal } }, "Rova38 boot", 1, { "Rova38 boot", "Rova38 boot" } },
        WinnerCase { "ten_silent_pairs_share_both_windows", loopbacks (9, { { "Rova38 boot", P::silent } }), nullptr, 150, {} }),
    [] (const auto& info)
    { return std::string (info.param.name); });

TEST_F (MidiPortSearch, OfTenPedalsOfOneNameTheOneThatAnsweredGetsWhatIsSent)
{
    std::vector<SimulatedPedal*> pedals;
    for (int i = 0; i < 10; ++i)
    {
        auto options = named ("Rova38 boot");
        options.answerIdentify = i == 6;
        pedals.push_back (&addPedal (options));
    }

    ASSERT_TRUE (link.openDevice (pedalId));
    ASSERT_EQ (link.getAnsweringPairs().size(), 1u);
    EXPECT_EQ (link.getAnsweringPairs().front().input.name, "Rova38 boot");

    EXPECT_TRUE (link.sendSysEx (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision)));

    for (size_t i = 0; i < pedals.size(); ++i)
        EXPECT_EQ (pedals[i]->getReport().revisionRequests, i == 6 ? 1 : 0) << "pedal " << i;
}

//==============================================================================
/** Sleeps on the simulated clock and, at the given sleep (counting from 1),
    asks the sleeping thread to exit, as a close or a signal does. */
class ExitAskingSleeper : public midi::Sleeper
{
public:
    ExitAskingSleeper (midi::Sleeper& innerToUse, int atSleepToUse)
        : inner (innerToUse)
        , atSleep (atSleepToUse) {}

    void sleep (int ms) override
    {
        if (++count == atSleep)
            juce::Thread::getCurrentThread()->signalThreadShouldExit();
        inner.sleep (ms);
    }

    int getCount() const { return count.load(); }

private:
    midi::Sleeper& inner;
    const int atSleep;
    std::atomic<int> count { 0 };
};

struct ExitCase
{
    const char* name;
    int atSleep;
    bool revisionRead; // sendAndReceive on an open link instead of a search
};

void PrintTo (const ExitCase& c, std::ostream* os) { *os << c.name; }

class MidiWaitEndsAtExit : public ::testing::TestWithParam<ExitCase>
{
};

TEST_P (MidiWaitEndsAtExit, GivesUpWithinOnePollAndKeepsNothingOpen)
{
    const auto& c = GetParam();
    pedal::SimClock clock (pedal::SimClock::Mode::simulated);
    pedal::VirtualMidiService service (clock);
    pedal::ClockSleeper clockSleeper (clock);
    ExitAskingSleeper sleeper (clockSleeper, c.revisionRead ? 0 : c.atSleep);
    for (int i = 0; i < 10; ++i)
        service.addLoopback ("Midi Through Port-" + juce::String (i));
    PedalOptions silent;
    silent.answerIdentify = c.revisionRead;
    silent.answerRevisionFromRequest = 1000;
    SimulatedPedal pedal (service, silent);
    midi::Midi link (service, sleeper);

    struct Searcher : public juce::Thread
    {
        Searcher (midi::Midi& l, ExitAskingSleeper& s, const ExitCase& e)
            : juce::Thread ("Downloader")
            , link (l)
            , sleeper (s)
            , exitCase (e) {}

        void run() override
        {
            if (! exitCase.revisionRead)
            {
                result = link.openDevice (pedalId);
                return;
            }

            if (! link.openDevice (pedalId))
                return;

            sleepsBefore = sleeper.getCount();
            signalThreadShouldExit();
            juce::Array<juce::uint8> reply;
            result = link.sendAndReceive (midi::SysEx::makeRequestBody (pedalId, midi::SysEx::CmdReadRevision), reply, 20);
        }

        midi::Midi& link;
        ExitAskingSleeper& sleeper;
        const ExitCase& exitCase;
        std::atomic<bool> result { true };
        std::atomic<int> sleepsBefore { 0 };
    } searcher (link, sleeper, c);

    searcher.startThread();
    ASSERT_TRUE (searcher.waitForThreadToExit (10000));

    EXPECT_FALSE (searcher.result.load());

    if (c.revisionRead)
    {
        EXPECT_EQ (sleeper.getCount(), searcher.sleepsBefore.load()) << "no poll after the exit request";
        return;
    }

    EXPECT_EQ (sleeper.getCount(), c.atSleep) << "the search went on polling after the exit request";
    EXPECT_EQ (deviceName (link), "");
    EXPECT_EQ (service.getOpenInputCount(), 0);
    EXPECT_EQ (service.getOpenOutputCount(), 0);
}

INSTANTIATE_TEST_SUITE_P (MidiPortSearchCases,
                          MidiWaitEndsAtExit,
                          ::testing::Values (ExitCase { "first_round", 5, false },
                                             ExitCase { "late_round", 60, false },
                                             ExitCase { "reply_polls", 0, true }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
using testsupport::FailingPorts;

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
    midi::Midi link (ports, sleeper);

    ASSERT_TRUE (link.openDevice (pedalId));

    juce::String name;
    link.getDeviceName (name);
    EXPECT_EQ (name, "Rova38 boot 2");
    EXPECT_EQ (sleeper.getSleeps(), (std::vector<int> { 10 }));
    EXPECT_EQ (broken.getReport().identifyRequests, 0);
    EXPECT_EQ (service.getOpenInputCount(), 1);
    EXPECT_EQ (service.getOpenOutputCount(), 1);
}

INSTANTIATE_TEST_SUITE_P (MidiPortSearchCases, MidiPortSearchOpenFailure, ::testing::Values (true, false), [] (const auto& info)
                          { return info.param ? "InputFails" : "OutputFails"; });
} // namespace
