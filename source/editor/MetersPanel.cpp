/*
 * Turns one snapshot of both sides' readings into table rows and draws them as a before and an
 * after column. paintMeters takes the rows from meterRows and sends every value through
 * meterCellText and meterCellAlerts, so a cell's text and colour follow from the same number and
 * link state. Nothing is kept between calls: the choice of readings and the PLR are worked out
 * afresh on each paint.
 */
#include "editor/MetersPanel.h"

#include "editor/EditorSnapshot.h"
#include "look/Palette.h"
#include "look/Style.h"
#include "settings/UserSettings.h"

namespace ui
{
namespace
{
using ui::role;

constexpr double kNoReading = -100.0;

// The limit lies a tenth above the −100 marker, so the test does not rest on exact floating-point
// equality; a NaN fails it too and counts as absent.
bool present (double level) noexcept { return level > -99.9; }
} // namespace

std::array<MeterRow, 5> meterRows (const AfterSnapshot& s)
{
    const auto& b = s.beforeReadings;
    const auto& a = s.afterReadings;
    const auto measure = s.measureMode;

    // Both sides switch on the same flag, so a row never sets a measured value against a running
    // one, and the PLR takes its peak and loudness from the same source.
    const auto integratedB = measure ? b.measuredLufs : b.integratedLufs;
    const auto integratedA = measure ? a.measuredLufs : a.integratedLufs;
    const auto peakB = measure ? b.measuredTruePeakDbtp : b.truePeakDbtp;
    const auto peakA = measure ? a.measuredTruePeakDbtp : a.truePeakDbtp;

    // A peak of −1 over −14 LUFS gives 13 LU. With the loudness missing, plain subtraction would
    // give −1 − (−100) = 99, a number that looks real, so the marker is returned instead.
    const auto plr = [] (double peak, double integrated)
    { return present (peak) && present (integrated) ? peak - integrated : kNoReading; };

    return { {
        { EditorText::momentary, "LUFS", b.momentaryLufs, a.momentaryLufs, false },
        { EditorText::shortTerm, "LUFS", b.shortTermLufs, a.shortTermLufs, false },
        { measure ? EditorText::measured : EditorText::integrated, "LUFS", integratedB, integratedA, false },
        { EditorText::truePeak, "dBTP", peakB, peakA, true },
        { EditorText::plr, "LU", plr (peakB, integratedB), plr (peakA, integratedA), false },
    } };
}

juce::String meterCellText (double value, bool linked)
{
    return linked ? formatLevel (value) : juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
}

bool meterCellAlerts (const MeterRow& row, double value, bool linked) noexcept
{
    return row.isTruePeak && linked && value > 0.0;
}

void paintMeters (juce::Graphics& g, const AfterSnapshot& s, juce::Rectangle<int> zone)
{
    const auto& palette = ui::tema::actual;
    const auto alpha = s.linked ? 1.0f : 0.45f;
    const auto sand = role (palette.destacado);
    const auto turquoise = role (palette.acento);
    const auto alert = role (ui::tema::alerta);

    g.setColour (role (palette.panel));
    g.fillRoundedRectangle (zone.toFloat(), 6.0f);

    g.setFont (ui::boldFont (11.0f));
    g.setColour (sand.withAlpha (alpha));
    // Text positions are fixed base units and do not follow zone, which only places the panel:
    // moving the panel means changing these numbers too.
    g.drawText (editorText (EditorText::before), 126, 50, 50, 16, juce::Justification::centredRight, true);
    g.setColour (turquoise.withAlpha (alpha));
    g.drawText (editorText (EditorText::after), 178, 50, 54, 16, juce::Justification::centredRight, true);

    const auto labelFont = ui::boldFont (10.0f);
    const auto unitFont = juce::Font (9.0f);
    const auto valueFont = ui::boldFont (14.0f);
    const auto labels = role (palette.rotulos);

    int ry = 70;
    for (const auto& row : meterRows (s))
    {
        const auto label = editorText (row.label);

        g.setColour (labels);
        g.setFont (labelFont);
        g.drawText (label, 14, ry, 80, 20, juce::Justification::centredLeft, true);

        // The unit follows the label's measured width, which varies with the language: a label 40
        // wide puts its unit at x = 58.
        const auto labelWidth = labelFont.getStringWidthFloat (label);
        g.setFont (unitFont);
        g.drawText (row.unit, static_cast<int> (labelWidth + 14.0f + 4.0f), ry, 34, 20, juce::Justification::centredLeft, true);

        g.setFont (valueFont);
        g.setColour ((meterCellAlerts (row, row.before, s.linked) ? alert : sand).withAlpha (alpha));
        g.drawText (meterCellText (row.before, s.linked), 126, ry, 50, 20, juce::Justification::centredRight, true);
        g.setColour ((meterCellAlerts (row, row.after, s.linked) ? alert : turquoise).withAlpha (alpha));
        g.drawText (meterCellText (row.after, s.linked), 178, ry, 54, 20, juce::Justification::centredRight, true);

        ry += 20;
    }
}
} // namespace ui
