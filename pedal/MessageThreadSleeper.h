#pragma once

#include "pedal/ClockSleeper.h"

namespace pedal
{
/**
    A ClockSleeper for code that sleeps on a thread of its own while the
    message thread does part of its work (the downloader's worker posts a
    request to the message thread, then sleeps and looks at the result).

    In simulated time a plain ClockSleeper would let such a thread race ahead:
    its sleep moves the clock at once, before the message thread has handled
    what was posted. This one, called from any thread but the message thread,
    first waits until the message thread has delivered everything posted
    before the sleep (at most maxWaitMs of real time, in case nobody runs the
    message loop), and only then moves the clock. On the message thread it is
    a plain ClockSleeper.

    Threads: any thread; the message loop must be run (dispatched or pumped)
    for sleeps on other threads to return promptly.
*/
class MessageThreadSleeper : public ClockSleeper
{
public:
    explicit MessageThreadSleeper (SimClock& clock, int maxWaitMs = 5000);
    ~MessageThreadSleeper() override = default;

    void sleep (int ms) override;

private:
    const int maxWaitMs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageThreadSleeper)
};
} // namespace pedal
