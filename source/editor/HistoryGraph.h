#pragma once

#include "engine/LoudnessHistory.h"

#include <juce_graphics/juce_graphics.h>

namespace ui
{
/** Where the 60 s history graph puts things inside its zone, in base units:
    the plot, the LUFS scale (−60 … 0, left), the gain scale (−24 … +24 dB,
    right, in a 32-unit column after the plot) and the time axis, on which the
    newest entry always sits at the right edge and 600 entries span the plot. */
class HistoryGeometry
{
public:
    explicit HistoryGeometry (juce::Rectangle<int> zone) noexcept;

    /** Vertical position of a loudness, clamped to −60 … 0 LUFS first. */
    float lufsY (float lufs) const noexcept;

    /** Vertical position of a gain, clamped to −24 … +24 dB first. */
    float gainY (float db) const noexcept;

    /** Horizontal position of entry i (0 = oldest) of n. */
    float entryX (int i, int n) const noexcept;

    int plotLeft, plotTop, plotWidth, plotHeight, plotBottom;
};

/** The three curves, in drawing order. */
enum class HistoryCurve
{
    before, // BEFORE short-term, LUFS scale
    after,  // AFTER short-term (uncompensated), LUFS scale
    gain    // applied gain, dB scale
};

/** One curve as a path: a value below −70 (or not a number) lifts the pen, the
    next drawable value starts a new sub-path. Values are clamped to the
    curve's scale, so the path never leaves the plot vertically. At most the
    newest ov::LoudnessHistory::kCapacity entries are used.

    With a tolerance above 0 (in base units), a point is left out when it,
    and every point left out since the last one kept, lies within the
    tolerance of the straight line from that kept point to the next: the
    first and last point of each sub-path stay. Painting passes a small
    fraction of a screen pixel, which changes nothing that can be seen and
    spares the stroker most of a smooth curve's points. */
juce::Path historyCurvePath (const HistoryGeometry&, const ov::HistoryEntry* entries, int count, HistoryCurve,
                             float tolerance = 0.0f);


/** How far, in screen pixels, a painted curve may pass from a point it leaves out. */
constexpr float kHistoryCurveTolerancePixels = 0.05f;

/** Paints the history graph into zone (base units of the editor body): panel,
    LUFS grid and labels, gain scale, legend and, from two entries on, the three
    curves, at full strength while linked and dimmed to 35 % while not.
    entries: count entries, oldest first. Reads the current palette and language. [message] */
void paintHistory (juce::Graphics&, juce::Rectangle<int> zone,
                   const ov::HistoryEntry* entries, int count, bool linked);

/** What changes only with the palette and the language: panel, grid, scales
    and legend. [message] */
void paintHistoryFrame (juce::Graphics&, juce::Rectangle<int> zone);

/** The three curves, from two entries on, each point left out that a
    straight line replaces within tolerancePixels of the screen. [message] */
void paintHistoryCurves (juce::Graphics&, juce::Rectangle<int> zone, const ov::HistoryEntry* entries, int count, bool linked,
                         float tolerancePixels = kHistoryCurveTolerancePixels);
} // namespace ui
