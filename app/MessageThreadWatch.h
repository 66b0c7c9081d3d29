#pragma once

#include "controller/Watchdog.h"

#include <functional>
#include <juce_events/juce_events.h>

/**
    Notices a message thread that has stopped turning: in an automatic run
    with a window, a display that stalls in the middle of the run (a hung X
    server, an SSH tunnel whose far end stopped reading) holds the message
    thread inside Xlib, and with it every window update, while the run
    itself goes on. Without this, such a run would end only at its time
    limit, the pedal's fate unknown to the window and the record alike.

    A timer on the message thread notes each turn, and each turn moves a
    controller::Watchdog's time on to limitMs after it: a thread that stops
    turning lets the watchdog's time come, and whenStalled runs once, on the
    watchdog's thread. whenStalled ends the run without the message thread
    (the record's line, the link closed by the worker) and must not wait for
    it.

    Threads: constructed and destroyed on the message thread; noteTurn() on
    the message thread (the timer) or a test's; recheck() on any.
*/
class MessageThreadWatch : private juce::Timer
{
public:
    /** Starts watching now: the first turn is now. Without a clock, JUCE's
        millisecond counter; startTimer false leaves the turns to a test. */
    explicit MessageThreadWatch (std::function<void()> whenStalled, controller::Watchdog::Clock clock = {}, bool startTimer = true);
    ~MessageThreadWatch() override;

    /** The message thread has turned now. */
    void noteTurn();

    /** Makes the watchdog read its clock again now (a moved test clock). */
    void recheck();

    /** How long the message thread may go without a turn. */
    static constexpr int limitMs = 5000;
    static constexpr int turnIntervalMs = 250;

private:
    void timerCallback() override;

    const std::function<void()> whenStalled;
    controller::Watchdog watchdog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageThreadWatch)
};
