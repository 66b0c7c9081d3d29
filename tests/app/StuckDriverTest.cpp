#include "app/UpdaterParts.h"
#include "controller/Controller.h"
#include "downloader/Downloader.h"
#include "messages/Messages.h"
#include "midi/Midi.h"
#include "pedal/ClockSleeper.h"
#include "pedal/SimClock.h"
#include "pedal/SimulatedPedal.h"
#include "pedal/VirtualMidiService.h"
#include "support/BlockingPortService.h"
#include "support/MessageLoop.h"
#include "support/RecordingPacing.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <ostream>

namespace
{
/**
    The updater in auto mode without a window, on the simulated pedal and
    simulated time, with a MIDI driver whose send can be made to block for
    good. The process's end is injected: it records the exit code the
    shipped program would end with.
*/
struct StuckSystem
{
    StuckSystem()
    {
        pedal = std::make_unique<pedal::SimulatedPedal> (service);
        pacing.now = [this]
        { return static_cast<double> (clock.now()); };
        pacing.advance = [this] (int ms)
        { clock.advance (ms); };
    }

    ~StuckSystem()
    {
        ports.release();
        parts.release();
        takeLeftBehind();
    }

    void start (int blockedSend)
    {
        ports.blockSend (blockedSend);
        parts.setProcessEnd ([this] (int code)
                             {
                                 endedWith = code;
                                 endedAtMs = static_cast<double> (clock.now());
                                 ended.signal(); });
        // A worker stuck on purpose is given a short wait before it is left
        // behind; the shipped wait is longer.
        parts.setWorkerStopWait (20);
        parts.create (true, std::make_unique<midi::Midi> (ports, sleeper), &pacing, false);
        auto& controller = *parts.controller;
        controller.setQuitHandler ([this]
                                   { quitRequested = true; });
        controller.setRecordSink ([this] (const juce::String& line)
                                  {
                                      const juce::ScopedLock sl (recordLock);
                                      record.add (line); });
        controller.setClock ([this]
                             { return static_cast<double> (clock.now()); });
        controller.setRunLimit (runLimitMs);
        parts.start();
    }

    juce::String lastLine() const
    {
        const juce::ScopedLock sl (recordLock);
        return record[record.size() - 1];
    }

    int results() const
    {
        const juce::ScopedLock sl (recordLock);
        int count = 0;
        for (const auto& line : record)
            count += line.contains ("result: ") ? 1 : 0;
        return count;
    }

    /** The objects a stuck worker was left with, destroyed once its send
        has been let go. */
    void takeLeftBehind()
    {
        if (auto left = parts.takeLeftBehind())
        {
            ports.release();
            ASSERT_TRUE (left->downloader->stopWorker (10000)) << "the worker never left after its send was let go";
        }
    }

    static constexpr double runLimitMs = 120000.0;

