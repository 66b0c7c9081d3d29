#include "downloader/RealTimePacing.h"

#include <gtest/gtest.h>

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
} // namespace
