#pragma once

#include "downloader/Pacing.h"

namespace downloader
{
/**
    The shipped updater's waits: the real clock. A wait on the worker thread
    ends as soon as the thread is asked to exit (stopThread() wakes it), so
    closing the application mid-run never waits out a 20 s erase or a 30 s
    reconnect series. Any thread may call pause().
*/
class RealTimePacing : public Pacing
{
public:
    RealTimePacing() = default;

    bool pause (int milliseconds, const juce::Thread* worker) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RealTimePacing)
};
} // namespace downloader
