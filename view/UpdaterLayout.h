#pragma once

#include <juce_graphics/juce_graphics.h>

namespace view
{
/**
    Where the main window's widgets sit in its content, which has a fixed size.

    The panel lays itself out with this, and rova_view_layout writes the same
    rectangles into a file for the system tests, which click the update button
    and read the progress bar's colours in pictures of the real window: a
    widget that moves here moves there too.

    Plain arithmetic on values: any thread.
*/
struct UpdaterLayout
{
    static constexpr int contentWidth = 650;
    static constexpr int contentHeight = 270;

    /** The layout for a content this wide (the window's own by default). */
    explicit UpdaterLayout (int width = contentWidth);

    juce::Rectangle<int> description;
    // Overlaps the right end of the description line; the text is drawn under it.
    juce::Rectangle<int> helpButton;
    juce::Rectangle<int> device;
    juce::Rectangle<int> status;
    juce::Rectangle<int> updateButton;
    juce::Rectangle<int> progressBar;
};
} // namespace view
