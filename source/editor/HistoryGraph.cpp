/*
 * Draws the loudness and gain history as three curves over a panel with scales and a legend.
 * HistoryGeometry turns a zone into a plot area and maps values and entry positions to
 * coordinates; the frame and the curves each build it from the same zone, which is what keeps them
 * aligned. For each curve, historyCurvePath picks the values, splits them at missing readings and
 * passes each run to addSubPath, which thins it. Entries run from oldest to newest.
 */
#include "editor/HistoryGraph.h"

#include "look/Palette.h"
#include "look/Style.h"
#include "settings/UserSettings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace ui
{
namespace
{
constexpr float kLufsFloor = -60.0f, kLufsTop = 0.0f;
constexpr float kGainRange = 24.0f;
// Lies below the plot's floor of -60 on purpose: values from -70 to -60 are drawn along the bottom
// edge, and lower ones, such as the -100 of no reading, break the curve.
constexpr float kPenUpBelow = -70.0f;
constexpr float kUnlinkedAlpha = 0.35f;
constexpr int kScaleColumn = 30; // right of the plot, for the gain labels

// The colour is a pointer to a palette member, so the table can be constant while the colour
// itself is looked up at each paint.
struct LegendEntry
{
    const char* english;
    const char* spanish;
    juce::uint32 ui::tema::Paleta::* colour;
};

// Right to left along the bottom of the plot.
constexpr std::array<LegendEntry, 3> kLegend { {
    { "COMPENSATION", "COMPENSACIÓN", &ui::tema::Paleta::texto },
    { "AFTER", "DESPUÉS", &ui::tema::Paleta::acento },
    { "BEFORE", "ANTES", &ui::tema::Paleta::destacado },
} };

struct CurveStyle
{
    juce::uint32 ui::tema::Paleta::* colour;
    float thickness;
};

// Indexed by the value of HistoryCurve, so the rows must stay in the enum's order.
constexpr std::array<CurveStyle, 3> kCurveStyles { {
    { &ui::tema::Paleta::destacado, 1.6f }, // before
    { &ui::tema::Paleta::acento, 1.6f },    // after
    { &ui::tema::Paleta::texto, 1.0f },     // gain
} };

using ui::role;

juce::Font plainFont (float height)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::plain);
}

float valueOf (const ov::HistoryEntry& entry, HistoryCurve curve) noexcept
{
    switch (curve)
    {
        case HistoryCurve::before: return entry.beforeShortTermLufs;
        case HistoryCurve::after:  return entry.afterShortTermLufs;
        case HistoryCurve::gain:   return entry.appliedGainDb;
    }
    return 0.0f;
}

void paintScales (juce::Graphics& g, const HistoryGeometry& geo)
{
    const auto px = (float) geo.plotLeft, pw = (float) geo.plotWidth;

    g.setFont (plainFont (9.5f));

    for (const auto v : { -48, -36, -24, -12 })
    {
        const auto yv = geo.lufsY ((float) v);

        if (geo.plotWidth > 0)
        {
            g.setColour (role (&ui::tema::Paleta::placa));
            g.fillRect (geo.plotLeft, (int) yv, geo.plotWidth, 1);
        }

        g.setColour (role (&ui::tema::Paleta::rotulos));
        // The label sits above its line: its box ends one unit higher than the line's position.
        g.drawText (formatNumber (v, 0), juce::Rectangle<float> (px + 2.0f, yv - 12.0f, 30.0f, 11.0f),
                    juce::Justification::centredLeft, true);
    }

    g.setColour (role (&ui::tema::Paleta::texto).withAlpha ((juce::uint8) 178));

    // Clamped inside the plot so the ±24 labels are not cut at its edges.
    const auto lowest = (float) geo.plotTop + 5.0f, highest = (float) geo.plotBottom - 5.0f;

    for (const auto gain : { 24, 12, 0, -12, -24 })
    {
        // In a plot from 274 to 366, the +24 label moves from 274 to 279 and the -24 label from
        // 366 to 361; the others stay at their exact height.
        const auto yg = std::max (lowest, std::min (geo.gainY ((float) gain), highest));
        const auto text = gain == 0 ? juce::String ("0 dB") : formatSigned (gain, 0);
        g.drawText (text, juce::Rectangle<float> (px + pw + 2.0f, yg - 6.0f, 30.0f, 12.0f),
                    juce::Justification::centredRight, true);
    }
}

