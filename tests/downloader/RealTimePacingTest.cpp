#include "downloader/RealTimePacing.h"

#include <gtest/gtest.h>
#include <ostream>

namespace
{
/** A thread that only exists to be waited on; run() is never started. */
struct IdleWorker : public juce::Thread
{
    IdleWorker()
        : juce::Thread ("pacing test") {}
    void run() override {}
};

struct ImmediateCase
{
    const char* name;
    double sinceFromNowMs; ///< when the wait counts from, relative to now
    int milliseconds;
    bool exitRequested;
    bool expected;
};

class RealTimePacingReturnsAtOnce : public ::testing::TestWithParam<ImmediateCase>
{
};

// None of these may sleep: a wait whose time has passed (a send that took
// longer than the pace) or a worker that is being stopped returns at once.
TEST_P (RealTimePacingReturnsAtOnce, WithoutWaitingOutTheTime)
{
    const auto& c = GetParam();
    downloader::RealTimePacing pacing;
    IdleWorker worker;
    if (c.exitRequested)
        worker.signalThreadShouldExit();

    const auto start = pacing.currentTimeMs();
    EXPECT_EQ (pacing.pauseFrom (start + c.sinceFromNowMs, c.milliseconds, &worker), c.expected);
    EXPECT_LT (pacing.currentTimeMs() - start, 500.0);
}

INSTANTIATE_TEST_SUITE_P (Downloader,
                          RealTimePacingReturnsAtOnce,
                          ::testing::Values (ImmediateCase { "timeAlreadyPassed", -10000.0, 100, false, true },
                                             ImmediateCase { "exitRequested", 0.0, 60000, true, false },
                                             ImmediateCase { "exitRequestedAfterTheTime", -10000.0, 100, true, false }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

struct FullWaitCase
{
    const char* name;
    double sinceBeforeNowMs; ///< how long before now the wait counts from
    int milliseconds;
    bool onWorker;
};

void PrintTo (const FullWaitCase& c, std::ostream* os) { *os << c.name; }

class RealTimePacingWaits : public ::testing::TestWithParam<FullWaitCase>
{
};

// The one place where the real clock is what is under test: a wait must not
// end before its time, not even by a millisecond, or the pace between
// packages runs faster than the pedal's boot loader takes them. Short waits,
// so the case costs a few tens of milliseconds.
TEST_P (RealTimePacingWaits, TheirFullTimeAndNotMuchMore)
{
    const auto& c = GetParam();
    downloader::RealTimePacing pacing;
    IdleWorker worker;

    const auto since = pacing.currentTimeMs() - c.sinceBeforeNowMs;
    EXPECT_TRUE (pacing.pauseFrom (since, c.milliseconds, c.onWorker ? &worker : nullptr));
    const auto waited = pacing.currentTimeMs() - since;

    EXPECT_GE (waited, static_cast<double> (c.milliseconds));
    EXPECT_LT (waited, c.milliseconds + 250.0) << "overslept";
}

INSTANTIATE_TEST_SUITE_P (Downloader,
                          RealTimePacingWaits,
                          ::testing::Values (FullWaitCase { "fromNowOnTheWorker", 0.0, 12, true },
                                             FullWaitCase { "fromNowOnTheMessageThread", 0.0, 12, false },
                                             FullWaitCase { "partlyPassedOnTheWorker", 4.5, 9, true },
                                             FullWaitCase { "underAMillisecondLeft", 0.6, 1, false },
                                             FullWaitCase { "onePace", 0.0, 100, true }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });
} // namespace
