#pragma once

#include "look/Palette.h"

#include <juce_graphics/juce_graphics.h>

namespace ui
{
/** The interface font: the system's default sans-serif in bold. No typeface
    ships with the plug-in. The height is clamped to 0.1 … 10000. */
juce::Font boldFont (float height);

/** Moves red, green and blue towards white: v becomes 255 − (255 − v) × k,
    truncated; alpha is kept. k = 1 leaves the colour as it is. */
juce::Colour lighten (juce::Colour colour, float k);

/** A palette value (0xAARRGGBB) as a colour. */
inline juce::Colour role (juce::uint32 argb) noexcept { return juce::Colour (argb); }

/** The current palette's colour for one of its roles. */
inline juce::Colour role (juce::uint32 tema::Paleta::* member) noexcept { return juce::Colour (tema::actual.*member); }
} // namespace ui
