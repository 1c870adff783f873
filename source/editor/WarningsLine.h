#pragma once

#include <juce_graphics/juce_graphics.h>


namespace ui
{
struct AfterSnapshot;

/** The chain-delay warnings joined by "  ·  ": inverted polarity, and, with an
    automatic delay and a link, either the wrong processing order or an
    unstable delay (never both). Empty when there is nothing to say. */
juce::String warningText (const AfterSnapshot&);

/** The warnings line under the mode controls, in the alert colour. [message] */
void paintWarnings (juce::Graphics&, const AfterSnapshot&);
} // namespace ui
