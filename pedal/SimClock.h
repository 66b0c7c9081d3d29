#pragma once

#include <condition_variable>
#include <functional>
#include <juce_core/juce_core.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace pedal
{
/**
    The time of the simulated MIDI world, and the one thread on which
    everything in it happens: deliveries to input callbacks, the pedal's
    answers, its restarts.

    Two modes:
    - simulated: time stands still until someone calls advance (ms). advance
      runs every event due up to the new time, in time order (events due at
      the same time in the order they were scheduled, also those scheduled
      while it runs), on the clock's thread, and returns when they are done.
      Several threads may advance at once: each waits until the clock has
      reached its own target; time never goes back. settle() is advance (0).
    - real time: events fire on the clock's thread when their real time has
      come; advance really sleeps; settle does nothing.

    Times are whole milliseconds since the clock was made.

    Threads: every function may be called from any thread, the clock's own
    included (advance there runs the due events in place). Events must not
    block waiting for another thread that is itself inside advance.
*/
class SimClock
{
public:
    enum class Mode
    {
        simulated,
        realTime
    };

    /** Tags events so that whoever scheduled them can cancel them. */
    using Owner = const void*;

    explicit SimClock (Mode mode = Mode::realTime);

    /** Stops the thread; events still queued are dropped. Nothing may use
        the clock any more once this has started. */
    ~SimClock();

    Mode getMode() const noexcept { return mode; }
    bool isSimulated() const noexcept { return mode == Mode::simulated; }

    /** Milliseconds since the clock was made (simulated or real). */
    juce::int64 now() const;

    /** Runs action on the clock's thread delayMs from now (a negative delay
        counts as 0). */
    void schedule (Owner owner, juce::int64 delayMs, std::function<void()> action);

    /** Runs action at the given time, or at once if it has passed. */
    void scheduleAt (Owner owner, juce::int64 timeMs, std::function<void()> action);

    /** Drops the owner's queued events and, called from another thread than
        the clock's, waits until none of its events is running. */
    void cancelAll (Owner owner);

    /** Simulated: moves time on by ms and runs what falls due. Real time:
        sleeps ms. */
    void advance (juce::int64 ms);

    /** Simulated: runs everything due at the current time before returning.
        Real time: nothing. */
    void settle();

    /** True on the thread that runs the events. */
    bool isClockThread() const;

    /** Events queued and not yet run (for tests). */
    int getPendingCount() const;

private:
    struct Event
    {
        Owner owner = nullptr;
        std::function<void()> action;
    };

    using Key = std::pair<juce::int64, juce::uint64>; // time, order of scheduling

    class EventThread;

    juce::int64 realNow() const;
    bool runOneDue (std::unique_lock<std::mutex>& lock, juce::int64 limit);
    bool isCancelling (Owner owner) const;
    void dropQueued (Owner owner);
    bool doneUpTo (juce::int64 target) const;
    void threadLoop();

    const Mode mode;
    const double startMs;

    // Everything below is guarded by mutex; cv wakes the thread and the
    // threads waiting in advance or cancelAll whenever it changes.
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::map<Key, Event> queue;
    juce::uint64 nextSequence = 0;
    juce::int64 simNow = 0;
    std::multiset<juce::int64> targets; // of the advance calls waiting from other threads
    std::vector<Owner> cancelling; // owners whose events are dropped instead of run
    std::vector<std::pair<Owner, juce::int64>> running; // owner and time of events in progress
    bool quit = false;

    std::unique_ptr<EventThread> thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimClock)
};
} // namespace pedal