    pedal::SimClock clock { pedal::SimClock::Mode::simulated };
    pedal::VirtualMidiService service { clock };
    testsupport::BlockingPortService ports { service };
    pedal::ClockSleeper sleeper { clock };
    std::unique_ptr<pedal::SimulatedPedal> pedal;
    testsupport::RecordingPacing pacing;
    UpdaterParts parts;
    std::atomic<bool> quitRequested { false };
    juce::CriticalSection recordLock;
    juce::StringArray record; // recordLock
    std::atomic<int> endedWith { 1 };
    std::atomic<double> endedAtMs { 0.0 }; // simulated time
    juce::WaitableEvent ended { true };
};

enum class Ending
{
    timeLimit,
    close,
    sigterm
};

/** Where the send that never returns is: the search's identify request on
    the downloader's link thread, or a data message of the transfer on its
    worker. */
enum class StuckIn
{
    search,
    transfer
};

struct StuckCase
{
    const char* name;
    StuckIn where;
    Ending ending;
    juce::String result;
};

void PrintTo (const StuckCase& c, std::ostream* os) { *os << c.name; }

void bringAbout (StuckSystem& system, Ending ending)
{
    switch (ending)
    {
        case Ending::timeLimit:
            system.clock.advance (static_cast<int> (StuckSystem::runLimitMs));
            system.parts.controller->recheckDeadline();
            break;
        case Ending::close:
            system.parts.controller->post (new message::CloseRequest (message::CloseRequest::byUser));
            break;
        case Ending::sigterm:
            std::raise (SIGTERM);
            break;
    }
}

//==============================================================================
class AppStuckDriver : public ::testing::TestWithParam<StuckCase>
{
};

// A send never returns from the driver. The message thread stays free, so
// each ending, a window's close too, gets its result line and its close; the
// teardown leaves the stuck thread behind instead of waiting on it or killing
// it, and should anything of the teardown hang, the exit guard ends the
// process with the ending's code.
TEST_P (AppStuckDriver, EveryEndingStillEndsTheProcess)
{
    const auto& c = GetParam();
#if JUCE_WINDOWS
    if (c.ending == Ending::sigterm)
        GTEST_SKIP() << "signals are POSIX; Windows has its console's events";
#endif
    StuckSystem system;
    // The first send is the search's identify request, the second the first
    // message of the image; the 60th is well inside the transfer.
    system.start (c.where == StuckIn::search ? 1 : 60);

    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return system.ports.waitUntilBlocked (0); },
                                         30000));
    EXPECT_NE (system.ports.blockedThread(), juce::Thread::getCurrentThreadId()) << "blocked on the message thread";

    if (c.where == StuckIn::search)
        EXPECT_FALSE (system.parts.downloader->isThreadRunning()) << "a run began behind a search that never ended";
    else
        EXPECT_TRUE (system.parts.downloader->isThreadRunning());

    bringAbout (system, c.ending);

    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return system.quitRequested.load(); },
                                         10000));
    // Nothing moves the simulated clock while the worker is stuck: the
    // ending began at this time.
    const auto begunAtMs = static_cast<double> (system.clock.now());
    EXPECT_EQ (system.lastLine().fromFirstOccurrenceOf ("result: ", true, false), "result: " + c.result);
    EXPECT_EQ (system.results(), 1);
    EXPECT_EQ (system.parts.controller->getExitStatus(), -1);

    // Should the teardown not finish, the guard ends the process: -1 (255),
    // 2.5 s after the ending began (the README promises it gone within 3 s).
    // The guard reads the clock at once on a recheck.
    system.clock.advance (UpdaterParts::closeLimitMs - 1);
    system.parts.recheckEnding();
    EXPECT_FALSE (system.ended.wait (200)) << "the guard fired before its 2.5 s";
    system.clock.advance (1);
    system.parts.recheckEnding();
    ASSERT_TRUE (system.ended.wait (10000)) << "2.5 s after the ending began, nothing ended the process";
    EXPECT_EQ (system.endedWith.load(), -1);
    EXPECT_EQ (system.endedAtMs.load() - begunAtMs, UpdaterParts::closeLimitMs);

    // The teardown neither waits for the stuck thread nor kills it.
    const auto started = std::chrono::steady_clock::now();
    system.parts.release();
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (3));

    auto left = system.parts.takeLeftBehind();
    ASSERT_NE (left, nullptr) << "the downloader whose thread is stuck was not left behind";
    EXPECT_NE (system.ports.blockedThread(), nullptr) << "the stuck send is gone: killed?";

    if (c.where == StuckIn::transfer)
    {
        EXPECT_TRUE (left->downloader->isThreadRunning()) << "the stuck worker is gone: killed?";
    }

    system.ports.release();
    EXPECT_TRUE (left->downloader->stopWorker (10000));
}

INSTANTIATE_TEST_SUITE_P (
    App,
    AppStuckDriver,
    ::testing::Values (StuckCase { "searchTimeLimit", StuckIn::search, Ending::timeLimit, "failure: no pedal" },
                       StuckCase { "searchClose", StuckIn::search, Ending::close, "failure: closed" },
                       StuckCase { "searchSigterm", StuckIn::search, Ending::sigterm, "failure: signal" },
                       StuckCase { "transferTimeLimit", StuckIn::transfer, Ending::timeLimit, "failure: link lost during the transfer" },
                       StuckCase { "transferClose", StuckIn::transfer, Ending::close, "failure: closed" },
                       StuckCase { "transferSigterm", StuckIn::transfer, Ending::sigterm, "failure: signal" }),
    [] (const auto& info)
    { return std::string (info.param.name); });
} // namespace
