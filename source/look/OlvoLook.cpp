/*
 * Draws a rotary slider as a text box or as a knob, depending on the slider's "box" property, with
 * colours read from the current palette at each paint. The box path returns early, so the slider
 * position matters only for knobs.
 */
#include "look/OlvoLook.h"

#include "look/Knob.h"
#include "look/Palette.h"
#include "look/Style.h"

void OlvoLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                 float sliderPosProportional, float, float, juce::Slider& slider)
{
    const auto& p = ui::tema::actual;
    const auto& properties = slider.getProperties();

    if (properties.contains ("box"))
    {
        g.setColour (juce::Colour (p.placa));
        g.fillRoundedRectangle ((float) x + 1.0f, (float) y + 1.0f,
                                (float) std::max (0, width - 2), (float) std::max (0, height - 2), 4.0f);

        // Without a "live" property the lookup gives a void value, which converts to false.
        g.setColour (juce::Colour ((bool) properties["live"] ? p.texto : p.rotulos));
        g.setFont (ui::boldFont (11.0f));
        g.drawFittedText (properties["box"].toString(), x + 6, y, std::max (0, width - 12), height,
                          juce::Justification::centred, 1, 0.8f);
        return;
    }

    // Every knob looks alike whatever the slider's own rotary parameters say.
    constexpr auto pi = juce::MathConstants<float>::pi;
    // A 60 × 40 slider gives 56 × 36, then a centred 36 square, then 32: the margin holds the half
    // of the track stroke that lies outside the radius.
    const auto inner = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (2.0f);
    const auto side = std::min (inner.getWidth(), inner.getHeight());
    const auto square = inner.withSizeKeepingCentre (side, side).reduced (2.0f);

    // Origin 0.5 of this sweep is 2π, which is 12 o'clock.
    ui::drawKnob (g, square, sliderPosProportional, 0.5f, 1.25f * pi, 2.75f * pi,
                  juce::Colour (p.acento), juce::Colour (p.placa), juce::Colour (p.texto), juce::Colour (p.rotulos));
}
