#pragma once

#include "midi/Sleeper.h"

#include <juce_core/juce_core.h>

namespace midi
{
/**
    Sleeps for real with juce::Thread::sleep: the updater's waits.

    Threads: any thread; it has no state.
*/
class RealTimeSleeper : public Sleeper
{
public:
    RealTimeSleeper() = default;
    ~RealTimeSleeper() override = default;

    void sleep (int ms) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RealTimeSleeper)
};
} // namespace midi
