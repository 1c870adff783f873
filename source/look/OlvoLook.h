#pragma once

#include "look/TurquesaLookAndFeel.h"

/** The editor's look-and-feel: every rotary slider is a knob sweeping 270°
    whose value arc grows from 12 o'clock, or, when the slider has the property
    "box", a value box showing that text ("live" true: in the text colour,
    otherwise in the label colour). Each editor owns one. */
class OlvoLook : public ui::TurquesaLookAndFeel
{
public:
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;
};
