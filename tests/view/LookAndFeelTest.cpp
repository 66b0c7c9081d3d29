/*
 * Checks the look and feel by drawing into off-screen images and reading the pixels back, without
 * opening a window or depending on the real clock. One renderer runs a draw call on a transparent
 * image, and helpers then judge single pixels, whole areas, the ink of a text or whether two
 * pictures are equal. The fixtures hand a component of known size straight to the drawing methods,
 * so the coordinates in a test follow from that size. The colour table is checked apart from this,
 * with one parameterised case per entry.
 */
#include "view/Orvenna_LookAndFeel.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <ostream>

namespace
{
const juce::Colour windowBlue { 0xFF0E222C };
const juce::Colour buttonBlue { 0xFF16323F };
const juce::Colour teal { 0xFF2A657B };
const juce::Colour black { 0xFF000000 };

/** The look and feel with a hand-set clock for the progress bar's stripes. */
struct ClockedLookAndFeel : public Orvenna_LookAndFeel
{
    // Replaces the time source the stripes are drawn from, so a test decides how far they have
    // moved and two draws at the same nowMs can be compared pixel by pixel.
    juce::uint32 getStripeClockMs() const override { return nowMs; }

    juce::uint32 nowMs = 0;
};

juce::Image render (int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    // The last argument clears the image to transparent. The helpers depend on it: an alpha of 0
    // means that nothing was drawn at that place.
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    draw (g);
    return image;
}

// Compares the four channels one by one, alpha included, so a faint pixel of the right hue does
// not pass for an opaque one. The default tolerance of 2 allows for rounding where edges are
// blended; interior pixels are checked with 0.
testing::AssertionResult closeTo (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    const auto close = [tolerance] (int a, int b)
    { return std::abs (a - b) <= tolerance; };

    if (close (actual.getAlpha(), expected.getAlpha()) && close (actual.getRed(), expected.getRed())
        && close (actual.getGreen(), expected.getGreen()) && close (actual.getBlue(), expected.getBlue()))
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << actual.toDisplayString (true) << " is not " << expected.toDisplayString (true);
}

// Exact unless a tolerance is given, and true for an image without pixels, as there is nothing to
// contradict it.
bool allPixels (const juce::Image& image, juce::Colour expected, int tolerance = 0)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! closeTo (image.getPixelAt (x, y), expected, tolerance))
                return false;

    return true;
}

// Images of different size are unequal rather than an error, which also keeps the loops within
// both of them. Pixels must match exactly.
bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

// Tells how strongly anything was drawn: 0 for an untouched image, about 128 for a text at half
// strength, 255 for full cover.
int highestAlpha (const juce::Image& image)
{
    int highest = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            highest = juce::jmax (highest, (int) image.getPixelAt (x, y).getAlpha());

    return highest;
}

/** Text drawn on a transparent image: every well-covered pixel has its colour. */
testing::AssertionResult inkIs (const juce::Image& image, juce::Colour colour)
{
    // Counted so that an empty picture fails instead of passing for want of a wrong pixel. Pixels
    // with an alpha below 64 are left out, because the colour of such thin edges is too coarse to
    // judge.
    int inked = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto pixel = image.getPixelAt (x, y); pixel.getAlpha() >= 64)
            {
                ++inked;
                // Alpha is set to full first, so the comparison is about colour alone and a
                // half-transparent text can still have the right ink.
                if (! closeTo (pixel.withAlpha ((juce::uint8) 255), colour, 4))
                    return testing::AssertionFailure() << "pixel " << x << "," << y << ": " << pixel.toDisplayString (true);
            }

    if (inked == 0)
        return testing::AssertionFailure() << "nothing drawn";

    return testing::AssertionSuccess();
}

