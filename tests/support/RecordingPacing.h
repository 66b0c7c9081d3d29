#pragma once

#include "downloader/Pacing.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace testsupport
{
/**
    The downloader's waits for tests: records every wait, moves simulated
    time instead of sleeping, and keeps the worker in step with the message
    thread.

    A worker's wait first lets the message thread deliver everything queued
    so far (the reopen request it just posted, say), then moves time on to
    the time the wait counts from plus its length (nothing when that has
    passed). So a whole run takes milliseconds and still happens in the
    order the real clock would give.

    lateBy lets a test make a wake-up come late: the clock then moves that
    much further than the wait asked for, as a busy machine does.

    holdAt lets a test stop the worker inside a given wait (by its index in
    the record) until the thread is asked to exit, as closing the
    application mid-run does.
*/
class RecordingPacing : public downloader::Pacing
{
public:
    struct Wait
    {
        int ms;
        bool onWorker;
    };

    /** Simulated time in ms, and a way to move it forward by ms; both may be
        left empty for tests that only record. */
    std::function<double()> now;
    std::function<void (int)> advance;

    /** Wait index at which the worker blocks until asked to exit; -1: never. */
    std::atomic<int> holdAt { -1 };
    std::atomic<bool> holding { false };

    /** Extra ms by which the wait of the given index ends late (0: on time);
        may be left empty. Called on the waiting thread. */
    std::function<int (int waitIndex)> lateBy;

    double currentTimeMs() override;
    bool pauseFrom (double since, int milliseconds, const juce::Thread* worker) override;

    std::vector<Wait> getWaits() const;
    std::vector<int> getWorkerWaits() const;

private:
    bool flushMessageThread (const juce::Thread& worker);

    mutable std::mutex lock;
    std::vector<Wait> waits;
};
} // namespace testsupport
