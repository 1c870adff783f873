/*
 * Paints a knob from back to front, so later parts cover earlier ones. Everything is sized from
 * one radius, half the area's shorter side, and value and origin become angles by the same linear
 * mapping, so arc, mark and pointer agree.
 */
#include "look/Knob.h"

#include "look/Style.h"

#include <cmath>

namespace ui
{
namespace
{
    void strokeArc (juce::Graphics& g, float cx, float cy, float r, float from, float to, float width)
    {
        juce::Path arc;
        arc.addCentredArc (cx, cy, r, r, 0.0f, from, to, true);
        g.strokePath (arc, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
} // namespace

void drawKnob (juce::Graphics& g, juce::Rectangle<float> area, float value, float origin,
               float startAngle, float endAngle,
               juce::Colour valueColour, juce::Colour bodyColour, juce::Colour pointerColour, juce::Colour markColour)
{
    const auto r = 0.5f * std::min (area.getWidth(), area.getHeight());
    // Written as a negation so that a NaN radius returns here too, along with zero and negative
    // ones.
    if (! (r > 0.0f))
        return;

    const auto cx = area.getCentreX();
    const auto cy = area.getCentreY();
    // The stroke is 0.11 of the radius within limits: r = 30 gives 3.3, r = 10 stays at 2.5.
    const auto tw = juce::jlimit (2.5f, 4.5f, 0.11f * r);

    g.setColour (lighten (bodyColour, 0.9259259f));
    strokeArc (g, cx, cy, r, startAngle, endAngle, tw);

    // With a sweep from 1.25π to 2.75π, a value of 0.75 gives 2.375π, which is 67.5° past 12
    // o'clock.
    const auto aV = startAngle + (endAngle - startAngle) * value;
    const auto aO = startAngle + (endAngle - startAngle) * origin;

    // A centred value would leave a dot of an arc under the round caps: skip it.
    if (std::abs (aV - aO) > 0.01f)
    {
        g.setColour (valueColour);
        strokeArc (g, cx, cy, r, std::min (aV, aO), std::max (aV, aO), tw);
    }

    const auto markDiameter = 0.7f * tw;
    g.setColour (markColour);
    // Angles run clockwise from the top and y grows downwards, hence plus sin for x and minus cos
    // for y.
    g.fillEllipse (juce::Rectangle<float> (markDiameter, markDiameter)
                       .withCentre ({ cx + r * std::sin (aO), cy - r * std::cos (aO) }));

    const auto rb = 0.69f * r;
    const auto body = juce::Rectangle<float> (2.0f * rb, 2.0f * rb).withCentre ({ cx, cy });
    g.setColour (bodyColour);
    g.fillEllipse (body);
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.drawEllipse (body, 1.0f);

    // This ring sits 1.5 px inside the body's edge; the floor keeps tiny knobs from a negative
    // diameter.
    const auto innerDiameter = std::max (0.0f, 2.0f * rb - 3.0f);
    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.drawEllipse (juce::Rectangle<float> (innerDiameter, innerDiameter).withCentre ({ cx, cy }), 1.0f);

    g.setColour (pointerColour);
    g.drawLine (cx + 0.25f * rb * std::sin (aV), cy - 0.25f * rb * std::cos (aV),
                cx + 0.92f * rb * std::sin (aV), cy - 0.92f * rb * std::cos (aV),
                juce::jlimit (2.0f, 3.2f, 0.08f * r));
}
} // namespace ui
