#include "app/MessageThreadWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace
{
struct WatchCase
{
    const char* name;
    std::vector<double> turnsAtMs; ///< when the message thread turned
    double checkedAtMs;
    bool stalled;
};

void PrintTo (const WatchCase& c, std::ostream* os) { *os << c.name; }

class AppMessageThreadWatch : public ::testing::TestWithParam<WatchCase>
{
};

// Time is the test's, and so are the turns: the watch's timer is not
// started. The watchdog reads the clock at once on a recheck.
TEST_P (AppMessageThreadWatch, CallsItsEndingOnceTheThreadHasNotTurnedForItsLimit)
{
    const auto& c = GetParam();
    std::atomic<double> nowMs { 0.0 };
    std::atomic<int> calls { 0 };
    juce::WaitableEvent called;
    MessageThreadWatch watch (
        [&]
        {
            ++calls;
            called.signal(); },
        [&nowMs]
        { return nowMs.load(); },
        false);

    for (const auto at : c.turnsAtMs)
    {
        nowMs = at;
        watch.noteTurn();
        watch.recheck();
    }

    nowMs = c.checkedAtMs;
    watch.recheck();
    EXPECT_EQ (called.wait (c.stalled ? 10000 : 200), c.stalled);
    EXPECT_EQ (calls.load(), c.stalled ? 1 : 0);

    // Once is all: the ending it starts does not return.
    nowMs = nowMs + MessageThreadWatch::limitMs;
    watch.recheck();
    called.wait (200);
    EXPECT_EQ (calls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P (
    App,
    AppMessageThreadWatch,
    ::testing::Values (WatchCase { "neverTurnedWithinTheLimit", {}, MessageThreadWatch::limitMs - 1.0, false },
                       WatchCase { "neverTurnedForTheLimit", {}, MessageThreadWatch::limitMs, true },
                       WatchCase { "turningEveryQuarterSecond", { 250, 500, 750, 1000 }, 1000 + MessageThreadWatch::limitMs - 1.0, false },
                       WatchCase { "stoppedAfterTurning", { 250, 500, 750, 1000 }, 1000 + MessageThreadWatch::limitMs, true }),
    [] (const auto& info)
    { return std::string (info.param.name); });

// The real timer and thread: a message loop that turns is never taken for a
// stalled one, and one that stops is noticed on the watch's own thread.
TEST (AppMessageThreadWatchLive, NoticesAStoppedLoopFromItsOwnThread)
{
    std::atomic<bool> called { false };
    std::atomic<bool> onOtherThread { false };
    const auto messageThread = juce::Thread::getCurrentThreadId();
    std::atomic<double> offset { 0.0 };
    MessageThreadWatch watch ([&]
                              {
                                  onOtherThread = juce::Thread::getCurrentThreadId() != messageThread;
                                  called = true; },
                              [&offset]
                              { return juce::Time::getMillisecondCounterHiRes() + offset.load(); });

    juce::MessageManager::getInstance()->runDispatchLoopUntil (1200);
    EXPECT_FALSE (called.load()) << "a turning loop taken for a stalled one";

    // The loop stands still from here on; the clock jumps past the limit.
    offset = MessageThreadWatch::limitMs + 1000.0;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 5000.0;
    while (! called.load() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (10);

    EXPECT_TRUE (called.load()) << "the loop stood still past the limit and nothing noticed";
    EXPECT_TRUE (onOtherThread.load());
}
} // namespace