void paintLegend (juce::Graphics& g, const HistoryGeometry& geo)
{
    const auto font = ui::boldFont (9.5f);
    const auto bottom = (float) geo.plotBottom;
    auto t = (float) (geo.plotLeft + geo.plotWidth) - 4.0f;

    g.setFont (font);

    for (const auto& entry : kLegend)
    {
        const auto text = bilingual (entry.english, entry.spanish);
        const auto tw = font.getStringWidthFloat (text);
        // t is the right end of the entry on arrival and the left end of its text from here on.
        // With t at 510 and a text 80 wide, the text starts at 430, its colour bar covers 418 to
        // 426, and the next entry ends at 408.
        t -= tw;

        g.setColour (role (entry.colour));
        // The 2 extra units keep rounding from making the text too wide for its box and ending it
        // in an ellipsis.
        g.drawText (text, juce::Rectangle<float> (t, bottom - 11.0f, tw + 2.0f, 11.0f), juce::Justification::centredLeft, true);
        g.fillRect (juce::Rectangle<float> (t - 12.0f, bottom - 6.0f, 8.0f, 2.0f));
        t -= 22.0f;
    }
}
} // namespace

// Relies on the members being declared so that plotTop and plotHeight are set before plotBottom. A
// zone of 8, 266, 544, 108 gives a plot 498 wide from x = 16 and 92 high from y = 274 to 366.
// Zones too small for the margins give a width or height of 0, never a negative one.
HistoryGeometry::HistoryGeometry (juce::Rectangle<int> zone) noexcept
    : plotLeft (zone.getX() + 8),
      plotTop (zone.getY() + 8),
      plotWidth (std::max (std::max (zone.getWidth() - 16, 0) - kScaleColumn, 0)),
      plotHeight (std::max (zone.getHeight() - 16, 0)),
      plotBottom (plotTop + plotHeight)
{
}

float HistoryGeometry::lufsY (float lufs) const noexcept
{
    // Limiting the value first keeps the curve inside the plot. With that 92-unit plot, -24 LUFS
    // lands at 366 - 92 * 36 / 60 = 310.8.
    return (float) plotBottom - (float) plotHeight * (juce::jlimit (kLufsFloor, kLufsTop, lufs) - kLufsFloor) / (kLufsTop - kLufsFloor);
}

float HistoryGeometry::gainY (float db) const noexcept
{
    // 0 dB falls in the middle of the plot, at 320 in the same example, and gains beyond 24 dB
    // either way stay at the edge.
    return (float) plotBottom - (float) plotHeight * (juce::jlimit (-kGainRange, kGainRange, db) + kGainRange) / (2.0f * kGainRange);
}

float HistoryGeometry::entryX (int i, int n) const noexcept
{
    const auto dx = (float) plotWidth / (float) (ov::LoudnessHistory::kCapacity - 1);
    // Positions count back from the right edge, where the newest entry sits. The spacing depends
    // on the capacity and not on n, so a short history fills just the right part of the plot and a
    // full one reaches plotLeft.
    return (float) (plotLeft + plotWidth) - (float) (n - 1 - i) * dx;
}

