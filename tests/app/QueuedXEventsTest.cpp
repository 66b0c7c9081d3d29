// GoogleTest first: X's headers, asked for below, define macros (None,
// Bool) that its own would meet.
#include <gtest/gtest.h>

// JUCE's X11 declarations (XWindowSystem, X11Symbols) are only seen where the
// X headers are asked for before JUCE's GUI module is first included.
#if defined(__linux__)
    #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "app/QueuedXEvents.h"
#include "support/MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if defined(__linux__)

namespace
{
/** A second client of the display that starts a drag over a window, as a
    file manager would: JUCE answers the drag's XdndEnter with an XdndStatus
    from its message thread, so an answer shows that the window's events were
    dispatched. */
class DragSource
{
public:
    DragSource()
        : x (juce::X11Symbols::getInstance())
        , display (x->xOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;

        source = x->xCreateWindow (display, x->xDefaultRootWindow (display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, nullptr);
        xdndEnter = x->xInternAtom (display, "XdndEnter", False);
        xdndStatus = x->xInternAtom (display, "XdndStatus", False);
        // No text and no file list: JUCE asks no data for it.
        offeredType = x->xInternAtom (display, "application/x-rova-queued-x-events-test", False);
    }

    ~DragSource()
    {
        if (display == nullptr)
            return;

        x->xDestroyWindow (display, source);
        x->xCloseDisplay (display);
    }

    bool isConnected() const { return display != nullptr; }

    /** Sends the enter and returns once the server has delivered it to the
        window's client: it is in that client's socket or already read. */
    void enter (::Window target)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = target;
        event.xclient.message_type = xdndEnter;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long> (source);
        event.xclient.data.l[1] = 3L << 24; // version 3, the types in the message itself
        event.xclient.data.l[2] = static_cast<long> (offeredType);
        x->xSendEvent (display, target, False, NoEventMask, &event);
        x->xSync (display, False);
    }

    /** Whether JUCE's XdndStatus has come by now. */
    bool answered()
    {
        x->xSync (display, False);

        while (x->xPending (display) > 0)
        {
            XEvent event;
            x->xNextEvent (display, &event);

            if (event.type == ClientMessage && event.xclient.message_type == xdndStatus)
                return true;
        }

        return false;
    }

private:
    juce::X11Symbols* const x;
    ::Display* const display;
    ::Window source = 0;
    Atom xdndEnter = 0, xdndStatus = 0, offeredType = 0;
};

class AppQueuedXEvents : public ::testing::Test
{
protected:
    void SetUp() override
    {
        display = juce::XWindowSystem::getInstance()->getDisplay();
        ASSERT_NE (display, nullptr) << "no X display: run the window tests through scripts/test";
        source = std::make_unique<DragSource>();
        ASSERT_TRUE (source->isConnected());

        window.setSize (200, 100);
        window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        window.setVisible (true);
        ASSERT_TRUE (testsupport::pumpUntil ([this]
                                             { return window.getPeer() != nullptr && window.isShowing(); }));
        // The first paint and the window manager's framing are over, and
        // nothing more comes from the server by itself.
        testsupport::pumpUntil ([]
                                { return false; },
                                500);
    }

    void TearDown() override { window.removeFromDesktop(); }

    /** Delivers an enter to the window and reads it off JUCE's connection
        into Xlib's queue without dispatching it, as JUCE's own round trips
        outside its X callback do; true once it is in the queue. */
    bool strandAnEnter()
    {
        auto* const x = juce::X11Symbols::getInstance();
        const auto queued = [&]
        {
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            return x->xEventsQueued (display, QueuedAlready);
        };
        const auto before = queued();

        source->enter (static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (window.getPeer()->getNativeHandle())));

        for (int tries = 0; tries < 100; ++tries)
        {
            {
                // A round trip: what the server sent before its reply, the
                // enter among it, is read into the queue, and nothing is
                // dispatched. (XEventsQueued reads nothing while the queue
                // holds anything already.)
                const juce::XWindowSystemUtilities::ScopedXLock lock;
                x->xSync (display, False);
            }

            if (queued() > before)
                return true;

            juce::Thread::sleep (10);
        }

        return false;
    }

    ::Display* display = nullptr;
    std::unique_ptr<DragSource> source; // after JUCE has loaded Xlib
    juce::Component window;
};

TEST_F (AppQueuedXEvents, DispatchesAnEventThatXlibReadAndNobodyDispatched)
{
    ASSERT_TRUE (strandAnEnter());

    EXPECT_TRUE (QueuedXEvents::dispatchQueued());
    EXPECT_TRUE (testsupport::pumpUntil ([this]
                                         { return source->answered(); },
                                         2000))
        << "the window never answered the drag that sat in Xlib's queue";
}

TEST_F (AppQueuedXEvents, TheWindowsVerticalBlankDispatchesThemWithoutAnyOtherEvent)
{
    // Nothing else reaches the window meanwhile: without the look at each
    // vertical blank the enter stays in the queue until the server sends
    // something else, and a window that is not repainting waits for good.
    QueuedXEvents queuedXEvents (window);
    ASSERT_TRUE (strandAnEnter());

    EXPECT_TRUE (testsupport::pumpUntil ([this]
                                         { return source->answered(); },
                                         5000))
        << "the window did not answer a drag that sat in Xlib's queue within 5 s";
}
} // namespace

#endif
