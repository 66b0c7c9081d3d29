/*
 * Checks the clock that runs scheduled events, first in simulated time and then in real time. The
 * simulated tests queue events, move time with advance or settle, and compare what came of it,
 * usually through Trace: which events ran, at what time and on which thread. Events run on the
 * clock's own thread while the test waits inside advance or settle, so a test looks at the results
 * once that call has returned. Events carry an owner pointer, which is the key for cancelling
 * them.
 */
#include "pedal/SimClock.h"
#include "pedal/ClockSleeper.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace
{
using pedal::SimClock;

/** Records what ran, when and on which thread. */
struct Trace
{
    struct Entry
    {
        int tag;
        juce::int64 time;
        bool onClockThread;
    };

    std::mutex mutex;
    std::vector<Entry> entries;

    // Builds an event that reads the time and thread when it runs, not when mark is called. It
    // refers to this trace and to the clock, so both must outlive it. Some events call the result
    // directly to log a step from inside themselves.
    std::function<void()> mark (SimClock& clock, int tag)
    {
        return [this, &clock, tag]
        {
            const std::lock_guard<std::mutex> lock (mutex);
            entries.push_back ({ tag, clock.now(), clock.isClockThread() });
        };
    }

    std::vector<int> tags()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::vector<int> t;
        for (const auto& e : entries)
            t.push_back (e.tag);
        return t;
    }
};

class VirtualMidiClockSimulated : public ::testing::Test
{
protected:
    SimClock clock { SimClock::Mode::simulated };
    Trace trace;
};

TEST_F (VirtualMidiClockSimulated, TimeStandsStillUntilAdvanced)
{
    clock.schedule (this, 0, trace.mark (clock, 1));
    clock.schedule (this, 5, trace.mark (clock, 2));

    EXPECT_EQ (clock.now(), 0);
    EXPECT_TRUE (trace.tags().empty());
    // An event with delay 0 is queued like the other; being due is not enough to run it without
    // advance or settle.
    EXPECT_EQ (clock.getPendingCount(), 2);

    clock.advance (4);
    EXPECT_EQ (clock.now(), 4);
    EXPECT_EQ (trace.tags(), (std::vector<int> { 1 }));

    // 4 + 1 = 5, exactly the second event's time: the target itself counts as due.
    clock.advance (1);
    EXPECT_EQ (trace.tags(), (std::vector<int> { 1, 2 }));
    EXPECT_EQ (trace.entries[1].time, 5);
}

TEST_F (VirtualMidiClockSimulated, RunsInTimeOrderThenSchedulingOrderOnItsOwnThread)
{
    clock.schedule (this, 30, trace.mark (clock, 4));
    clock.schedule (this, 10, trace.mark (clock, 1));
    clock.schedule (this, 20, trace.mark (clock, 2));
    // Due at the same time as tag 2, so the order of scheduling decides.
    clock.schedule (this, 20, trace.mark (clock, 3));

    clock.advance (100);

    EXPECT_EQ (trace.tags(), (std::vector<int> { 1, 2, 3, 4 }));
    for (const auto& e : trace.entries)
        EXPECT_TRUE (e.onClockThread) << e.tag;

    // Inside an event now() is that event's due time, not the target of 100.
    EXPECT_EQ (trace.entries[0].time, 10);
    EXPECT_EQ (trace.entries[3].time, 30);
    EXPECT_EQ (clock.now(), 100);
}