/** Mean x of the ink, weighted by alpha. */
double inkCentreX (const juce::Image& image)
{
    // Columns count by how dark their ink is: alpha 255 at x 10 and 85 at x 12 give (2550 + 1020)
    // / 340 = 10.5. That makes shifts of less than a pixel measurable. An image without ink gives
    // -1, which no real centre can be.
    double sum = 0, weight = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto a = image.getPixelAt (x, y).getAlpha();
            sum += a * x;
            weight += a;
        }

    return weight > 0 ? sum / weight : -1.0;
}

// --- colour table --------------------------------------------------------------

struct TableEntry
{
    int colourId;
    juce::uint32 argb;
};

// GoogleTest finds this by the type of its argument and uses it to print the parameter, so a
// failing case shows its colour id instead of raw bytes.
void PrintTo (const TableEntry& e, std::ostream* os)
{
    *os << "0x" << std::hex << e.colourId;
}

class LookAndFeelColourTable : public ::testing::TestWithParam<TableEntry>
{
};

TEST_P (LookAndFeelColourTable, HoldsThePalette)
{
    const Orvenna_LookAndFeel lookAndFeel;
    // Asked separately because findColour returns a colour for an unknown id as well, namely
    // black, and the black entry of the table would then pass without having been set.
    EXPECT_TRUE (lookAndFeel.isColourSpecified (GetParam().colourId));
    EXPECT_EQ (lookAndFeel.findColour (GetParam().colourId).getARGB(), GetParam().argb);
}

// The ids are JUCE's numbers, written out, so a renamed or renumbered id shows up here.
INSTANTIATE_TEST_SUITE_P (Entries,
                          LookAndFeelColourTable,
                          ::testing::Values (TableEntry { 0x1001300, 0xFFFFFFFF },
                                             TableEntry { 0x1001310, 0xFFCFCFCF },
                                             TableEntry { 0x1001700, 0xFF808080 },
                                             TableEntry { 0x1001311, 0xFFCFCFCF },
                                             TableEntry { 0x1000B00, 0xFFCFCFCF },
                                             TableEntry { 0x1000C00, 0xFF999999 },
                                             TableEntry { 0x1000A00, 0xFFCFCFCF },
                                             TableEntry { 0x1000E00, 0xFFCFCFCF },
                                             TableEntry { 0x1001F00, 0xFFB2B2B2 },
                                             TableEntry { 0x1000700, 0xFF0E222C },
                                             TableEntry { 0x1000600, 0xFFCFCFCF },
                                             TableEntry { 0x1000900, 0xFF445B65 },
                                             TableEntry { 0x1000200, 0xFF999999 },
                                             TableEntry { 0x1000201, 0xFF333333 },
                                             TableEntry { 0x1000205, 0xFF999999 },
                                             TableEntry { 0x1000206, 0x00000000 },
                                             TableEntry { 0x1000202, 0xFFCFCFCF },
                                             TableEntry { 0x1000203, 0xFF16323F },
                                             TableEntry { 0x1004013, 0xFFFFFFFF },
                                             TableEntry { 0x1004010, 0xFF000000 },
                                             TableEntry { 0x1000100, 0xFF00FFFF },
                                             TableEntry { 0x1000102, 0xFF00FFFF },
                                             TableEntry { 0x1000103, 0xFF00FFFF },
                                             TableEntry { 0x1001800, 0xFF595C5D },
                                             TableEntry { 0x1001810, 0xFFCFCFCF },
                                             TableEntry { 0x1000281, 0xFFCFCFCF },
                                             TableEntry { 0x1000284, 0xFFCFCFCF },
                                             TableEntry { 0x1000283, 0xFF16323F },
                                             TableEntry { 0x1001900, 0xFFCFCFCF },
                                             TableEntry { 0x1001A00, 0xFFCFCFCF },
                                             TableEntry { 0x1000400, 0xFF16323F },
                                             TableEntry { 0x1002800, 0xFF0E222C }));

