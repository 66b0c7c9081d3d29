#pragma once

#include "messages/ControllerIF.h"
#include "support/MessageLoop.h"
#include "support/WindowManager.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace viewtest
{
/** Stands in for the controller and remembers the type of everything it is sent. */
struct RecordingController : public controller::ControllerIF
{
    void receiveMessage (const message::BaseMessage& m) override { types.push_back (m.type); }

    std::vector<int> types;
};

/** The first direct child of parent of type T for which accept() holds. */
template <typename T, typename Predicate>
T* findChild (juce::Component& parent, Predicate accept)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<T*> (child))
            if (accept (*typed))
                return typed;

    return nullptr;
}

/** Every top-level window of type T on the desktop. */
template <typename T>
std::vector<T*> windowsOnDesktop()
{
    std::vector<T*> found;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* typed = dynamic_cast<T*> (desktop.getComponent (i)))
            found.push_back (typed);

    return found;
}

// Events that Xlib has already read off the connection (any call that asks
// the X server something reads them into Xlib's queue) are only handled when
// the connection next turns readable. Setting the window's title again is a
// harmless request that brings a PropertyNotify back and so flushes them.
inline void nudgeX (juce::Component& window)
{
    if (auto* peer = window.getPeer())
        peer->setTitle (window.getName());
}

/** Runs the loop until the window is on the desktop and visible. */
inline bool waitUntilShowing (juce::Component& window)
{
    return testsupport::pumpUntil ([&window]
                                   { return window.isVisible() && window.getPeer() != nullptr; });
}

/** Runs the loop until the window manager has framed the window and the
    window's content has the given size. A busy machine can keep the window
    manager waiting for a while; a display without a window manager, or one
    whose window manager ends during the wait, fails at once and says so. */
inline ::testing::AssertionResult waitUntilFramed (juce::Component& window, int contentWidth, int contentHeight)
{
    auto missing = testsupport::missingWindowManager();

    if (missing.isNotEmpty())
        return ::testing::AssertionFailure() << missing.toStdString();

    int checks = 0;

    const auto framedOrHopeless = [&]
    {
        if (++checks % 50 == 0)
        {
            nudgeX (window);
            missing = testsupport::missingWindowManager();

            if (missing.isNotEmpty())
                return true;
        }

        auto* peer = window.getPeer();
        return peer != nullptr && peer->getFrameSizeIfPresent() && window.getWidth() == contentWidth
               && window.getHeight() == contentHeight;
    };

    if (! testsupport::pumpUntil (framedOrHopeless, 15000))
        return ::testing::AssertionFailure() << "the window manager did not frame the window at a content size of "
                                             << contentWidth << "x" << contentHeight << " within 15 s (now "
                                             << window.getWidth() << "x" << window.getHeight() << ")";

    if (missing.isNotEmpty())
        return ::testing::AssertionFailure() << missing.toStdString();

    return ::testing::AssertionSuccess();
}
} // namespace viewtest
