#include "controller/Watchdog.h"

namespace controller
{
namespace
{
    // The longest the thread goes without reading the clock: a clock that
    // jumps (a simulated one, or a machine woken from sleep) is noticed
    // within this time even without recheck().
    constexpr int longestWaitMs = 1000;
} // namespace

Watchdog::Watchdog (Clock clockToUse)
    : juce::Thread ("Watchdog")
    , clock (std::move (clockToUse))
{
}

Watchdog::~Watchdog()
{
    // The thread only waits on its own event between readings, so it leaves
    // at once; an action that is running is let finish.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

void Watchdog::arm (double atMs, std::function<void()> action)
{
    {
        const juce::ScopedLock sl (lock);
        pending = std::move (action);
        dueAtMs = atMs;
    }

    if (! isThreadRunning())
        startThread();

    notify();
}

void Watchdog::disarm()
{
    const juce::ScopedLock sl (lock);
    pending = nullptr;
}

void Watchdog::recheck() { notify(); }

void Watchdog::run()
{
    while (! threadShouldExit())
    {
        std::function<void()> action;
        int waitMs = longestWaitMs;

        {
            const juce::ScopedLock sl (lock);

            if (pending)
            {
                const auto left = dueAtMs - clock();

                if (left <= 0.0)
                    action = std::exchange (pending, nullptr);
                else
                    waitMs = juce::jlimit (1, longestWaitMs, static_cast<int> (std::ceil (left)));
            }
        }

        if (action)
        {
            fired = true;
            action();
            continue;
        }

        wait (waitMs);
    }
}
} // namespace controller
