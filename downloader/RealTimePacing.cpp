#include "downloader/RealTimePacing.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace downloader
{
double RealTimePacing::currentTimeMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

bool RealTimePacing::pauseFrom (double since, int milliseconds, const juce::Thread* worker)
{
    const auto end = since + milliseconds;

    for (;;)
    {
        if (worker != nullptr && worker->threadShouldExit())
            return false;

        const auto left = end - currentTimeMs();
        if (left <= 0.0)
            return true;

        if (left < 1.0)
        {
            // Waits are whole milliseconds; the last fraction is slept on
            // its own. The clock is read again after it: the Windows build's
            // sleep_for rounds a sleep under a millisecond down to none, and
            // the wait would end that much early.
            std::this_thread::sleep_for (std::chrono::microseconds (static_cast<juce::int64> (std::ceil (left * 1000.0))));
            continue;
        }

        // Rounded down, so the wait never ends past its time; the rest is
        // left for the next turn. juce::Thread::stopThread() notifies the
        // thread, which ends this wait early.
        const auto wholeMs = static_cast<int> (left);

        if (worker != nullptr)
            worker->wait (wholeMs);
        else
            juce::Thread::sleep (wholeMs);
    }
}
} // namespace downloader
