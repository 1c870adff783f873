/*
 * Composes and draws the AFTER-minus-BEFORE panel from a snapshot. Three functions choose the
 * title, the figure and the pill from the snapshot's flags, and the painter only lays out what
 * they return. Without a link, all three ignore the measuring, freeze and listen states and fall
 * back to their neutral forms.
 */
#include "editor/DifferencePanel.h"

#include "editor/EditorSnapshot.h"
#include "editor/EditorTexts.h"
#include "look/Palette.h"
#include "look/Style.h"
#include "settings/UserSettings.h"

#include <cmath>

namespace ui
{
using ui::role;

juce::String differenceTitle (const AfterSnapshot& s)
{
    auto title = editorText (EditorText::differenceTitle);

    if (s.linked && s.measuringShown)
        title << listSeparator() << editorText (EditorText::measuring);
    else if (s.linked && s.freezeOn)
        title << listSeparator() << editorText (EditorText::frozen);

    return title;
}

juce::String differenceFigure (const AfterSnapshot& s)
{
    // The finite test keeps a NaN or infinite difference from being formatted as a number.
    if (s.linked && std::isfinite (s.differenceLu))
        return formatSigned (s.differenceLu, 1) + " LU";

    return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
}

DifferencePill differencePill (const AfterSnapshot& s)
{
    const auto& palette = ui::tema::actual;

    if (s.linked && s.listenMode == 1)
        return { editorText (EditorText::original), role (palette.destacado) };
    if (s.linked && s.listenMode == 2)
        return { editorText (EditorText::delta), role (palette.destacado) };

    // An unlinked snapshot ends up here even with listenMode 1 or 2, so the pill then shows the
    // monitor gain.
    return { editorText (EditorText::monitor) + listSeparator() + formatSigned (s.monitorDb, 1) + " dB",
             role (palette.acento) };
}

void paintDifference (juce::Graphics& g, const AfterSnapshot& s, juce::Rectangle<int> zone)
{
    const auto& palette = ui::tema::actual;
    // Only the background follows the zone vertically. The texts and the pill take x and width
    // from it but use fixed heights, so moving the zone up or down means changing those too.
    const auto x = zone.getX();
    const auto w = zone.getWidth();

    g.setColour (role (palette.panel));
    g.fillRoundedRectangle (zone.toFloat(), 6.0f);

    g.setColour (role (palette.rotulos));
    g.setFont (ui::boldFont (10.0f));
    g.drawText (differenceTitle (s), x, 50, w, 12, juce::Justification::centred, true);

    g.setColour (role (s.linked ? palette.texto : palette.rotulos));
    g.setFont (ui::boldFont (44.0f));
    g.drawText (differenceFigure (s), x, 60, w, 48, juce::Justification::centred, true);

    const auto pill = differencePill (s);
    const auto font = ui::boldFont (15.0f);
    // The pill grows with its text, 16 units of padding per side. Text 100 wide gives 132, and in
    // a zone at x 248 and 304 wide the centre is 400, so the pill starts at 334.
    const auto pw = font.getStringWidthFloat (pill.text) + 32.0f;
    const auto px = static_cast<float> (x + w / 2) - pw / 2.0f;

    // An alpha of 33 out of 255 tints the pill at about 13 % of the colour its text uses in full.
    g.setColour (pill.colour.withAlpha (static_cast<juce::uint8> (33)));
    g.fillRoundedRectangle (px, 110.0f, pw, 28.0f, 14.0f);

    g.setColour (pill.colour);
    g.setFont (font);
    g.drawText (pill.text, juce::roundToInt (px), 110, juce::roundToInt (pw), 28, juce::Justification::centred, false);
}
} // namespace ui
