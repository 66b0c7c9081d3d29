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
            // Waits are whole milliseconds; the last fraction is slept
            // precisely, too short to need the exit request.
            std::this_thread::sleep_for (std::chrono::microseconds (static_cast<juce::int64> (std::ceil (left * 1000.0))));
            return worker == nullptr || ! worker->threadShouldExit();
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
