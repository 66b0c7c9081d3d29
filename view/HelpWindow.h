#pragma once

#include "view/HelpContent.h"
#include "view/Orvenna_LookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace view
{
/**
    The "Firmware Update Help" window: the help text in a resizable window of
    its own, separate from the main window, which owns it.

    Closing it only hides it; the main window builds a fresh one for the next
    request and deletes this one then.

    Message thread only.
*/
class HelpWindow : public juce::DocumentWindow
{
public:
    explicit HelpWindow (const juce::String& text);
    ~HelpWindow() override;

    void closeButtonPressed() override;

private:
    std::unique_ptr<HelpContent> content;

    // Made the default while this window is built. Declared last so that it
    // goes first: the window that replaces this one has installed its own by
    // the time this one is deleted, so the default never dangles.
    std::unique_ptr<Orvenna_LookAndFeel> lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpWindow)
};
} // namespace view
