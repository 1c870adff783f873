/*
 * Builds the interface font and tints colours; neither helper keeps state.
 */
#include "look/Style.h"

namespace ui
{
juce::Font boldFont (float height)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), "Regular", juce::jlimit (0.1f, 10000.0f, height))
        .withTypefaceStyle ("Bold");
}

juce::Colour lighten (juce::Colour colour, float k)
{
    // k from 0 to 1 keeps the result within a byte: v = 100 with k = 0.5 gives 177.5, stored as
    // 177.
    const auto channel = [k] (juce::uint8 v) { return (juce::uint8) (255.0 - (255.0 - (double) v) * (double) k); };
    return juce::Colour (channel (colour.getRed()), channel (colour.getGreen()), channel (colour.getBlue()), colour.getAlpha());
}
} // namespace ui