TEST (LookAndFeelColours, ProgressBarsCountAsOpaque)
{
    Orvenna_LookAndFeel lookAndFeel;
    // The bar keeps a reference to this variable, so it has to be declared before the bar.
    double value = 0.5;
    juce::ProgressBar bar (value);
    // Assigning the look and feel makes the bar ask it again whether it is opaque, which is what
    // the expectation reads.
    bar.setLookAndFeel (&lookAndFeel);

    EXPECT_TRUE (bar.isOpaque());
    bar.setLookAndFeel (nullptr);
}

// --- buttons -----------------------------------------------------------------

class LookAndFeelButton : public ::testing::Test
{
protected:
    void SetUp() override
    {
        button.setLookAndFeel (&lookAndFeel);
        // The pixel positions in the button tests rest on this size: the centre is near 47, 15 and
        // the last column and row are 93 and 29.
        button.setSize (94, 30);
    }

    // Calls the drawing method directly, with the hover and press flags given by the test instead
    // of taken from a mouse. The colour passed is red, which the expected bodies never contain, so
    // a body painted in the passed colour would show at once.
    juce::Image background (bool highlighted = false, bool down = false)
    {
        return render (button.getWidth(), button.getHeight(), [&] (juce::Graphics& g)
                       { lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, highlighted, down); });
    }

    juce::Image text()
    {
        return render (button.getWidth(), button.getHeight(), [&] (juce::Graphics& g)
                       { lookAndFeel.drawButtonText (g, button, false, false); });
    }

    // Declared before the button, so it outlives the button that points to it.
    ClockedLookAndFeel lookAndFeel;
    juce::TextButton button { "update" };
};

TEST_F (LookAndFeelButton, FlatBlueBodyWithTealOutlineAndRoundedCorners)
{
    const auto image = background();

    // Both points lie well inside the outline, where no blending takes place, so the colour has to
    // be exact. The outline itself is compared with a tolerance.
    EXPECT_TRUE (closeTo (image.getPixelAt (47, 15), buttonBlue, 0));
    EXPECT_TRUE (closeTo (image.getPixelAt (20, 8), buttonBlue, 0));
    EXPECT_TRUE (closeTo (image.getPixelAt (47, 0), teal));
    EXPECT_TRUE (closeTo (image.getPixelAt (47, 29), teal, 40)) << "the bottom edge straddles the last row";
    EXPECT_TRUE (closeTo (image.getPixelAt (0, 15), teal));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corner";
    EXPECT_EQ (image.getPixelAt (93, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (0, 29).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (93, 29).getAlpha(), 0);
}

TEST_F (LookAndFeelButton, ConnectedEdgesHaveSquareCorners)
{
    struct Case
    {
        int edges;
        bool topLeft, topRight, bottomLeft, bottomRight; // square?
    };

    // An edge joined to a neighbour makes both corners at its ends square: left gives top left and
    // bottom left. With left and right joined no round corner is left. The case without any joined
    // edge is covered by the test before.
    const Case cases[] = {
        { juce::Button::ConnectedOnLeft, true, false, true, false },
        { juce::Button::ConnectedOnRight, false, true, false, true },
        { juce::Button::ConnectedOnTop, true, true, false, false },
        { juce::Button::ConnectedOnBottom, false, false, true, true },
        { juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight, true, true, true, true },
    };

    for (const auto& c : cases)
    {
        button.setConnectedEdges (c.edges);
        const auto image = background();
        // A square corner is nearly covered and a round one leaves its outermost pixel empty, so
        // 200 separates them clearly. The bottom corners are read in row 28, because the last row
        // is only partly covered by the edge.
        const auto square = [&] (int x, int y)
        { return image.getPixelAt (x, y).getAlpha() > 200; };

        EXPECT_EQ (square (0, 0), c.topLeft) << "edges " << c.edges;
        EXPECT_EQ (square (93, 0), c.topRight) << "edges " << c.edges;
        EXPECT_EQ (square (0, 28), c.bottomLeft) << "edges " << c.edges;
        EXPECT_EQ (square (93, 28), c.bottomRight) << "edges " << c.edges;
    }
}

TEST_F (LookAndFeelButton, TinyButtonsGetNoBackground)
{
    // Each size is below two pixels in at least one direction. Hover is switched on in the draw
    // call, so the thicker outline is ruled out as well.
    const juce::Point<int> sizes[] = { { 1, 30 }, { 94, 1 }, { 1, 1 }, { 0, 30 } };

    for (const auto& size : sizes)
    {
        button.setSize (size.x, size.y);
        // The image has at least one pixel each way even when the button has none, so there is
        // something to read: a button of 0 x 30 is drawn into 1 x 30.
        const auto image = render (juce::jmax (1, size.x), juce::jmax (1, size.y), [&] (juce::Graphics& g)
                                   { lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, true, false); });
        EXPECT_EQ (highestAlpha (image), 0) << size.x << "x" << size.y;
    }

    button.setSize (2, 30);
    EXPECT_GT (highestAlpha (background()), 0) << "two pixels are enough";
}

