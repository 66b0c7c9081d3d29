#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
    be minutes.

    At each vertical blank of the watched window (JUCE's own timer, which
    runs for as long as the window has a peer, so no timer of this class's
    own), this looks at Xlib's queue (no round trip, no read) and, when it
    holds anything, runs JUCE's own X callback, which dispatches it all in
    order. JUCE calls its vertical-blank listeners before that timer's own
    look, so what the look leaves behind waits one blank, about 10 ms. The
    events of every window of the display go through the one queue, the
    close question's and the help window's included.

    Created after JUCE has opened its display (juce::Desktop exists); it
    does nothing on other platforms.

    Threads: the message thread only. The window is not owned; once it is
    gone, this does nothing.
*/
class QueuedXEvents : private juce::ComponentMovementWatcher
    , private juce::ComponentPeer::VBlankListener
{
public:
    explicit QueuedXEvents (juce::Component& windowToWatch);
    ~QueuedXEvents() override;

    /** Dispatches what Xlib holds now; what each vertical blank does. True
        when it found anything to dispatch. */
    static bool dispatchQueued();

private:
    void onVBlank() override;
    void componentPeerChanged() override;
    void componentMovedOrResized (bool, bool) override {}
    void componentVisibilityChanged() override {}

    // The peer this listens to; JUCE makes a new one when the window's title
    // bar changes.
    juce::ComponentPeer* listenedTo = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QueuedXEvents)
};
