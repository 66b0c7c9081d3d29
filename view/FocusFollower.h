#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace view
{
/**
    Keeps JUCE's keyboard focus with a window that the desktop has given the
    input focus to.

    JUCE takes a window's FocusIn only where the X server still reports the
    focus on that window when the event is handled. When the focus moves
    twice in quick succession (the window manager's own choice for a new
    window, then the user's or a script's), the event for the window that
    ends up focused can be dropped: the window then has the desktop's focus,
    but none of its components has JUCE's, and keys reach the window itself.
    In the close question that turns the Tab meant to move from "Keep
    updating" to "Stop and close" into a move onto "Keep updating", and the
    Return after it keeps the run going. Every checkIntervalMs this asks
    whether the window has the desktop's focus while JUCE's is elsewhere,
    and if so gives the window JUCE's focus too (its default component, the
    first button).

    Threads: the message thread only. The window is not owned and must
    outlive this object.
*/
class FocusFollower : private juce::Timer
{
public:
    explicit FocusFollower (juce::Component& windowToFollow);
    ~FocusFollower() override;

    /** One look, as each tick makes; true when it had to give the window
        JUCE's focus. */
    bool follow();

    static constexpr int checkIntervalMs = 100;

private:
    void timerCallback() override;

    juce::Component& window;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusFollower)
};
} // namespace view