TEST_F (LookAndFeelButton, TogglingButtonsAreGrey)
{
    // Grey depends on two settings. While clicking toggles the button, its state picks the body,
    // 999999 when on and 595C5D when off, and the outline stays 999999 in both.
    button.setClickingTogglesState (true);

    button.setToggleState (true, juce::dontSendNotification);
    const auto on = background();
    EXPECT_TRUE (closeTo (on.getPixelAt (47, 15), juce::Colour (0xFF999999), 0));
    EXPECT_TRUE (closeTo (on.getPixelAt (47, 0), juce::Colour (0xFF999999)));

    button.setToggleState (false, juce::dontSendNotification);
    const auto off = background();
    EXPECT_TRUE (closeTo (off.getPixelAt (47, 15), juce::Colour (0xFF595C5D), 0));
    EXPECT_TRUE (closeTo (off.getPixelAt (47, 0), juce::Colour (0xFF999999)));

    // The state is set to on again while toggling is off, which shows that the first setting
    // decides and the state does not.
    button.setClickingTogglesState (false);
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (closeTo (background().getPixelAt (47, 15), buttonBlue, 0)) << "a toggle state alone does not make it grey";
}

TEST_F (LookAndFeelButton, HoverThickensTheOutlineAndNothingElseChangesIt)
{
    const auto plain = background (false, false);
    const auto hovered = background (true, false);

    // Row 1 lies just inside the top edge: the thicker stroke reaches further into it.
    const auto distanceToTeal = [] (juce::Colour c)
    { return std::abs (c.getGreen() - teal.getGreen()); };
    // Green tells the two colours apart: the body has 50 and teal 101, so a bare body pixel is 51
    // away and a fully covered one 0. More cover means a smaller distance, which is compared
    // without fixing the stroke's exact width.
    EXPECT_LT (distanceToTeal (hovered.getPixelAt (47, 1)), distanceToTeal (plain.getPixelAt (47, 1)));
    EXPECT_TRUE (closeTo (hovered.getPixelAt (47, 15), buttonBlue, 0));

    // Whole pictures are compared from here on, so a difference in any pixel counts, not just in
    // the ones sampled above.
    EXPECT_TRUE (sameImages (background (true, true), hovered)) << "pressed looks like hovered";
    EXPECT_TRUE (sameImages (background (false, true), plain)) << "the down flag is ignored";

    button.setEnabled (false);
    EXPECT_TRUE (sameImages (background (false, false), plain)) << "disabled looks like enabled";
}

TEST_F (LookAndFeelButton, TextIsPaleGreyEvenWhenDisabled)
{
    EXPECT_TRUE (inkIs (text(), juce::Colour (0xFFCFCFCF)));
    EXPECT_GT (highestAlpha (text()), 200);

    const auto enabled = text();
    button.setEnabled (false);
    EXPECT_TRUE (sameImages (text(), enabled));

    juce::Component parent;
    parent.addAndMakeVisible (button);
    // The button is enabled again, so that the disabled parent is the one cause left that could
    // change the text.
    button.setEnabled (true);
    parent.setEnabled (false);
    EXPECT_TRUE (sameImages (text(), enabled)) << "a disabled parent changes nothing either";
    parent.removeChildComponent (&button);
}

