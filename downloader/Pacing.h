#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/**
    How the downloader waits between the steps of an update run.

    The run's timing is fixed (500 ms erase polls, 125 or 100 ms between
    packages, 1000 ms reconnect and revision waits); this only decides how
    the waiting is done and on which clock, so that tests can run a whole
    update in milliseconds and see every wait that was asked for.

    Called on the downloader's two threads, the worker and the link thread,
    each passing itself as worker so that its waits end when it is asked to
    exit; worker is null only for a caller outside the downloader. Never
    called on the message thread.
*/
class Pacing
{
public:
    virtual ~Pacing() = default;

    /** The clock the waits are measured on, in milliseconds; only the
        difference between two readings means anything. */
    virtual double currentTimeMs() = 0;

    /** Waits until the given time has passed since `since`, a reading of
        currentTimeMs(); returns at once when it already has. Returns false
        when the wait was cut short because worker has been asked to exit;
        the caller then stops. */
    virtual bool pauseFrom (double since, int milliseconds, const juce::Thread* worker) = 0;

    /** Waits for the given time from now; false as for pauseFrom(). */
    bool pause (int milliseconds, const juce::Thread* worker)
    {
        return pauseFrom (currentTimeMs(), milliseconds, worker);
    }
};
} // namespace downloader
