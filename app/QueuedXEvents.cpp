// JUCE's X11 declarations (XWindowSystem, X11Symbols) are only seen where the
// X headers are asked for before JUCE's GUI module is first included.
#if defined(__linux__)
    #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "app/QueuedXEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if defined(__linux__)
    // JUCE's hook for hosts that run its event loop's callbacks themselves.
    #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

QueuedXEvents::QueuedXEvents()
{
#if defined(__linux__)
    startTimer (checkIntervalMs);
#endif
}

QueuedXEvents::~QueuedXEvents() = default;

bool QueuedXEvents::dispatchQueued()
{
#if defined(__linux__)
    auto* const windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* const display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return false;

    auto* const x = juce::X11Symbols::getInstance();
    int fd = -1;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;

        // QueuedAlready: only what Xlib holds; no read, no round trip, so a
        // stalled server cannot hold the message thread here.
        if (x->xEventsQueued (display, QueuedAlready) <= 0)
            return false;

        fd = x->xConnectionNumber (display);
    }

    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    return true;
#else
    return false;
#endif
}

void QueuedXEvents::timerCallback()
{
    dispatchQueued();
}