TEST_F (LookAndFeelButton, TogglingButtonTextUsesTheTableAndFadesWhenDisabled)
{
    button.setClickingTogglesState (true);
    button.setToggleState (true, juce::dontSendNotification);
    // With toggling on, the text colour comes from the colour table, the entry for the on state
    // here, and no longer from the fixed pale grey of ordinary buttons.
    EXPECT_TRUE (inkIs (text(), juce::Colour (0xFF00FFFF)));
    EXPECT_GT (highestAlpha (text()), 200);

    // A colour set on the component is found before the one in the look and feel. It is set for
    // the off state, hence the change of state before drawing.
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (0xFFFF8000));
    button.setToggleState (false, juce::dontSendNotification);
    EXPECT_TRUE (inkIs (text(), juce::Colour (0xFFFF8000))) << "the button's own colour wins";

    juce::Component parent;
    parent.addAndMakeVisible (button);
    parent.setEnabled (false);
    // Half of 255 is about 128, and 129 leaves one step for rounding. The lower bound makes sure
    // that the text is faded and not gone.
    const auto faded = highestAlpha (text());
    EXPECT_GT (faded, 64);
    EXPECT_LE (faded, 129) << "half alpha when an ancestor is disabled";
    parent.removeChildComponent (&button);
}

TEST_F (LookAndFeelButton, TextSitsCloserToAConnectedEdge)
{
    // The text is centred between its indents. With 9 on both sides the middle of 94 is (9 + 85) /
    // 2 = 47; joined on the left it is (5 + 85) / 2 = 45, two pixels further left, and joined on
    // the right two further right. The tolerance of 0.75 is for glyph blending and still tells 2
    // from 0.
    button.setButtonText ("OK");
    const auto free = inkCentreX (text());

    button.setConnectedEdges (juce::Button::ConnectedOnLeft);
    const auto connectedLeft = inkCentreX (text());

    button.setConnectedEdges (juce::Button::ConnectedOnRight);
    const auto connectedRight = inkCentreX (text());

    // 94 x 30: indents 9 and 9 apart, 5 on a connected side.
    EXPECT_NEAR (connectedLeft, free - 2.0, 0.75);
    EXPECT_NEAR (connectedRight, free + 2.0, 0.75);
}

TEST_F (LookAndFeelButton, TinyButtonStillGetsItsText)
{
    // A low button keeps its text, as nothing but the width left between the indents can make it
    // disappear: at a width of 4 there is none.
    button.setSize (94, 8);
    EXPECT_GT (highestAlpha (text()), 0);

    button.setSize (4, 30);
    EXPECT_EQ (highestAlpha (text()), 0) << "no room left between the indents";
}

// --- labels ------------------------------------------------------------------

class LookAndFeelLabel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        label.setLookAndFeel (&lookAndFeel);
        label.setSize (200, 30);
    }

    // Draws the label by the look and feel alone. A background, text or outline in the image
    // therefore comes from drawLabel and not from a parent or an editor.
    juce::Image draw()
    {
        return render (label.getWidth(), label.getHeight(), [&] (juce::Graphics& g)
                       { lookAndFeel.drawLabel (g, label); });
    }

    Orvenna_LookAndFeel lookAndFeel;
    juce::Label label { {}, "Status: Erasing old FW" };
};

TEST_F (LookAndFeelLabel, TextInThePalettesGrey)
{
    const auto image = draw();
    // Colour and strength are checked separately, because the ink check ignores alpha and would
    // accept a faint text too.
    EXPECT_TRUE (inkIs (image, juce::Colour (0xFFCFCFCF)));
    EXPECT_GT (highestAlpha (image), 200);
    EXPECT_EQ (image.getPixelAt (0, 15).getAlpha(), 0) << "no background, no outline by default";
}