namespace
{
// Adds one sub-path (points from left to right), leaving out the points a
// straight line replaces within the tolerance (none when it is 0). From
// the last point drawn, every slope whose line passes within the tolerance
// (measured vertically, which is never less than the distance) of all the
// points left out since lies in [lowest, highest]; the next point can end
// that line when its own slope does.
void addSubPath (juce::Path& path, const std::vector<juce::Point<float>>& points, float tolerance)
{
    if (points.empty())
        return;

    path.startNewSubPath (points.front());
    if (tolerance <= 0.0f)
    {
        for (size_t i = 1; i < points.size(); ++i)
            path.lineTo (points[i]);
        return;
    }

    constexpr float kAny = std::numeric_limits<float>::infinity();
    auto kept = points.front();
    float lowest = -kAny, highest = kAny;
    for (size_t candidate = 1; candidate + 1 < points.size(); ++candidate)
    {
        const auto p = points[candidate], next = points[candidate + 1];
        const float dx = p.x - kept.x, nextDx = next.x - kept.x;
        // Guards the divisions: in a plot of zero width the points share one x, and each is then
        // kept.
        if (dx > 0.0f && nextDx > 0.0f)
        {
            // Narrows the range with this point before testing the next. With tolerance 0.5 and
            // the last drawn point at (0, 0), a point at (1, 0.4) allows slopes from -0.1 to 0.9;
            // a next point at (2, 0) has slope 0, so the first is left out. At (1, 2) the range is
            // 1.5 to 2.5, and the point is drawn.
            lowest = std::max (lowest, (p.y - tolerance - kept.y) / dx);
            highest = std::min (highest, (p.y + tolerance - kept.y) / dx);
            const float slope = (next.y - kept.y) / nextDx;
            if (slope >= lowest && slope <= highest)
                continue;
        }

        // The line to next would miss a point, so it ends here instead, and the range opens again
        // because it only held for lines from the old start.
        path.lineTo (p);
        kept = p;
        lowest = -kAny;
        highest = kAny;
    }
    // The loop stops one short of the end, so the last point is drawn whatever the tolerance.
    if (points.size() > 1)
        path.lineTo (points.back());
}
} // namespace

juce::Path historyCurvePath (const HistoryGeometry& geo, const ov::HistoryEntry* entries, int count, HistoryCurve curve, float tolerance)
{
    juce::Path path;

    if (entries == nullptr || count <= 0)
        return path;

    // Only the newest entries fit the time axis.
    if (count > ov::LoudnessHistory::kCapacity)
    {
        // Skips the oldest entries at the front; without this, entryX would place them left of the
        // plot.
        entries += count - ov::LoudnessHistory::kCapacity;
        count = ov::LoudnessHistory::kCapacity;
    }

    std::vector<juce::Point<float>> points;
    points.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        const auto v = valueOf (entries[i], curve);

        if (! (v >= kPenUpBelow)) // no reading (−100), and never a NaN point
        {
            // Closes the run before the gap, so that no line bridges it. Entry positions still use
            // i, which leaves the gap at its true width.
            addSubPath (path, points, tolerance);
            points.clear();
            continue;
        }

        points.push_back ({ geo.entryX (i, count), curve == HistoryCurve::gain ? geo.gainY (v) : geo.lufsY (v) });
    }
    // The last run has no gap after it to trigger the call above.
    addSubPath (path, points, tolerance);

    return path;
}

void paintHistory (juce::Graphics& g, juce::Rectangle<int> zone, const ov::HistoryEntry* entries, int count, bool linked)
{
    paintHistoryFrame (g, zone);
    paintHistoryCurves (g, zone, entries, count, linked);
}

// Needs no entries, so it can be painted apart from the curves. It has to come first, since the
// panel fill would cover them.
void paintHistoryFrame (juce::Graphics& g, juce::Rectangle<int> zone)
{
    const HistoryGeometry geo (zone);

    g.setColour (role (&ui::tema::Paleta::panel));
    g.fillRoundedRectangle (zone.toFloat(), 6.0f);

    paintScales (g, geo);
    paintLegend (g, geo);
}

void paintHistoryCurves (juce::Graphics& g, juce::Rectangle<int> zone, const ov::HistoryEntry* entries, int count, bool linked,
                         float tolerancePixels)
{
    if (count < 2)
        return;

    const HistoryGeometry geo (zone);

    const auto alpha = linked ? 1.0f : kUnlinkedAlpha;
    // Converts pixels to drawing units: half a pixel at a scale factor of 2 is 0.25 units. The
    // thinning therefore stays equally fine on screen at any editor scale.
    const auto tolerance = tolerancePixels / g.getInternalContext().getPhysicalPixelScaleFactor();
    const juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::curved;

    // Gain comes last and so lies on top of the two loudness curves.
    for (const auto curve : { HistoryCurve::before, HistoryCurve::after, HistoryCurve::gain })
    {
        const auto& style = kCurveStyles[(size_t) curve];
        g.setColour (role (style.colour).withAlpha (alpha));
        g.strokePath (historyCurvePath (geo, entries, count, curve, tolerance),
                      juce::PathStrokeType (style.thickness, joint, juce::PathStrokeType::rounded));
    }
}
} // namespace ui
