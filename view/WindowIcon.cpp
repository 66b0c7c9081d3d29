/*
 * Parses the embedded SVG afresh on each call and renders it into a square image.
 */
#include "view/WindowIcon.h"

namespace view
{
juce::Image WindowIcon::create (int size)
{
    if (size <= 0)
        return {};

    const auto svg = juce::parseXML (juce::String::fromUTF8 (embedded::windowIconSvg));
    const auto drawable = svg != nullptr ? juce::Drawable::createFromSVG (*svg) : nullptr;

    // Null here means either malformed XML or a root that is not SVG.
    if (drawable == nullptr)
        return {};

    juce::Image image (juce::Image::ARGB, size, size, true);
    {
        // This scope destroys the Graphics, finishing its drawing before the image is returned.
        juce::Graphics g (image);
        drawable->drawWithin (g, juce::Rectangle<float> (0.0f, 0.0f, (float) size, (float) size), juce::RectanglePlacement::centred, 1.0f);
    }
    return image;
}
} // namespace view