TEST_F (LookAndFeelLabel, DisabledTextAndOutlineAreFaint)
{
    // White and opaque, so the alpha read at the edge is the factor applied to it: 255 when
    // enabled, and 0.248 x 255 = 63 when disabled.
    label.setColour (juce::Label::outlineColourId, juce::Colours::white);

    const auto enabled = draw();
    EXPECT_EQ (enabled.getPixelAt (0, 15).getAlpha(), 255);

    label.setEnabled (false);
    const auto disabled = draw();
    EXPECT_NEAR (disabled.getPixelAt (0, 15).getAlpha(), 63, 1) << "outline at 0.248";
    EXPECT_NEAR (disabled.getPixelAt (120, 0).getAlpha(), 63, 1);
    // A factor of 0.5 would reach about 127, so the limit of 64 tells the two apart. The check
    // below makes sure that something was drawn at all.
    EXPECT_LE (highestAlpha (disabled), 64) << "text at 0.248 too, not JUCE's 0.5";
    EXPECT_GT (highestAlpha (disabled), 0);

    juce::Component parent;
    parent.addAndMakeVisible (label);
    // With the label itself enabled again, the ancestor alone makes it count as disabled, and the
    // picture has to be the same down to the pixel.
    label.setEnabled (true);
    parent.setEnabled (false);
    EXPECT_TRUE (sameImages (draw(), disabled)) << "a disabled ancestor counts as well";
    parent.removeChildComponent (&label);
}

TEST_F (LookAndFeelLabel, FillsItsOwnBackground)
{
    label.setColour (juce::Label::backgroundColourId, windowBlue);
    const auto image = draw();

    // One point near the top left and the very last pixel, so the fill has to reach the far
    // corner. The first point is kept away from the place where the text begins.
    EXPECT_TRUE (closeTo (image.getPixelAt (2, 2), windowBlue, 0));
    EXPECT_TRUE (closeTo (image.getPixelAt (199, 29), windowBlue, 0));
}

TEST_F (LookAndFeelLabel, WhileEditedOnlyBackgroundAndOutline)
{
    label.setColour (juce::Label::backgroundColourId, windowBlue);
    label.setColour (juce::Label::outlineColourId, juce::Colours::orange);
    label.setEditable (true);
    label.showEditor();
    // Without an open editor the label would draw its text as usual and the checks below would
    // test the wrong case.
    ASSERT_TRUE (label.isBeingEdited());

    const auto image = draw();
    // Cuts off one pixel on each side, 200 - 2 by 30 - 2, which removes the outline. What remains
    // must be pure background, so a single pixel of text would fail the test.
    auto inner = image.getClippedImage ({ 1, 1, 198, 28 });
    EXPECT_TRUE (allPixels (inner, windowBlue)) << "no text while the editor shows it";
    EXPECT_TRUE (closeTo (image.getPixelAt (0, 15), juce::Colours::orange, 0));
    EXPECT_TRUE (closeTo (image.getPixelAt (100, 29), juce::Colours::orange, 0));

    // Closes the editor and discards what it holds, which leaves the label's text as it was.
    label.hideEditor (true);
}

// --- progress bar ----------------------------------------------------------

class LookAndFeelProgressBar : public ::testing::Test
{
protected:
    // The progress is passed to the drawing method, not stored in value, so out-of-range numbers
    // get there unchanged. Bar and image are given the same size, which the fill and the stripes
    // are measured against.
    juce::Image draw (double progress, const juce::String& text = {}, int width = 536, int height = 30)
    {
        bar.setSize (width, height);
        return render (width, height, [&] (juce::Graphics& g)
                       { lookAndFeel.drawProgressBar (g, bar, width, height, progress, text); });
    }

