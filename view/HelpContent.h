#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace view
{
/**
    The help window's content: one read-only, word-wrapping text area that
    fills it and scrolls when the text is taller than the window.

    Message thread only.
*/
class HelpContent : public juce::Component
{
public:
    explicit HelpContent (const juce::String& text);
    ~HelpContent() override;

    void resized() override;

private:
    std::unique_ptr<juce::TextEditor> editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelpContent)
};
} // namespace view
