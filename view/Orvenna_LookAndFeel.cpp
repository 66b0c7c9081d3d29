/*
 * Paints the buttons, popup menu backgrounds, labels and progress bars of the updater, and fills
 * the colour table that the rest of the inherited drawing looks its colours up in. Colours
 * therefore come from two places: the constants below, which the drawing uses directly, and the
 * table, which is read through findColour() and which a component can override for itself. JUCE
 * calls the draw methods while a component paints, and they keep no state between calls. The one
 * input that does not arrive as an argument or from the component is the clock that moves the
 * stripes of a progress bar.
 */
#include "view/Orvenna_LookAndFeel.h"

namespace
{
// These are used directly by the drawing below, so calling setColour() on a component or on this
// object does not change what they paint.
const juce::Colour windowBlue { 0xFF0E222C };
const juce::Colour buttonBlue { 0xFF16323F };
const juce::Colour teal { 0xFF2A657B };
const juce::Colour toggleOffGrey { 0xFF595C5D };
const juce::Colour toggleOnGrey { 0xFF999999 };
const juce::Colour buttonTextGrey { 0xFFCFCFCF };
const juce::Colour progressTextWhite { 0xFFE2E2E2 };
const juce::Colour progressBlack { 0xFF000000 };
} // namespace

Orvenna_LookAndFeel::Orvenna_LookAndFeel()
{
    // Inherited drawing (popup items, text editors, scroll bars, alert windows)
    // reads these too, so they hold even where no method below looks at them.
    setColour (juce::Slider::thumbColourId, juce::Colour (0xFFFFFFFF));
    setColour (juce::Slider::trackColourId, juce::Colour (0xFFCFCFCF));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xFF808080));
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xFFCFCFCF));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xFFCFCFCF));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xFF999999));
    setColour (juce::ComboBox::textColourId, juce::Colour (0xFFCFCFCF));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (0xFFCFCFCF));
    setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xFFB2B2B2));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFF0E222C));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xFFCFCFCF));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xFF445B65));
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF999999));
    setColour (juce::TextEditor::textColourId, juce::Colour (0xFF333333));
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0xFF999999));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::TextEditor::highlightColourId, juce::Colour (0xFFCFCFCF));
    setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xFF16323F));
    setColour (juce::DrawableButton::textColourOnId, juce::Colour (0xFFFFFFFF));
    setColour (juce::DrawableButton::textColourId, juce::Colour (0xFF000000));
    // drawButtonBackground() ignores the colour it is handed, so this entry does not tint a
    // button's body. The two text colours after it are read by drawButtonText() for toggling
    // buttons only.
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF00FFFF));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xFF00FFFF));
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xFF00FFFF));
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xFF595C5D));
    setColour (juce::AlertWindow::textColourId, juce::Colour (0xFFCFCFCF));
    setColour (juce::Label::textColourId, juce::Colour (0xFFCFCFCF));
    setColour (juce::Label::textWhenEditingColourId, juce::Colour (0xFFCFCFCF));
    setColour (juce::Label::backgroundWhenEditingColourId, juce::Colour (0xFF16323F));
    // Opaque, so that JUCE treats every progress bar as opaque.
    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xFFCFCFCF));
    // drawProgressBar() reads neither this entry nor the background one; the bar's visible colours
    // are the constants at the top.
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xFFCFCFCF));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xFF16323F));
    setColour (juce::ListBox::backgroundColourId, juce::Colour (0xFF0E222C));
}

Orvenna_LookAndFeel::~Orvenna_LookAndFeel() = default;

// Builds one path, fills it and strokes it. The pressed state is not drawn differently; only the
// mouse being over the button is, by a thicker line.
void Orvenna_LookAndFeel::drawButtonBackground (juce::Graphics& g,
                                                juce::Button& button,
                                                const juce::Colour&,
                                                bool shouldDrawButtonAsHighlighted,
                                                bool)
{
    // The outline is stroked along the half-pixel line so that its 1.2 px sit
    // inside the button; a button of one pixel has no room for it at all.
    const auto width = (float) button.getWidth() - 1.0f;
    const auto height = (float) button.getHeight() - 1.0f;

    if (width <= 0.0f || height <= 0.0f)
        return;

    // 15 % of the shorter side: a button of 100 x 30 gives 99 x 29 here and a radius of 4.35.
    const auto cornerSize = juce::jmin (0.15f * height, 0.15f * width);

    const auto left = button.isConnectedOnLeft();
    const auto right = button.isConnectedOnRight();
    const auto top = button.isConnectedOnTop();
    const auto bottom = button.isConnectedOnBottom();

    juce::Path outline;
    // A corner stays round only if neither of the two edges meeting there is connected. A button
    // connected on its left gets square corners at top left and bottom left, and so sits flush
    // against its neighbour.
    outline.addRoundedRectangle (0.5f,
                                 0.5f,
                                 width,
                                 height,
                                 cornerSize,
                                 cornerSize,
                                 ! (left || top),
                                 ! (right || top),
                                 ! (left || bottom),
                                 ! (right || bottom));

    // Toggling buttons are grey, with the body showing the state. When on, body and outline share
    // one grey, so the outline no longer stands out.
    const auto toggles = button.getClickingTogglesState();
    const auto body = toggles ? (button.getToggleState() ? toggleOnGrey : toggleOffGrey) : buttonBlue;
    const auto outlineColour = toggles ? toggleOnGrey : teal;

    g.setColour (body);
    g.fillPath (outline);

    // Stroked after the fill, which would otherwise cover the inner half of the line.
    g.setColour (outlineColour);
    g.strokePath (outline,
                  juce::PathStrokeType (shouldDrawButtonAsHighlighted ? 1.7f : 1.2f,
                                        juce::PathStrokeType::mitered,
                                        juce::PathStrokeType::butt));
}

