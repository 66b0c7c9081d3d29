#pragma once

#include <functional>
#include <juce_core/juce_core.h>

namespace controller
{
/**
    Runs one action once its time has come, on a thread of its own, so that
    no other thread's block can hold it up: a MIDI driver that never returns
    from a send, on the worker or on the message thread, leaves this thread
    free to end the run.

    The time is read from an injected clock (milliseconds on any steady
    scale); between readings the thread waits at most a second, or until
    recheck() wakes it, so a test that moves a simulated clock calls
    recheck() and the action follows at once.

    Threads: arm(), disarm(), recheck() and hasFired() from any thread; the
    action runs on the watchdog's thread "Watchdog", never under a lock of
    this class. The destructor stops the thread, which only ever waits on its
    own event or runs the action; an action must not wait for this object's
    owner.
*/
class Watchdog : private juce::Thread
{
public:
    using Clock = std::function<double()>;

    explicit Watchdog (Clock clock);
    ~Watchdog() override;

    /** Runs action once clock() reaches atMs; a later arm() replaces an
        earlier one that has not fired. Starts the thread on the first call. */
    void arm (double atMs, std::function<void()> action);

    /** Forgets an action that has not fired yet. */
    void disarm();

    /** Makes the thread read the clock again now. */
    void recheck();

    /** Whether an armed action has run. */
    bool hasFired() const noexcept { return fired.load(); }

    double now() const { return clock(); }

private:
    void run() override;

    const Clock clock;
    juce::CriticalSection lock;
    std::function<void()> pending; // lock
    double dueAtMs = 0.0; // lock
    std::atomic<bool> fired { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Watchdog)
};
} // namespace controller
