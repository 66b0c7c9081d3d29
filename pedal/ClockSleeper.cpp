/*
 * Records requested sleeps in a list and passes them on to the clock. The mutex guards the list
 * alone, not the clock.
 */
#include "pedal/ClockSleeper.h"

#include <numeric>

namespace pedal
{
ClockSleeper::ClockSleeper (SimClock& c)
    : clock (c) {}

void ClockSleeper::sleep (int ms)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        sleeps.push_back (ms);
    }

    // Called after the lock is released, so one sleeper does not block others or the readers while
    // the clock advances.
    clock.advance (ms);
}

std::vector<int> ClockSleeper::getSleeps() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return sleeps;
}

juce::int64 ClockSleeper::getTotalMs() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    // The int64 start value makes the sum 64-bit, so many int sleeps do not overflow it.
    return std::accumulate (sleeps.begin(), sleeps.end(), juce::int64 { 0 });
}

void ClockSleeper::clear()
{
    const std::lock_guard<std::mutex> lock (mutex);
    sleeps.clear();
}
} // namespace pedal
