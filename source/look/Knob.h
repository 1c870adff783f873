#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ui
{
/** Draws a knob into a square area: track, value arc from the origin, origin
    mark, body and pointer. value and origin are proportions 0 … 1 of the arc;
    angles are radians clockwise from 12 o'clock. */
void drawKnob (juce::Graphics& g, juce::Rectangle<float> area, float value, float origin,
               float startAngle, float endAngle,
               juce::Colour valueColour, juce::Colour bodyColour, juce::Colour pointerColour, juce::Colour markColour);
} // namespace ui
