#pragma once

#include <atomic>
#include <functional>
#include <juce_events/juce_events.h>

/**
    Notices a message thread that has stopped turning: in an automatic run
    with a window, a display that stalls in the middle of the run (a hung X
    server, an SSH tunnel whose far end stopped reading) holds the message
    thread inside Xlib, and with it every window update, while the run
    itself goes on. Without this, such a run would end only at its time
    limit, the pedal's fate unknown to the window and the record alike.

    A timer on the message thread notes each turn; a thread of the watch's
    own looks every checkIntervalMs and, once limitMs have passed without a
    turn, calls whenStalled once, on that thread. whenStalled ends the run
    without the message thread (the record's line, the link closed by the
    worker) and must not wait for the message thread.

    Threads: constructed and destroyed on the message thread; noteTurn() on
    the message thread (the timer) or a test's; check() on the watch's
    thread or a test's.
*/
class MessageThreadWatch : private juce::Timer
    , private juce::Thread
{
public:
    using Clock = std::function<double()>;

    /** Starts watching now; without a clock, JUCE's millisecond counter. */
    explicit MessageThreadWatch (std::function<void()> whenStalled, Clock clock = {}, bool startThreads = true);
    ~MessageThreadWatch() override;

    /** The message thread has turned now. */
    void noteTurn();

    /** Calls whenStalled if limitMs have passed since the last turn and it
        has not been called yet; true once it has been. */
    bool check();

    /** How long the message thread may go without a turn. */
    static constexpr int limitMs = 5000;
    static constexpr int turnIntervalMs = 250;
    static constexpr int checkIntervalMs = 500;

private:
    void timerCallback() override;
    void run() override;

    const std::function<void()> whenStalled;
    const Clock clock;
    std::atomic<double> lastTurnMs;
    std::atomic<bool> stalled { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageThreadWatch)
};
