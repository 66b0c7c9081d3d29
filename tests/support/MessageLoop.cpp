#include "support/MessageLoop.h"

#include <atomic>
#include <memory>

namespace testsupport
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    auto* const mm = juce::MessageManager::getInstance();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        mm->runDispatchLoopUntil (1);
    }

    return true;
}

void pumpPending (int timeoutMs)
{
    // The queue is first in, first out: once the marker has been delivered,
    // everything posted before it has been delivered too.
    auto done = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([done]
                                     { *done = true; });
    pumpUntil ([done]
               { return done->load(); },
               timeoutMs);
}
} // namespace testsupport
