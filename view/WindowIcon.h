#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace view
{
/**
    The updater's icon (app/icon/rova38-updater.svg) for its windows.

    The program carries the drawing itself and renders it at the size asked
    for. On Windows and macOS the system takes the icon from the executable or
    the bundle; on Linux the window manager knows only what the window tells
    it, so the main window hands it this picture.

    Message thread only (it makes a Drawable and draws into an Image).
*/
class WindowIcon
{
public:
    /** The icon as a square ARGB picture of size x size pixels, transparent
        around the pedal; an invalid Image if the drawing cannot be read. */
    static juce::Image create (int size);

private:
    WindowIcon() = delete;
};

namespace embedded
{
    /** The SVG text, generated from the drawing at configure time. */
    extern const char windowIconSvg[];
} // namespace embedded
} // namespace view
