#pragma once

#include "downloader/Pacing.h"

namespace downloader
{
/**
    The shipped updater's waits: the real clock. A wait on the worker thread
    ends as soon as the thread is asked to exit (stopThread() wakes it), so
    closing the application mid-run never waits out a 20 s erase or a 30 s
    reconnect series. A wait ends within a fraction of a millisecond of its
    time: the pace between packages is measured from send to send, and whole
    milliseconds lost per wait would add up over hundreds of packages.
    Any thread may call currentTimeMs() and pauseFrom().
*/
class RealTimePacing : public Pacing
{
public:
    RealTimePacing() = default;

    double currentTimeMs() override;
    bool pauseFrom (double since, int milliseconds, const juce::Thread* worker) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RealTimePacing)
};
} // namespace downloader
