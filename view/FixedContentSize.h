#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <optional>

namespace view
{
/**
    Keeps the content of a fixed-size window with the system's title bar at
    the size it was designed for.

    JUCE 7 applies a window's resize limits to the window together with the
    frame that the window manager puts around it, and tells the window manager
    so: equal limits of the content's size would shrink the content by the
    frame. Once the frame's size is known, this widens the limits by it; the
    window keeps its place.

    Message thread only. The window must outlive this object.
*/
class FixedContentSize : private juce::ComponentListener
{
public:
    FixedContentSize (juce::ResizableWindow& window, int contentWidth, int contentHeight);
    ~FixedContentSize() override;

private:
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    void update();

    juce::ResizableWindow& window;
    const int width;
    const int height;
    std::optional<juce::BorderSize<int>> frameAllowedFor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FixedContentSize)
};
} // namespace view
