/*
 * Renders the window icon at several sizes and compares a few chosen pixels with the colours
 * expected there. The spots are stored as fractions of the width and height, so one table serves
 * all sizes. Sizes of zero and below must give an invalid image.
 */
#include "view/WindowIcon.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
struct Spot
{
    const char* what;
    float x; // fraction of the icon's width
    float y; // fraction of its height
    juce::Colour colour;
};

// The pedal: a dark body with a teal rim, a pale arrow and a teal footswitch
// ringed in pale grey, transparent outside its rounded corners.
const Spot spots[] = {
    { "corner, outside the body", 0.0f, 0.0f, juce::Colours::transparentBlack },
    { "rim at the top", 0.53f, 0.0f, juce::Colour (0xFF2A657B) },
    { "body left of the arrow's point", 0.28f, 0.53f, juce::Colour (0xFF16323F) },
    { "arrow's shaft", 0.53f, 0.19f, juce::Colour (0xFFCFCFCF) },
    { "footswitch", 0.53f, 0.78f, juce::Colour (0xFF2A657B) },
};

// Allows each channel to differ by up to 12, so a red of 0x2A (42) passes from 30 to 54. Scaling
// can blend neighbouring colours.
bool close (juce::Colour a, juce::Colour b)
{
    const auto near = [] (int p, int q)
    { return std::abs (p - q) <= 12; };

    // A fully transparent pixel shows no colour, so its red, green and blue are not compared.
    if (a.getAlpha() == 0 && b.getAlpha() == 0)
        return true;

    return near (a.getAlpha(), b.getAlpha()) && near (a.getRed(), b.getRed()) && near (a.getGreen(), b.getGreen())
           && near (a.getBlue(), b.getBlue());
}

class WindowIconSizes : public testing::TestWithParam<int>
{
};

TEST_P (WindowIconSizes, DrawsThePedalAtThatSize)
{
    const auto size = GetParam();
    const auto icon = view::WindowIcon::create (size);

    ASSERT_TRUE (icon.isValid()) << "the embedded drawing could not be read";
    EXPECT_EQ (icon.getWidth(), size);
    EXPECT_EQ (icon.getHeight(), size);
    EXPECT_TRUE (icon.hasAlphaChannel());

    for (const auto& spot : spots)
    {
        // The cast drops the fraction: 0.53 of 16 is 8.48, which gives column 8. The cap keeps a
        // fraction of 1.0 inside the image, at 15 instead of 16.
        const auto x = juce::jmin (size - 1, (int) (spot.x * (float) size));
        const auto y = juce::jmin (size - 1, (int) (spot.y * (float) size));
        const auto found = icon.getPixelAt (x, y);
        EXPECT_TRUE (close (found, spot.colour))
            << spot.what << " at " << x << "," << y << ": " << found.toDisplayString (true) << ", expected "
            << spot.colour.toDisplayString (true);
    }
}

INSTANTIATE_TEST_SUITE_P (WindowIcon, WindowIconSizes, testing::Values (16, 32, 64, 256));

TEST (WindowIcon, NoPictureForNoSize)
{
    EXPECT_FALSE (view::WindowIcon::create (0).isValid());
    EXPECT_FALSE (view::WindowIcon::create (-16).isValid());
}
} // namespace