TEST_F (VirtualMidiClockSimulated, EventsScheduledWhileAdvancingRunIfDueByTheTarget)
{
    clock.schedule (this, 10, [this]
                    {
                        trace.mark (clock, 1)();
                        // Delays count from the running event's time, 10, not from the target, so
                        // this one is due at 10 and still runs in this advance.
                        clock.schedule (this, 0, trace.mark (clock, 2));
                        // At 50, inside this advance; at 51, outside.
                        clock.schedule (this, 40, trace.mark (clock, 3));
                        clock.schedule (this, 41, trace.mark (clock, 4)); });

    clock.advance (50);
    EXPECT_EQ (trace.tags(), (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ (trace.entries[1].time, 10);
    EXPECT_EQ (clock.getPendingCount(), 1);

    clock.advance (1);
    EXPECT_EQ (trace.tags(), (std::vector<int> { 1, 2, 3, 4 }));
}

TEST_F (VirtualMidiClockSimulated, SettleRunsWhatIsDueNowAndNothingLater)
{
    clock.advance (7);
    clock.schedule (this, 0, [this]
                    {
                        trace.mark (clock, 1)();
                        // Queued only while settle is already running, yet due at 7, so settle has
                        // to run it too before it returns.
                        clock.schedule (this, 0, trace.mark (clock, 2)); });
    clock.schedule (this, 1, trace.mark (clock, 3));

    clock.settle();

    EXPECT_EQ (trace.tags(), (std::vector<int> { 1, 2 }));
    EXPECT_EQ (clock.now(), 7);
}

TEST_F (VirtualMidiClockSimulated, SchedulingInThePastRunsAtTheCurrentTime)
{
    clock.advance (100);
    // 20 is already 80 ms in the past. The clock cannot go back, so the event runs at 100.
    clock.scheduleAt (this, 20, trace.mark (clock, 1));
    clock.settle();

    ASSERT_EQ (trace.tags(), (std::vector<int> { 1 }));
    EXPECT_EQ (trace.entries[0].time, 100);
}

TEST_F (VirtualMidiClockSimulated, AdvanceOnTheClockThreadRunsDueEventsInPlace)
{
    clock.schedule (this, 5, trace.mark (clock, 2));
    clock.schedule (this, 0, [this]
                    {
                        trace.mark (clock, 1)();
                        // This is the clock thread itself, so waiting for that thread would never
                        // end; due events have to run right here. The one at 5 runs in the middle,
                        // time ends at 10, and the outer advance, whose target was 0, must not
                        // pull it back.
                        clock.advance (10);
                        trace.mark (clock, 3)(); });

    clock.advance (0);

    EXPECT_EQ (trace.tags(), (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ (trace.entries[2].time, 10);
    EXPECT_EQ (clock.now(), 10);
}

TEST_F (VirtualMidiClockSimulated, CancelAllDropsOnlyThatOwnersEvents)
{
    int other = 0;
    clock.schedule (this, 5, trace.mark (clock, 1));
    clock.schedule (&other, 5, trace.mark (clock, 2));
    clock.schedule (this, 6, trace.mark (clock, 3));

    clock.cancelAll (this);
    clock.advance (10);

    EXPECT_EQ (trace.tags(), (std::vector<int> { 2 }));
}

TEST_F (VirtualMidiClockSimulated, CancelAllWaitsForTheOwnersRunningEvent)
{
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::atomic<bool> finished { false };

    const auto blockingEvent = [&]
    {
        entered.set_value();
        releaseFuture.wait();
        // Set before the event returns, so a cancelAll that waits for the event sees it as true.
        finished = true;
        // Scheduled while the owner is being cancelled.
        clock.schedule (this, 5, trace.mark (clock, 1));
    };

    const auto cancel = [this, &finished]
    {
        clock.cancelAll (this);
        return finished.load();
    };

    clock.schedule (this, 0, blockingEvent);
    auto advancing = std::async (std::launch::async, [this]
                                 { clock.advance (0); });
    // The event must be running before it is cancelled; one still in the queue could be dropped
    // without any wait, and entered would never be set.
    entered.get_future().wait();

    auto cancelling = std::async (std::launch::async, cancel);
    EXPECT_EQ (cancelling.wait_for (std::chrono::milliseconds (0)), std::future_status::timeout);

    // Has to come before cancelling.get(): the cancel waits for the event and the event waits for
    // this.
    release.set_value();
    EXPECT_TRUE (cancelling.get());
    advancing.get();

    // Passes time 5, where the event scheduled during the cancel would have shown up.
    clock.advance (10);
    EXPECT_TRUE (trace.tags().empty());
}

TEST_F (VirtualMidiClockSimulated, ConcurrentAdvancesKeepTimeMonotonicAndRunEveryEventOnce)
{
    constexpr int eventCount = 400;
    std::vector<juce::int64> seenTimes;
    std::mutex seenMutex;

    for (int i = 0; i < eventCount; ++i)
        clock.schedule (this, i, [&, i]
                        {
                            const std::lock_guard<std::mutex> lock (seenMutex);
                            seenTimes.push_back (clock.now());
                            EXPECT_EQ (clock.now(), i); });

    const auto advancer = [this] (int step, int count)
    {
        juce::int64 last = 0;
        for (int i = 0; i < count; ++i)
        {
            const auto before = clock.now();
            clock.advance (step);
            const auto after = clock.now();
            // Other threads may move time on between the two readings, so only a lower bound
            // holds.
            EXPECT_GE (after, before + step);
            EXPECT_GE (after, last);
            last = after;
        }
    };

    std::thread a (advancer, 1, 200);
    std::thread b (advancer, 3, 100);
    std::thread c (advancer, 0, 300);
    a.join();
    b.join();
    c.join();
    // Takes the clock to at least 400, past the last event at 399, however the three threads
    // overlapped.
    clock.advance (eventCount);

    const std::lock_guard<std::mutex> lock (seenMutex);
    ASSERT_EQ (seenTimes.size(), static_cast<size_t> (eventCount));
    EXPECT_TRUE (std::is_sorted (seenTimes.begin(), seenTimes.end()));
}

TEST_F (VirtualMidiClockSimulated, ClockSleeperAdvancesAndRecords)
{
    pedal::ClockSleeper sleeper (clock);
    clock.schedule (this, 300, trace.mark (clock, 1));

    sleeper.sleep (300);
    sleeper.sleep (10);

    EXPECT_EQ (trace.tags(), (std::vector<int> { 1 }));
    EXPECT_EQ (clock.now(), 310);
    EXPECT_EQ (sleeper.getSleeps(), (std::vector<int> { 300, 10 }));
    EXPECT_EQ (sleeper.getTotalMs(), 310);

    sleeper.clear();
    EXPECT_TRUE (sleeper.getSleeps().empty());
}

TEST_F (VirtualMidiClockSimulated, DestroyingWithQueuedEventsDropsThem)
{
    auto other = std::make_unique<SimClock> (SimClock::Mode::simulated);
    std::atomic<int> ran { 0 };
    other->schedule (this, 10, [&ran]
                     { ++ran; });
    other.reset();
    EXPECT_EQ (ran.load(), 0);
}

//==============================================================================
TEST (VirtualMidiClockRealTime, EventsFireOnTheClockThreadWhenTheirTimeHasCome)
{
    SimClock clock (SimClock::Mode::realTime);
    std::promise<std::pair<juce::int64, bool>> fired;
    // Read before scheduling, so the due time cannot lie before scheduledAt + 15.
    const auto scheduledAt = clock.now();

    clock.schedule (nullptr, 15, [&]
                    { fired.set_value ({ clock.now(), clock.isClockThread() }); });

    auto future = fired.get_future();
    // The 5 seconds only bound how long a failure hangs; otherwise the wait ends as soon as the
    // event fires.
    ASSERT_EQ (future.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    const auto [time, onClockThread] = future.get();
    EXPECT_GE (time, scheduledAt + 15);
    EXPECT_TRUE (onClockThread);
    EXPECT_FALSE (clock.isSimulated());
}

TEST (VirtualMidiClockRealTime, AdvanceReallyWaitsAndSettleDoesNot)
{
    SimClock clock (SimClock::Mode::realTime);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    clock.settle();
    clock.advance (5);
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 4.5);
}
} // namespace
