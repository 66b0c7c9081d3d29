// GoogleTest first: X's headers, asked for below, define macros (None,
// Bool) that its own would meet.
#include <gtest/gtest.h>

// JUCE's X11 declarations (XWindowSystem, X11Symbols) are only seen where the
// X headers are asked for before JUCE's GUI module is first included.
#if defined(__linux__)
    #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "support/MessageLoop.h"
#include "view/FocusFollower.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if defined(__linux__)

namespace
{
/** A top-level window with one button that takes the keyboard focus. */
struct FocusWindow : public juce::Component
{
    explicit FocusWindow (int x)
    {
        button.setWantsKeyboardFocus (true);
        addAndMakeVisible (button);
        setBounds (x, 100, 200, 100);
        button.setBounds (10, 10, 100, 30);
        addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        setVisible (true);
    }

    ~FocusWindow() override { removeFromDesktop(); }

    juce::TextButton button { "button" };
};

::Window handleOf (juce::Component& window)
{
    return static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (window.getPeer()->getNativeHandle()));
}

/** Whether the window manager has mapped the window: only then can it take
    the input focus. */
bool isViewable (juce::Component& window)
{
    if (window.getPeer() == nullptr)
        return false;

    auto* const display = juce::XWindowSystem::getInstance()->getDisplay();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XWindowAttributes attributes {};
    return juce::X11Symbols::getInstance()->xGetWindowAttributes (display, handleOf (window), &attributes) != 0
           && attributes.map_state == IsViewable;
}

/** Moves the server's input focus to the window and waits until the server
    has done it, without letting JUCE see the FocusIn that follows: the
    state of a FocusIn that JUCE dropped. */
void focusOnServerOnly (juce::Component& window)
{
    auto* const display = juce::XWindowSystem::getInstance()->getDisplay();
    auto* const x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xSetInputFocus (display, handleOf (window), RevertToParent, CurrentTime);
    x->xSync (display, False);
}

class ViewFocusFollower : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (juce::XWindowSystem::getInstance()->getDisplay(), nullptr) << "no X display: run the window tests through scripts/test";
        ASSERT_TRUE (testsupport::pumpUntil ([this]
                                             { return isViewable (first) && isViewable (second); },
                                             15000))
            << "the window manager did not map both windows within 15 s";
        // The first window holds the server's focus and, once JUCE has seen
        // it, JUCE's.
        focusOnServerOnly (first);
        ASSERT_TRUE (testsupport::pumpUntil ([this]
                                             {
                                                 first.button.grabKeyboardFocus();
                                                 return first.button.hasKeyboardFocus (false); }));
    }

    FocusWindow first { 100 };
    FocusWindow second { 400 };
};

TEST_F (ViewFocusFollower, GivesJuceFocusToTheWindowTheServerFocused)
{
    view::FocusFollower follower (second);
    focusOnServerOnly (second);

    EXPECT_TRUE (follower.follow());
    EXPECT_TRUE (second.isParentOf (juce::Component::getCurrentlyFocusedComponent()))
        << "JUCE's focus stayed outside the window that has the server's";
    EXPECT_FALSE (follower.follow()) << "a second look changed the focus again";
}

TEST_F (ViewFocusFollower, LeavesTheFocusAloneWhileTheServerFocusesAnotherWindow)
{
    view::FocusFollower follower (second);
    focusOnServerOnly (first);

    EXPECT_FALSE (follower.follow());
    EXPECT_TRUE (first.button.hasKeyboardFocus (false));
}
} // namespace

#endif
