#include "view/HelpWindow.h"

namespace view
{
HelpWindow::HelpWindow (const juce::String& text)
    : juce::DocumentWindow (juce::String(), juce::Colour (0xFF0E222C), juce::DocumentWindow::closeButton, true)
{
    lookAndFeel = std::make_unique<Orvenna_LookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

    content = std::make_unique<HelpContent> (text);

    // Resizable without limits: the text rewraps to whatever size it gets.
    setResizable (true, false);
    setContentNonOwned (content.get(), false);
    // Sized before the switch to the system's title bar, so that the native
    // window is created at its final size: one created at 1 x 1 and resized
    // while the window manager takes it over can be left at the manager's
    // idea of a size.
    centreWithSize (550, 400);
    setUsingNativeTitleBar (true);
    setName ("Firmware Update Help");
    setVisible (true);
}

HelpWindow::~HelpWindow() = default;

void HelpWindow::closeButtonPressed()
{
    setVisible (false);
}
} // namespace view