void Orvenna_LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto font = getTextButtonFont (button, button.getHeight());
    g.setFont (font);

    // Only a toggling button takes its text colour from the table and fades to half when disabled;
    // a plain one keeps the same grey in either state.
    if (button.getClickingTogglesState())
    {
        const auto colourId = button.getToggleState() ? juce::TextButton::textColourOnId
                                                      : juce::TextButton::textColourOffId;
        g.setColour (button.findColour (colourId).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    }
    else
    {
        g.setColour (buttonTextGrey);
    }

    // Three tenths of the height, but at most 4 px: 3 for a height of 10, 4 for a height of 30.
    const auto yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    // Half the shorter side, used only for the indents; it is not the radius that
    // drawButtonBackground() rounds with.
    const auto cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;

    const auto fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    // A connected side has no curve to keep clear of, so its indent is smaller. For 100 x 30 and a
    // font height of 15, fontHeight is 9 and cornerSize 15: a free side gets 2 + 7 = 9, a
    // connected one 2 + 3 = 5, which leaves 86 px for text if only the left is connected.
    const auto leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const auto textWidth = button.getWidth() - leftIndent - rightIndent;

    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(),
                          leftIndent,
                          yIndent,
                          textWidth,
                          button.getHeight() - yIndent * 2,
                          juce::Justification::centred,
                          2,
                          0.0f);
}

void Orvenna_LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // A plain rectangle rather than a zero-radius rounded path: the path's
    // anti-aliased right edge leaves a faintly translucent last column.
    g.setColour (windowBlue);
    // Does not read PopupMenu::backgroundColourId. The constant and that entry hold the same
    // value, so change them together.
    g.fillRect (0, 0, width, height);
}

void Orvenna_LookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // While the label is being edited its text is not drawn here, as the label's editor shows it;
    // background and outline still are.
    if (! label.isBeingEdited())
    {
        // Deliberately fainter than JUCE's half alpha.
        const auto alpha = label.isEnabled() ? 1.0f : 0.248f;
        const auto font = getLabelFont (label);

        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (font);

        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());

        // As many lines as fit whole, but at least one: an area 40 px high with a font height of
        // 15 gives 2, and one 10 px high gives 1 rather than 0.
        g.drawFittedText (label.getText(),
                          textArea,
                          label.getJustificationType(),
                          juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());

        // Set only after the text is drawn, because drawRect() at the end uses whatever colour is
        // current.
        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

void Orvenna_LookAndFeel::drawProgressBar (juce::Graphics& g,
                                           juce::ProgressBar&,
                                           int width,
                                           int height,
                                           double progress,
                                           const juce::String& textToShow)
{
    // Covers the whole bar first, which keeps the promise of opacity made by the colour table and
    // gives the fill and the stripes their background.
    g.setColour (progressBlack);
    g.fillRect (0, 0, width, height);

    if (progress >= 0.0 && progress <= 1.0)
    {
        g.setColour (teal);
        // A float rectangle, so the edge can fall between pixels: 0.375 of 300 px ends at 112.5,
        // and that column is partly covered.
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, (float) progress * (float) width, (float) height));
    }
    else if (width > 0 && height > 0)
    {
        // Out of range (or NaN) means "busy, amount unknown": diagonal stripes
        // that travel one pixel to the left every 15 ms.
        const auto stripeWidth = height * 2;
        // The height check above also keeps this from dividing by zero. At a height of 20 the
        // pattern repeats every 40 px, so every 600 ms; a clock of 3150 gives 210 % 40 = 10.
        const auto position = (int) ((getStripeClockMs() / 15) % (juce::uint32) stripeWidth);

        juce::Path stripes;

        // Each stripe is as wide as the bar is high and leans left by the same amount towards the
        // bottom, with an equal gap after it. The loop runs one period past the right edge because
        // a stripe that starts beyond it at the top can still reach into the bar at the bottom.
        for (auto x = (float) -position; x < (float) (width + stripeWidth); x += (float) stripeWidth)
            stripes.addQuadrilateral (x,
                                      0.0f,
                                      x + (float) stripeWidth * 0.5f,
                                      0.0f,
                                      x,
                                      (float) height,
                                      x - (float) stripeWidth * 0.5f,
                                      (float) height);

        // A flat teal image tiled at 0.85 opacity is the same as teal at 0.85.
        g.setColour (teal.withAlpha (0.85f));
        g.fillPath (stripes);
    }

    // Drawn last so that the text lies over both the filled and the black part.
    if (textToShow.isNotEmpty())
    {
        g.setColour (progressTextWhite);
        g.setFont (g.getCurrentFont().withHeight ((float) height * 0.6f));
        g.drawFittedText (textToShow, 0, 0, width, height, juce::Justification::centred, 0, 0.0f);
    }
}

juce::uint32 Orvenna_LookAndFeel::getStripeClockMs() const
{
    // A running counter rather than the time of day, so setting the system clock does not make the
    // stripes jump. A subclass can override this to fix the stripes' position.
    return juce::Time::getMillisecondCounter();
}
