// JUCE's X11 declarations (XWindowSystem, X11Symbols) are only seen where the
// X headers are asked for before JUCE's GUI module is first included.
#if defined(__linux__)
    #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "support/WindowManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace testsupport
{
juce::String missingWindowManager()
{
#if defined(__linux__)
    const auto name = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    auto* const display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return "no X display could be opened (DISPLAY=\"" + name
               + "\"): run the window tests through scripts/test, or after rova_start_display from scripts/lib/display.sh";

    // A window manager owns the selection WM_S<screen> for as long as it runs,
    // and the X server drops it the moment the manager's connection closes:
    // unlike the root window's _NET_SUPPORTING_WM_CHECK, which a killed window
    // manager leaves behind, it cannot outlive the manager.
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* const x = juce::X11Symbols::getInstance();
    const auto selection = x->xInternAtom (display, ("WM_S" + juce::String (x->xDefaultScreen (display))).toRawUTF8(), False);

    if (x->xGetSelectionOwner (display, selection) == None)
        return "no window manager runs on display " + name
               + ", so no window gets a frame: the display was started without one, or it has ended since";
#endif

    return {};
}
} // namespace testsupport
