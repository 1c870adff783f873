/*
 * Draws the BEFORE view from a set of values passed in, keeping no state between calls. The
 * painter fills the panel, then lays the two readings, the bar track, the filled part and the
 * scale labels over it, so the order of the calls decides what stays visible. The filled part and
 * the labels map level to position with the same floor and track width, and must change together
 * to stay aligned.
 */
#include "editor/BeforeView.h"

#include "look/Palette.h"
#include "look/Style.h"
#include "settings/UserSettings.h"

#include <algorithm>

namespace ui
{
namespace
{
constexpr float kBarFloorLufs = -60.0f; // empty bar; full at 0 LUFS

using ui::role;

void drawReading (juce::Graphics& g, float x, const juce::String& label, const juce::String& unit,
                  const juce::String& value, juce::Colour colour)
{
    const auto labels = role (&ui::tema::Paleta::rotulos);

    g.setColour (labels);
    g.setFont (ui::boldFont (10.0f));
    g.drawText (label, juce::Rectangle<float> (x, 84.0f, 110.0f, 12.0f), juce::Justification::centredLeft, true);

    g.setColour (colour);
    g.setFont (ui::boldFont (24.0f));
    g.drawText (value, juce::Rectangle<float> (x, 94.0f, 76.0f, 28.0f), juce::Justification::centredLeft, true);

    g.setColour (labels);
    g.setFont (ui::boldFont (10.0f));
    g.drawText (unit, juce::Rectangle<float> (x + 74.0f, 104.0f, 40.0f, 14.0f), juce::Justification::centredLeft, true);
}
} // namespace

float beforeBarLength (float shortTermLufs, float trackWidth) noexcept
{
    // Written as a negated comparison so that NaN also gives an empty bar.
    if (! (shortTermLufs > kBarFloorLufs))
        return 0.0f;

    // -30 LUFS gives 30 / 60, half the track; levels above 0 LUFS stop at the full width.
    return trackWidth * juce::jlimit (0.0f, 1.0f, (shortTermLufs - kBarFloorLufs) / -kBarFloorLufs);
}

void paintBeforeView (juce::Graphics& g, const BeforeViewValues& values, int width)
{
    const auto w = (float) width;

    g.setColour (role (&ui::tema::Paleta::panel));
    g.fillRoundedRectangle (8.0f, 80.0f, w - 16.0f, 66.0f, 6.0f);

    drawReading (g, 16.0f, "SHORT-TERM", "LUFS", formatLevel (values.shortTermLufs), role (&ui::tema::Paleta::destacado));
    drawReading (g, 160.0f, "TRUE PEAK", "dBTP", formatLevel (values.truePeakDb),
                 values.truePeakDb > 0.0f ? juce::Colour (ui::tema::alerta) : role (&ui::tema::Paleta::texto));

    // Leaves 16 units on each side, matching the x where the track starts; a width of 400 gives
    // 368.
    const auto trackWidth = w - 32.0f;
    g.setColour (role (&ui::tema::Paleta::placa));
    g.fillRoundedRectangle (16.0f, 126.0f, trackWidth, 6.0f, 3.0f);

    // At zero length nothing is drawn, so only the empty track shows.
    if (const auto length = beforeBarLength (values.shortTermLufs, trackWidth); length > 0.0f)
    {
        g.setColour (role (&ui::tema::Paleta::destacado));
        g.fillRoundedRectangle (16.0f, 126.0f, length, 6.0f, 3.0f);
    }

    // Each label centred on its level's place on the bar.
    g.setColour (role (&ui::tema::Paleta::rotulos));
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 9.0f, juce::Font::plain));

    for (const auto v : { -48, -36, -24, -12, 0 })
    {
        // Adding 16 moves to the start of the track and subtracting 15 is half the 30-unit label
        // box. For -48 and a 368 track: 12 * 368 / 60 = 73.6, so the box starts at 74.6 and is
        // centred on 89.6.
        const auto x = ((float) v - kBarFloorLufs) * trackWidth / -kBarFloorLufs + 16.0f - 15.0f;
        g.drawText (formatNumber (v, 0), juce::Rectangle<float> (x, 133.0f, 30.0f, 11.0f), juce::Justification::centred, true);
    }

    g.setFont (ui::boldFont (10.0f));
    g.drawText (bilingual ("AFTER GOES AT THE END OF THE CHAIN, WITH PAIR ", "DESPUÉS VA AL FINAL DE LA CADENA, CON LA PAREJA ")
                    + juce::String (values.pair),
                juce::Rectangle<float> (10.0f, 150.0f, w - 20.0f, 14.0f), juce::Justification::centredLeft, true);
}
} // namespace ui
