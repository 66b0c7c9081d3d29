#include "pedal/MessageThreadSleeper.h"

#include <juce_events/juce_events.h>

namespace pedal
{
MessageThreadSleeper::MessageThreadSleeper (SimClock& c, int maxWait)
    : ClockSleeper (c)
    , maxWaitMs (maxWait)
{
}

void MessageThreadSleeper::sleep (int ms)
{
    auto* const mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm != nullptr && ! mm->isThisTheMessageThread())
    {
        // The queue is first in, first out: once the marker has run, so has
        // everything posted before this sleep.
        auto delivered = std::make_shared<juce::WaitableEvent>();

        if (juce::MessageManager::callAsync ([delivered]
                                             { delivered->signal(); }))
            delivered->wait (maxWaitMs);
    }

    ClockSleeper::sleep (ms);
}
} // namespace pedal
