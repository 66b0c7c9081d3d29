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

QueuedXEvents::QueuedXEvents (juce::Component& windowToWatch)
    : juce::ComponentMovementWatcher (&windowToWatch)
{
    componentPeerChanged();
}

QueuedXEvents::~QueuedXEvents()
{
    // A peer that JUCE has already destroyed with its window has no
    // listeners left to remove.
    if (listenedTo != nullptr && juce::ComponentPeer::isValidPeer (listenedTo))
        listenedTo->removeVBlankListener (this);
}

void QueuedXEvents::componentPeerChanged()
{
    auto* const window = getComponent();
    auto* const peer = window != nullptr ? window->getPeer() : nullptr;

    if (peer == listenedTo)
        return;

    if (listenedTo != nullptr && juce::ComponentPeer::isValidPeer (listenedTo))
        listenedTo->removeVBlankListener (this);

    listenedTo = peer;

    if (listenedTo != nullptr)
        listenedTo->addVBlankListener (this);
}

void QueuedXEvents::onVBlank() { dispatchQueued(); }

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