    // Teal at 0.85 over the black background.
    static bool isStripe (juce::Colour c) { return closeTo (c, teal.interpolatedWith (black, 0.15f), 3); }

    ClockedLookAndFeel lookAndFeel;
    // The bar refers to it, so it comes first; the tests leave it at 0 and pass their own
    // progress.
    double value = 0.0;
    juce::ProgressBar bar { value };
};

TEST_F (LookAndFeelProgressBar, ZeroIsAllBlack)
{
    EXPECT_TRUE (allPixels (draw (0.0), black));
}

TEST_F (LookAndFeelProgressBar, OneIsAllTeal)
{
    EXPECT_TRUE (allPixels (draw (1.0), teal));
}

TEST_F (LookAndFeelProgressBar, FillsItsShareFromTheLeft)
{
    // A quarter of 200 is 50, so columns 0 to 49 are filled and 50 to 199 are not. Both parts are
    // compared exactly: the border between them has to be sharp.
    const auto image = draw (0.25, {}, 200, 30);

    EXPECT_TRUE (allPixels (image.getClippedImage ({ 0, 0, 50, 30 }), teal));
    EXPECT_TRUE (allPixels (image.getClippedImage ({ 50, 0, 150, 30 }), black));
}

TEST_F (LookAndFeelProgressBar, OutOfRangeDrawsStripes)
{
    // Covers both sides of the range, including a value just above 1. NaN is neither below 0 nor
    // above 1, so a test written as those two comparisons would let it through as a valid
    // progress.
    const double values[] = { -1.0, -0.2, 1.5, 1.0000001, std::numeric_limits<double>::quiet_NaN() };

    for (const auto v : values)
    {
        const auto image = draw (v, {}, 200, 30);
        // Counted along the middle row. Blended pixels at a stripe's edge count as neither, so the
        // two sums may stay below 200; each has to exceed 60, which rules out a bar of one colour.
        int stripe = 0, dark = 0;

        for (int x = 0; x < 200; ++x)
        {
            const auto c = image.getPixelAt (x, 15);
            stripe += isStripe (c) ? 1 : 0;
            dark += closeTo (c, black, 0) ? 1 : 0;
            // The full teal has a green of 101 and a stripe about 86, so a tolerance of 3 cannot
            // confuse them.
            EXPECT_FALSE (closeTo (c, teal, 3)) << "stripes are fainter than the fill, at " << x;
        }

        EXPECT_GT (stripe, 60) << v;
        EXPECT_GT (dark, 60) << v;
    }
}

TEST_F (LookAndFeelProgressBar, StripesMoveLeftOnePixelEvery15ms)
{
    lookAndFeel.nowMs = 1000000;
    const auto before = draw (-1.0, {}, 200, 30);

    // 105 ms at 15 ms a pixel is a shift of 7. Not being a whole pitch, it has to change the
    // picture, which the next check confirms before the shift is measured.
    lookAndFeel.nowMs += 7 * 15;
    const auto after = draw (-1.0, {}, 200, 30);

    EXPECT_FALSE (sameImages (before, after));

    // After a shift of 7 to the left, each pixel has to equal the one that was 7 columns to its
    // right. Stopping at 190 keeps x + 7 at 196 or less, inside the image. Every seventh row is
    // enough to cover the slant.
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 190; ++x)
            EXPECT_EQ (after.getPixelAt (x, y), before.getPixelAt (x + 7, y)) << x << "," << y;

    // One stripe pitch (twice the height) later the picture repeats.
    lookAndFeel.nowMs += 60 * 15;
    // 900 ms are 60 pixels, twice the height of 30, so the stripes lie exactly on their earlier
    // places.
    EXPECT_TRUE (sameImages (draw (-1.0, {}, 200, 30), after));
}

