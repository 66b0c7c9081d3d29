#pragma once

#include <juce_events/juce_events.h>

/**
    Hands JUCE the X events that Xlib has already read off the display's
    connection but nobody has dispatched.

    JUCE's Linux message loop dispatches X events only when poll() says the
    connection has bytes to read. Several of JUCE's own calls outside that
    callback read the connection too: above all the window's vertical-blank
    timer, which looks for the server's paint-finished notices while a paint
    is pending (XCheckTypedWindowEvent), and the pointer and property queries
    (XQueryPointer, XGetWindowProperty). Each such read takes everything the
    server has sent so far into Xlib's queue and leaves only what it asked
    for. The rest (a click, a close from the window manager, a drag-and-drop
    position) then waits in the queue, with nothing left on the socket to
    wake poll(), until the server happens to send something else: in a window
    that is not repainting, such as "Not found" waiting for a pedal, that can
    be minutes. Every checkIntervalMs this looks at Xlib's queue (no round
    trip, no read) and, when it holds anything, runs JUCE's own X callback,
    which dispatches it all in order.

    Created after JUCE has opened its display (juce::Desktop exists), in a
    process that has windows; it does nothing on other platforms.

    Threads: the message thread only (created, destroyed and ticking there).
*/
class QueuedXEvents : private juce::Timer
{
public:
    QueuedXEvents();
    ~QueuedXEvents() override;

    /** Dispatches what Xlib holds now; what the timer does each tick. True
        when it found anything to dispatch. */
    bool dispatchQueued();

    /** The longest an event waits in Xlib's queue because of this. Well
        under what a person notices; the ticks cost about as much as JUCE's
        own vertical-blank timer. */
    static constexpr int checkIntervalMs = 50;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QueuedXEvents)
};
