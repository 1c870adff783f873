#pragma once

#include <juce_graphics/juce_graphics.h>


namespace ui
{
struct AfterSnapshot;

/** "AFTER − BEFORE", with "  ·  MEASURING" while linked and measuring, else
    "  ·  FROZEN" while linked and frozen. */
juce::String differenceTitle (const AfterSnapshot&);

/** The signed difference with one decimal and " LU" while linked and finite, "—" otherwise. */
juce::String differenceFigure (const AfterSnapshot&);

/** The pill under the figure: ORIGINAL or DELTA (destacado) while linked and
    listening to them, otherwise the gain being heard (acento). */
struct DifferencePill
{
    juce::String text;
    juce::Colour colour;
};

DifferencePill differencePill (const AfterSnapshot&);

/** The difference panel in its zone (248, 44, 304, 128 in base units). [message] */
void paintDifference (juce::Graphics&, const AfterSnapshot&, juce::Rectangle<int> zone);
} // namespace ui
