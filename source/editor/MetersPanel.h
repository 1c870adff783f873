#pragma once

#include "editor/EditorTexts.h"

#include <juce_graphics/juce_graphics.h>

#include <array>


namespace ui
{
struct AfterSnapshot;

/** One row of the meters table: the BS.1770 reading of each side. */
struct MeterRow
{
    EditorText label;
    const char* unit;
    double before; // −100 = no reading
    double after;
    bool isTruePeak;
};

/** The five rows for a snapshot. In MEASURE mode (whether or not a measurement
    runs) the integrated row becomes the measured one and the true peak is the
    measurement's; PLR is computed from the two values shown, not published. */
std::array<MeterRow, 5> meterRows (const AfterSnapshot&);

/** A cell's text: "—" while unlinked, otherwise the level with one decimal. */
juce::String meterCellText (double value, bool linked);

/** Whether a cell is drawn in the alert colour: a true peak above 0 dBTP while linked. */
bool meterCellAlerts (const MeterRow&, double value, bool linked) noexcept;

/** The meters panel in its zone (8, 44, 232, 128 in base units). [message] */
void paintMeters (juce::Graphics&, const AfterSnapshot&, juce::Rectangle<int> zone);
} // namespace ui
