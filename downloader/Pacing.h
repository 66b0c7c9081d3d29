#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/**
    How the downloader waits between the steps of an update run.

    The run's timing is fixed (500 ms erase polls, 125 or 100 ms between
    packages, 1000 ms reconnect and revision waits); this only decides how
    the waiting is done, so that tests can run a whole update in
    milliseconds and see every wait that was asked for.

    Called on the downloader's worker thread (with worker set) and on the
    message thread (with worker null).
*/
class Pacing
{
public:
    virtual ~Pacing() = default;

    /** Waits for the given time. Returns false when the wait was cut short
        because worker has been asked to exit; the caller then stops. */
    virtual bool pause (int milliseconds, const juce::Thread* worker) = 0;
};
} // namespace downloader
