#pragma once

#include <functional>
#include <juce_core/juce_core.h>

/**
    Whether this process can open windows at all.

    On Linux (and the BSDs) windows need an X server: DISPLAY may be unset,
    name a server that is not there, or name one that refuses this process
    (no cookie for it, say over SSH). JUCE does not stop at that: it goes on
    without a connection and crashes as soon as a window is placed. So the
    application asks first, connecting the way JUCE will, through libX11
    loaded at run time (JUCE loads it the same way; the program is not linked
    to it). Windows and macOS always have a desktop to put windows on.

    Threads: the message thread, before any window exists. The check writes
    nothing: what Xlib itself would print about a refusal is silenced, so the
    application's own one line is all a script sees.
*/
class DisplayCheck
{
public:
    DisplayCheck() = delete;

    /** True when a connection to the display in DISPLAY can be opened (it is
        closed again at once) within limitMs; always true on Windows and
        macOS. A display that takes the connection and does not complete it
        in time counts as none: the attempt is left behind on a thread of
        its own, never waited for. */
    static bool canOpenWindows (int limitMs = connectLimitMs);

    /** How long a display may take to complete a connection. */
    static constexpr int connectLimitMs = 5000;

    /** Once the display is lost (the X server gone, an SSH -X session
        dropped), calls whenLost on the thread that noticed it, in place of
        JUCE's handler, after which Xlib would end the process with exit 1.
        whenLost must not return: the connection is dead, and nothing of
        JUCE's window code can run safely after it. Call after the first
        window exists (JUCE puts its own handler in place with its display).
        Does nothing on Windows and macOS. */
    static void whenLost (std::function<void()> whenLost);
};
