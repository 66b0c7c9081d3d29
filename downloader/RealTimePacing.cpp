#include "downloader/RealTimePacing.h"

#include <cmath>

namespace downloader
{
bool RealTimePacing::pause (int milliseconds, const juce::Thread* worker)
{
    if (worker == nullptr)
    {
        juce::Thread::sleep (milliseconds);
        return true;
    }

    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    for (;;)
    {
        if (worker->threadShouldExit())
            return false;

        const auto left = end - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0.0)
            return true;

        // juce::Thread::stopThread() notifies the thread, which ends this wait early.
        worker->wait (static_cast<int> (std::ceil (left)));
    }
}
} // namespace downloader
