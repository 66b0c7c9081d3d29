/*
 * Plays the worker's waits against a scripted clock. Each wait is logged under a mutex; a worker's
 * wait may then be held, or is first brought in step with the message queue, and what is left of
 * it moves the clock on. Waits without a worker skip the hold and the flush.
 */
#include "support/RecordingPacing.h"

#include <juce_events/juce_events.h>
#include <memory>

namespace testsupport
{
double RecordingPacing::currentTimeMs()
{
    return now ? now() : 0.0;
}

bool RecordingPacing::pauseFrom (double since, int milliseconds, const juce::Thread* worker)
{
    int index;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Size before the append, so the first wait has index 0. holdAt and lateBy use the same
        // count, which runs across waits with and without a worker.
        index = static_cast<int> (waits.size());
        waits.push_back ({ milliseconds, worker != nullptr });
    }

    if (worker != nullptr)
    {
        if (index == holdAt.load())
        {
            holding = true;
            while (! worker->threadShouldExit())
                worker->wait (-1);
            return false;
        }

        if (! flushMessageThread (*worker))
            return false;
    }

    if (advance)
    {
        const auto late = lateBy ? lateBy (index) : 0;
        // The length counts from since, not from now: since 1000, 50 ms, 10 late and a clock at
        // 1020 leave 40.
        const auto left = since + milliseconds + late - currentTimeMs();
        if (left > 0)
            advance (static_cast<int> (left));
    }

    return worker == nullptr || ! worker->threadShouldExit();
}

bool RecordingPacing::flushMessageThread (const juce::Thread& worker)
{
    // The message queue is first in, first out: once this marker has run,
    // whatever the worker posted before has been handled.
    auto delivered = std::make_shared<juce::WaitableEvent>();
    // The lambda shares ownership, so a marker delivered after an early exit still finds its
    // event.
    juce::MessageManager::callAsync ([delivered]
                                     { delivered->signal(); });

    while (! delivered->wait (20))
        if (worker.threadShouldExit())
            return false;

    return true;
}

std::vector<RecordingPacing::Wait> RecordingPacing::getWaits() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return waits;
}

std::vector<int> RecordingPacing::getWorkerWaits() const
{
    std::vector<int> result;
    for (const auto& w : getWaits())
        if (w.onWorker)
            result.push_back (w.ms);
    return result;
}
} // namespace testsupport
