/*
 * Keeps a queue of timed actions and runs them on a thread of its own. scheduleAt files an action
 * under its time and a sequence number; runOneDue takes the front one, notes it in running and
 * calls it with the mutex released, so the action may use the clock itself. In simulated mode the
 * thread runs events only while targets holds the goal of a waiting advance; in real time it
 * sleeps until the front event is due. Waiting advance and cancelAll calls look again after each
 * action.
 */
#include "pedal/SimClock.h"

#include <algorithm>

namespace pedal
{
class SimClock::EventThread : public juce::Thread
{
public:
    explicit EventThread (SimClock& c)
        : juce::Thread ("SimClock events")
        , clock (c) {}

    void run() override { clock.threadLoop(); }

private:
    SimClock& clock;
};

SimClock::SimClock (Mode m)
    : mode (m)
    , startMs (juce::Time::getMillisecondCounterHiRes())
{
    // Stored before the start, because the first event may already call isClockThread, which
    // compares the current thread with this pointer.
    thread = std::make_unique<EventThread> (*this);
    thread->startThread();
}

SimClock::~SimClock()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        quit = true;
    }

    cv.notify_all();
    // A negative timeout waits without limit, so an event in progress ends before the members it
    // uses are destroyed.
    thread->stopThread (-1);
    thread.reset();
}

juce::int64 SimClock::realNow() const
{
    return static_cast<juce::int64> (juce::Time::getMillisecondCounterHiRes() - startMs);
}

juce::int64 SimClock::now() const
{
    if (mode == Mode::realTime)
        return realNow();

    const std::lock_guard<std::mutex> lock (mutex);
    return simNow;
}

void SimClock::schedule (Owner owner, juce::int64 delayMs, std::function<void()> action)
{
    scheduleAt (owner, now() + juce::jmax<juce::int64> (0, delayMs), std::move (action));
}

void SimClock::scheduleAt (Owner owner, juce::int64 timeMs, std::function<void()> action)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);

        // With simNow at 500, an event asked for 480 is filed under 500 and runs after those
        // already queued for 500.
        if (mode == Mode::simulated)
            timeMs = juce::jmax (timeMs, simNow);

        if (isCancelling (owner))
            return;

        queue.emplace (Key { timeMs, nextSequence++ }, Event { owner, std::move (action) });
    }

    cv.notify_all();
}

bool SimClock::isCancelling (Owner owner) const
{
    return std::find (cancelling.begin(), cancelling.end(), owner) != cancelling.end();
}

void SimClock::dropQueued (Owner owner)
{
    for (auto it = queue.begin(); it != queue.end();)
        it = it->second.owner == owner ? queue.erase (it) : std::next (it);
}

void SimClock::cancelAll (Owner owner)
{
    std::unique_lock<std::mutex> lock (mutex);
    dropQueued (owner);

    // An event that waited here for its own owner would be waiting for itself to end.
    if (isClockThread())
        return;

    // While a running event of the owner finishes, whatever it schedules is
    // dropped, and nothing of the owner's is started.
    cancelling.push_back (owner);
    cv.wait (lock, [this, owner]
             { return std::none_of (running.begin(), running.end(), [owner] (const auto& r)
                                    { return r.first == owner; }); });
    dropQueued (owner);
    // Takes out one entry only: two threads cancelling the same owner have added one each.
    cancelling.erase (std::find (cancelling.begin(), cancelling.end(), owner));
}

bool SimClock::runOneDue (std::unique_lock<std::mutex>& lock, juce::int64 limit)
{
    while (! queue.empty() && isCancelling (queue.begin()->second.owner))
        queue.erase (queue.begin());

    if (queue.empty() || queue.begin()->first.first > limit)
        return false;

    auto node = queue.extract (queue.begin());
    const auto time = node.key().first;
    auto event = std::move (node.mapped());

    if (mode == Mode::simulated)
        simNow = juce::jmax (simNow, time);

    running.emplace_back (event.owner, time);
    lock.unlock();

    // Restores the bookkeeping even if the action throws.
    struct Done
    {
        SimClock& clock;
        std::unique_lock<std::mutex>& lock;
        ~Done()
        {
            lock.lock();
            // An action that calls advance runs further events inside itself, so running grows and
            // shrinks as a stack and its last entry is this event's own.
            clock.running.pop_back();
            clock.cv.notify_all();
        }
    } done { *this, lock };

    event.action();
    return true;
}

// The caller holds the mutex. With a target of 110, an event of time 105 that has itself advanced
// the clock to 125 still holds the waiter back until it ends.
bool SimClock::doneUpTo (juce::int64 target) const
{
    if (simNow < target)
        return false;

    if (! queue.empty() && queue.begin()->first.first <= target)
        return false;

    return std::none_of (running.begin(), running.end(), [target] (const auto& r)
                         { return r.second <= target; });
}

void SimClock::advance (juce::int64 ms)
{
    ms = juce::jmax<juce::int64> (0, ms);

    if (mode == Mode::realTime)
    {
        if (ms > 0)
            juce::Thread::sleep (static_cast<int> (ms));
        return;
    }

    std::unique_lock<std::mutex> lock (mutex);
    const auto target = simNow + ms;

    if (isClockThread())
    {
        while (runOneDue (lock, target))
        {
        }

        simNow = juce::jmax (simNow, target);
        cv.notify_all();
        return;
    }

    // Equal targets may be in the set, so the iterator is kept to erase just this call's own.
    const auto entry = targets.insert (target);
    cv.notify_all();
    cv.wait (lock, [this, target]
             { return quit || doneUpTo (target); });
    targets.erase (entry);
}

void SimClock::settle()
{
    if (mode == Mode::simulated)
        advance (0);
}

bool SimClock::isClockThread() const
{
    return thread != nullptr && juce::Thread::getCurrentThread() == thread.get();
}

int SimClock::getPendingCount() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return static_cast<int> (queue.size());
}

void SimClock::threadLoop()
{
    std::unique_lock<std::mutex> lock (mutex);

    while (! quit)
    {
        if (mode == Mode::simulated)
        {
            if (targets.empty())
            {
                cv.wait (lock);
                continue;
            }

            const auto limit = *targets.rbegin();

            if (runOneDue (lock, limit))
                continue;

            // Time jumps to the limit only once nothing is due before it: with events at 30 and 70
            // and a limit of 100, simNow goes to 30, 70 and then 100.
            if (simNow < limit)
            {
                simNow = limit;
                cv.notify_all();
                continue;
            }

            cv.wait (lock);
            continue;
        }

        if (runOneDue (lock, realNow()))
            continue;

        // The event's time may have come since the check above, which would make the wait zero or
        // negative, hence the minimum of 1 ms.
        if (queue.empty())
            cv.wait (lock);
        else
            cv.wait_for (lock, std::chrono::milliseconds (juce::jmax<juce::int64> (1, queue.begin()->first.first - realNow())));
    }
}
} // namespace pedal