TEST_F (LookAndFeelProgressBar, ABarOfNoSizeDrawsNothing)
{
    // Laid out to nothing: no stripe pitch to divide by, no image to tile.
    const juce::Point<int> sizes[] = { { 0, 0 }, { 100, 0 }, { 0, 30 } };

    for (const auto& size : sizes)
    {
        bar.setSize (size.x, size.y);
        // The image is larger than an empty bar needs, so that paint put anywhere near it would be
        // noticed. The progress of -1 picks the stripes, the path that works with a pitch.
        const auto image = render (20, 20, [&] (juce::Graphics& g)
                                   { lookAndFeel.drawProgressBar (g, bar, size.x, size.y, -1.0, {}); });
        EXPECT_EQ (highestAlpha (image), 0) << size.x << "x" << size.y;
    }
}

TEST_F (LookAndFeelProgressBar, TextIsDrawnOverFillAndStripes)
{
    const double values[] = { 0.0, 0.5, 1.0, -1.0 };

    for (const auto v : values)
    {
        const auto without = draw (v);
        const auto with = draw (v, "50%");

        EXPECT_FALSE (sameImages (with, without)) << v;

        // Red serves as the measure of brightness because the bar hardly has any: 0 in black and
        // 42 in teal. A high value can therefore come from the text alone.
        int brightest = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 536; ++x)
                brightest = juce::jmax (brightest, (int) with.getPixelAt (x, y).getRed());

        EXPECT_GT (brightest, 0xA0) << "near-white text at " << v;
        EXPECT_LE (brightest, 0xE2) << v;

        // Centred: the far ends of the bar are untouched by it.
        EXPECT_TRUE (sameImages (with.getClippedImage ({ 0, 0, 200, 30 }), without.getClippedImage ({ 0, 0, 200, 30 })));
        // The right part starts at 536 - 200 = 336, which leaves the middle 136 columns for the
        // text. Elsewhere the picture with text must equal the one without it.
        EXPECT_TRUE (sameImages (with.getClippedImage ({ 336, 0, 200, 30 }), without.getClippedImage ({ 336, 0, 200, 30 })));
    }
}

TEST_F (LookAndFeelProgressBar, TextHeightFollowsTheBar)
{
    // Gives the height of the text in rows. It is used on an empty, black bar, so a red above 0x60
    // is text, and faint edge pixels are left out.
    const auto inkRows = [] (const juce::Image& image)
    {
        int top = image.getHeight(), bottom = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getRed() > 0x60)
                {
                    top = juce::jmin (top, y);
                    bottom = juce::jmax (bottom, y);
                }
        // First and last row both count: rows 8 to 21 make 14. Without any ink a bar of 30 gives
        // -1 - 30 + 1 = -30, which fails the lower limit in the test.
        return bottom - top + 1;
    };

    const auto small = inkRows (draw (0.0, "100%", 300, 30));
    const auto large = inkRows (draw (0.0, "100%", 300, 60));
    // Twice the bar height should give twice the text height. Whole rows are counted, so a small
    // text of 12 allows 21 to 27 for the large one.
    EXPECT_NEAR (large, 2 * small, 3);
    EXPECT_GT (small, 8);
    EXPECT_LT (small, 19);
}

// --- popup menus ---------------------------------------------------------------

TEST (LookAndFeelPopupMenu, BackgroundIsOneFlatColour)
{
    Orvenna_LookAndFeel lookAndFeel;

    const auto image = render (180, 120, [&] (juce::Graphics& g)
                               { lookAndFeel.drawPopupMenuBackground (g, 180, 120); });
    // Exact for every pixel, so a border, a gradient or a gap at the edge would fail.
    EXPECT_TRUE (allPixels (image, windowBlue));

    // The same menu through the second entry point, which has to give the same flat picture as the
    // first.
    const auto viaOptions = render (180, 120, [&] (juce::Graphics& g)
                                    { lookAndFeel.drawPopupMenuBackgroundWithOptions (g, 180, 120, juce::PopupMenu::Options()); });
    EXPECT_TRUE (allPixels (viaOptions, windowBlue)) << "JUCE 7 paints menus through the Options variant";
}
} // namespace
