/*
 * Checks that a worker's sleep on a simulated clock lets messages posted earlier be handled before
 * time moves on, while a sleep on the message thread just advances the clock.
 */
#include "pedal/MessageThreadSleeper.h"
#include "support/MessageLoop.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace
{
using pedal::SimClock;

TEST (VirtualMidiClockMessageThreadSleeper, WorkerSleepWaitsForWhatItPostedBeforeTimeMoves)
{
    SimClock clock (SimClock::Mode::simulated);
    pedal::MessageThreadSleeper sleeper (clock);
    // The start value -1 tells "not handled" from time 0, at which the callback is expected to
    // run.
    std::atomic<juce::int64> handledAt { -1 };
    std::atomic<bool> done { false };

    std::thread worker ([&]
                        {
                            juce::MessageManager::callAsync ([&] { handledAt = clock.now(); });
                            sleeper.sleep (1000);
                            done = true; });

    // This thread has to run the loop before join(): the worker's callback is handled here, and
    // joining first would block the loop.
    ASSERT_TRUE (testsupport::pumpUntil ([&]
                                         { return done.load(); }));
    worker.join();

    EXPECT_EQ (handledAt.load(), 0) << "handled before the worker's sleep moved the clock";
    EXPECT_EQ (clock.now(), 1000);
    EXPECT_EQ (sleeper.getSleeps(), (std::vector<int> { 1000 }));
}

TEST (VirtualMidiClockMessageThreadSleeper, OnTheMessageThreadItJustAdvances)
{
    SimClock clock (SimClock::Mode::simulated);
    pedal::MessageThreadSleeper sleeper (clock);
    bool handled = false;
    juce::MessageManager::callAsync ([&]
                                     { handled = true; });

    sleeper.sleep (300);

    EXPECT_EQ (clock.now(), 300);
    EXPECT_FALSE (handled) << "it must not pump the loop it is called from";
    testsupport::pumpPending();
    EXPECT_TRUE (handled);
}
} // namespace
