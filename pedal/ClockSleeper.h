#pragma once

#include "midi/Sleeper.h"
#include "pedal/SimClock.h"

#include <mutex>
#include <vector>

namespace pedal
{
/**
    A midi::Sleeper on a SimClock: sleep (ms) is clock.advance (ms), so a
    link or downloader handed this sleeps in simulated time (or really, on a
    real-time clock). It records every sleep asked for, so tests can check
    how long the code under test meant to wait.

    Threads: any thread; several may sleep at once. The clock must outlive it.
*/
class ClockSleeper : public midi::Sleeper
{
public:
    explicit ClockSleeper (SimClock& clock);
    ~ClockSleeper() override = default;

    void sleep (int ms) override;

    /** Every sleep so far, in the order asked. */
    std::vector<int> getSleeps() const;
    juce::int64 getTotalMs() const;
    void clear();

private:
    SimClock& clock;
    mutable std::mutex mutex;
    std::vector<int> sleeps; // mutex

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClockSleeper)
};
} // namespace pedal
