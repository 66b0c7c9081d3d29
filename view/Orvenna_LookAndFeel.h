#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The updater's own look: dark blue-grey surfaces, pale grey text, flat
    buttons with a teal outline and a black progress bar that fills with teal.

    Everything it does not draw itself is LookAndFeel_V3's, fed with the colour
    table set up by the constructor.

    Message thread only, like every JUCE look and feel: it is created, installed
    and used by the components that paint with it.
*/
class Orvenna_LookAndFeel : public juce::LookAndFeel_V3
{
public:
    Orvenna_LookAndFeel();
    ~Orvenna_LookAndFeel() override;

    void drawButtonBackground (juce::Graphics& g,
                               juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;

    void drawButtonText (juce::Graphics& g,
                         juce::TextButton& button,
                         bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;

    void drawLabel (juce::Graphics& g, juce::Label& label) override;

    void drawProgressBar (juce::Graphics& g,
                          juce::ProgressBar& progressBar,
                          int width,
                          int height,
                          double progress,
                          const juce::String& textToShow) override;

protected:
    /** The clock that moves the stripes of a progress bar whose value is
        unknown, in milliseconds; the system's millisecond counter. */
    virtual juce::uint32 getStripeClockMs() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Orvenna_LookAndFeel)
};
