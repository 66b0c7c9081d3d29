#include "view/HelpContent.h"

namespace view
{
HelpContent::HelpContent (const juce::String& text)
{
    editor = std::make_unique<juce::TextEditor> (juce::String(), (juce::juce_wchar) 0);
    addAndMakeVisible (*editor);

    // The editor stamps its text colour on text as it is inserted, so the
    // colours go in before the text does.
    editor->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF0E222C));
    editor->setColour (juce::TextEditor::textColourId, juce::Colour (0xFFE2E2E2));

    editor->setMultiLine (true, true);
    editor->setReadOnly (true);
    editor->setText (text, true);
}

HelpContent::~HelpContent() = default;

void HelpContent::resized()
{
    editor->setBounds (0, 0, getWidth(), getHeight());
}
} // namespace view
