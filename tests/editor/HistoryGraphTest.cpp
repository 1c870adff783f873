#include "editor/HistoryGraph.h"

#include "look/LookTestSupport.h"
#include "look/Style.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>
#include "support/Snapshots.h"

using olvo::test::saveSnapshot;

namespace
{
// The plot lies 8 units in from the left, top and bottom and 38 from the right, giving 16 to 514
// across and 274 to 366 down; the numbers in the tests follow from this zone.
const juce::Rectangle<int> historyZone (8, 266, 544, 108);
// A loudness reading below -70 lifts the pen; -100 lies far enough below that to stand for a
// missing one.
constexpr float noValue = -100.0f;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

using ui::role;

std::vector<ov::HistoryEntry> steady (int n, float before, float after, float gain)
{
    return std::vector<ov::HistoryEntry> ((size_t) n, ov::HistoryEntry { before, after, gain });
}

/** The sub-paths of a path, each as its list of points. */
std::vector<std::vector<juce::Point<float>>> subPaths (const juce::Path& path)
{
    std::vector<std::vector<juce::Point<float>>> result;
    // Only starts and straight lines are collected; other element types are passed over without a
    // word. back() is valid at a line because a sub-path start has come before it.
    for (juce::Path::Iterator it (path); it.next();)
    {
        if (it.elementType == juce::Path::Iterator::startNewSubPath)
            result.emplace_back();
        if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
            result.back().push_back ({ it.x1, it.y1 });
    }
    return result;
}

/** The AFTER body area (560 × 380 base units) at a scale, on fondo, with what `paint` draws. */
juce::Image renderBody (float scale, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (560 * scale), juce::roundToInt (380 * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.fillAll (role (&ui::tema::Paleta::fondo));
    paint (g);
    return image;
}

/** The body with only the history graph. */
juce::Image renderHistory (const std::vector<ov::HistoryEntry>& entries, bool linked, float scale = 1.0f)
{
    return renderBody (scale, [&] (juce::Graphics& g) { ui::paintHistory (g, historyZone, entries.data(), (int) entries.size(), linked); });
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}


/** 60 s of a song-like history: a verse, a louder chorus, a break where
    BEFORE had no reading, and a compensation that settles and follows. */
std::vector<ov::HistoryEntry> syntheticMinute()
{
    std::vector<ov::HistoryEntry> entries;
    for (int i = 0; i < 600; ++i)
    {
        const auto t = (float) i / 10.0f;
        const auto section = t < 25.0f ? -20.0f : (t < 45.0f ? -13.0f : -17.0f);
        const auto before = section + 2.5f * std::sin (t * 1.7f) + 1.2f * std::sin (t * 5.3f);
        const auto after = before + 6.0f - 1.5f * std::sin (t * 0.4f);
        const auto gain = -6.0f * (1.0f - std::exp (-t / 0.8f)) + 1.0f * std::sin (t * 0.4f);
        // Entries 330 to 364 lose both loudness readings, so those two curves come out as runs of
        // 330 and 235 points while the gain curve stays one run of 600.
        const bool gap = t >= 33.0f && t < 36.5f;
        entries.push_back ({ gap ? noValue : before, gap ? noValue : after, gain });
    }
    return entries;
}
} // namespace

TEST (HistoryGeometry, PlotScalesAndTimeAxisOfTheEditorsZone)
{
    const ui::HistoryGeometry geo (historyZone);
    EXPECT_EQ (geo.plotLeft, 16);
    EXPECT_EQ (geo.plotTop, 274);
    EXPECT_EQ (geo.plotWidth, 498);
    EXPECT_EQ (geo.plotHeight, 92);
    EXPECT_EQ (geo.plotBottom, 366);

    const struct
    {
        const char* name;
        float actual, expected;
    } cases[] {
        { "-5 LUFS", geo.lufsY (-5.0f), 366.0f - 92.0f * 55.0f / 60.0f },
        { "+2 LUFS clamps to the top", geo.lufsY (2.0f), 274.0f },
        { "-60 LUFS at the bottom", geo.lufsY (-60.0f), 366.0f },
        { "-100 LUFS clamps to the bottom", geo.lufsY (-100.0f), 366.0f },
        { "+30 dB gain clamps to the top", geo.gainY (30.0f), 274.0f },
        { "-30 dB gain clamps to the bottom", geo.gainY (-30.0f), 366.0f },
        { "-0 dB gain sits where -30 LUFS does", geo.gainY (-0.0f), geo.lufsY (-30.0f) },
        { "+12 dB", geo.gainY (12.0f), 366.0f - 92.0f * 36.0f / 48.0f },
        { "newest of 600 at the right edge", geo.entryX (599, 600), 514.0f },
        { "oldest of 600 at the left edge", geo.entryX (0, 600), 16.0f },
        { "newest of 10 at the right edge", geo.entryX (9, 10), 514.0f },
        { "oldest of 10 is 9 steps in", geo.entryX (0, 10), 514.0f - 9.0f * 498.0f / 599.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (c.actual, c.expected, 1e-3);
    }

    // A zone too small for a plot leaves an empty plot, never a negative one.
    const ui::HistoryGeometry tiny ({ 0, 0, 20, 10 });
    EXPECT_EQ (tiny.plotWidth, 0);
    EXPECT_EQ (tiny.plotHeight, 0);
    EXPECT_EQ (tiny.plotBottom, tiny.plotTop);
}

TEST (HistoryCurves, PenLiftsBelowMinusSeventyAndValuesStayInThePlot)
{
    const ui::HistoryGeometry geo (historyZone);

    struct Case
    {
        const char* name;
        std::vector<float> values; // the BEFORE member of consecutive entries
        std::vector<size_t> runs;  // points per sub-path
    };

    const Case cases[] {
        { "unbroken", { -20, -21, -22, -23 }, { 4 } },
        { "no reading in the middle", { -20, -21, noValue, noValue, -22, -23, -24 }, { 2, 3 } },
        { "-70 still draws, just below lifts", { -70.0f, -69.0f, -70.01f, -65.0f }, { 2, 1 } },
        { "a NaN lifts the pen", { -20, notANumber, -20 }, { 1, 1 } },
        { "no reading at all", { noValue, noValue, noValue }, {} },
        { "starts and ends without a reading", { noValue, -20, -20, noValue }, { 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<ov::HistoryEntry> entries;
        for (const auto v : c.values)
            entries.push_back ({ v, -18.0f, 0.0f });

        const auto before = subPaths (ui::historyCurvePath (geo, entries.data(), (int) entries.size(), ui::HistoryCurve::before));
        std::vector<size_t> runs;
        for (const auto& s : before)
            runs.push_back (s.size());
        EXPECT_EQ (runs, c.runs);

        // The other curves do not share the BEFORE gaps.
        EXPECT_EQ (subPaths (ui::historyCurvePath (geo, entries.data(), (int) entries.size(), ui::HistoryCurve::after)).size(), 1u);
        EXPECT_EQ (subPaths (ui::historyCurvePath (geo, entries.data(), (int) entries.size(), ui::HistoryCurve::gain)).size(), 1u);
    }

    // Out of range values are drawn on the plot's edges.
    const std::vector<ov::HistoryEntry> loud { { 2.0f, -65.0f, 30.0f }, { 6.0f, -69.0f, -40.0f } };
    const auto top = ui::historyCurvePath (geo, loud.data(), 2, ui::HistoryCurve::before).getBounds();
    EXPECT_FLOAT_EQ (top.getY(), 274.0f);
    EXPECT_FLOAT_EQ (top.getBottom(), 274.0f);
    const auto low = ui::historyCurvePath (geo, loud.data(), 2, ui::HistoryCurve::after).getBounds();
    EXPECT_FLOAT_EQ (low.getY(), 366.0f) << "-65 and -69 LUFS sit on the -60 floor";
    const auto gain = ui::historyCurvePath (geo, loud.data(), 2, ui::HistoryCurve::gain).getBounds();
    EXPECT_FLOAT_EQ (gain.getY(), 274.0f);
    EXPECT_FLOAT_EQ (gain.getBottom(), 366.0f);
}

TEST (HistoryCurves, NewestEntryAtTheRightEdgeWhateverTheCount)
{
    const ui::HistoryGeometry geo (historyZone);

    for (const int n : { 2, 10, 599, 600, 700 })
    {
        SCOPED_TRACE (n);
        const auto entries = steady (n, -20.0f, -20.0f, 0.0f);
        const auto bounds = ui::historyCurvePath (geo, entries.data(), n, ui::HistoryCurve::before).getBounds();
        EXPECT_NEAR (bounds.getRight(), 514.0f, 1e-3);
        EXPECT_NEAR (bounds.getX(), 514.0f - (float) (std::min (n, 600) - 1) * 498.0f / 599.0f, 1e-3)
            << "600 entries span the plot; more never run past its left edge";
    }
}

TEST (HistoryGraph, CurvesNeedTwoEntriesAndDimWhenUnlinked)
{
    olvo::test::LanguageScope english (true);
    ui::tema::useBuiltIn();

    const auto none = renderHistory ({}, true);
    EXPECT_TRUE (sameImage (renderHistory (steady (1, -20.0f, -20.0f, 0.0f), true), none))
        << "one entry draws no curve";

    // BEFORE flat at -42 LUFS: a row between grid lines where nothing else is drawn.
    const ui::HistoryGeometry geo (historyZone);
    const auto y = juce::roundToInt (geo.lufsY (-42.0f) - 0.5f);
    const auto entries = steady (600, -42.0f, -5.0f, 20.0f);

    const auto panel = role (&ui::tema::Paleta::panel), sand = role (&ui::tema::Paleta::destacado);
    const auto linked = renderHistory (entries, true).getPixelAt (300, y);
    const auto unlinked = renderHistory (entries, false).getPixelAt (300, y);
    const auto dimmed = panel.interpolatedWith (sand, 0.35f);

    EXPECT_LE (olvo::test::channelDistance (linked, sand), 12);
    EXPECT_LE (olvo::test::channelDistance (unlinked, dimmed), 12);
    EXPECT_GT (olvo::test::channelDistance (unlinked, sand), 60);
    EXPECT_EQ (none.getPixelAt (300, y), panel);

    // A gap in BEFORE leaves the panel showing through.
    auto gapped = entries;
    for (int i = 280; i < 320; ++i)
        gapped[(size_t) i].beforeShortTermLufs = noValue;
    const auto gapX = juce::roundToInt (geo.entryX (300, 600));
    EXPECT_EQ (renderHistory (gapped, true).getPixelAt (gapX, y), panel);
}

// The song-like minute at twice the size, as people see it in the saved
// pictures: each curve in its colour where its entries put it, only the panel
// and its grid between the curves and in BEFORE's gap, the background round
// the zone; dimmed unlinked; 8 s of history only at the plot's right; and in
// Spanish only the legend changes.
TEST (HistoryGraph, PicturesShowEachCurveWhereItsEntriesPutIt)
{
    ui::tema::useBuiltIn();
    constexpr float kScale = 2.0f;
    const ui::HistoryGeometry geo (historyZone);
    const auto minute = syntheticMinute();
    const std::vector<ov::HistoryEntry> young (minute.end() - 80, minute.end());

    const olvo::test::LanguageScope english (true);
    const auto linked = renderHistory (minute, true, kScale);
    const auto unlinked = renderHistory (minute, false, kScale);
    const auto eightSeconds = renderHistory (young, true, kScale);

    // Where the entries go, worked out here from the plot's bounds: the
    // newest at the right edge and 600 across the plot; -60 … 0 LUFS and
    // -24 … +24 dB from bottom to top.
    const float left = (float) geo.plotLeft, width = (float) geo.plotWidth;
    const float bottom = (float) geo.plotBottom, height = (float) geo.plotHeight;
    const auto xOf = [&] (int i, int n) { return left + width - (float) (n - 1 - i) * width / 599.0f; };
    const auto lufsY = [&] (float v) { return bottom - height * (std::clamp (v, -60.0f, 0.0f) + 60.0f) / 60.0f; };
    const auto gainY = [&] (float v) { return bottom - height * (std::clamp (v, -24.0f, 24.0f) + 24.0f) / 48.0f; };

    const auto panel = role (&ui::tema::Paleta::panel);
    const auto fondo = role (&ui::tema::Paleta::fondo);

    // Which of these a pixel is nearest to: nothing drawn (the panel, a grid
    // line), or one of the three curves over either, at full strength or dimmed.
    enum Seen { nothing, before, after, gain };
    const auto seen = [&] (const juce::Image& image, float x, float y, bool dimmed)
    {
        const auto strength = dimmed ? 0.35f : 1.0f;
        std::vector<std::pair<juce::Colour, Seen>> candidates;
        for (const auto ground : { panel, role (&ui::tema::Paleta::placa) })
            candidates.insert (candidates.end(), { { ground, nothing },
                                                   { ground.interpolatedWith (role (&ui::tema::Paleta::destacado), strength), before },
                                                   { ground.interpolatedWith (role (&ui::tema::Paleta::acento), strength), after },
                                                   { ground.interpolatedWith (role (&ui::tema::Paleta::texto), strength), gain } });
        const auto pixel = image.getPixelAt ((int) std::floor (x * kScale), (int) std::floor (y * kScale));
        return std::min_element (candidates.begin(), candidates.end(), [pixel] (const auto& a, const auto& b)
                                 { return olvo::test::channelDistance (pixel, a.first) < olvo::test::channelDistance (pixel, b.first); })
            ->second;
    };

    // The frame: the background round the zone, the panel just inside it.
    for (const auto p : { juce::Point<float> (4, 320), { 556, 320 }, { 280, 262 }, { 280, 377 } })
        EXPECT_EQ (linked.getPixelAt ((int) (p.x * kScale), (int) (p.y * kScale)), fondo) << p.toString();
    for (const auto p : { juce::Point<float> (12, 270), { 548, 370 }, { 280, 269 } })
        EXPECT_EQ (linked.getPixelAt ((int) (p.x * kScale), (int) (p.y * kScale)), panel) << p.toString();

    // Entries away from the labels at both sides of the plot, one in BEFORE's gap.
    int inTheGap = 0;
    for (int i = 40; i < 590; i += 23)
    {
        SCOPED_TRACE ("entry " + std::to_string (i));
        const auto& e = minute[(size_t) i];
        const float x = xOf (i, 600);
        const float gainAt = gainY (e.appliedGainDb);

        for (const bool dimmed : { false, true })
        {
            SCOPED_TRACE (dimmed ? "unlinked" : "linked");
            const auto& image = dimmed ? unlinked : linked;
            EXPECT_EQ (seen (image, x, gainAt, dimmed), gain);

            if (e.beforeShortTermLufs == noValue)
            {
                // Nothing of BEFORE or AFTER anywhere above the gain curve.
                for (float y = (float) geo.plotTop; y < gainAt - 3.0f; y += 0.5f)
                    ASSERT_EQ (seen (image, x, y, dimmed), nothing) << "at " << y;
                inTheGap += dimmed ? 0 : 1;
                continue;
            }

            const float beforeY = lufsY (e.beforeShortTermLufs);
            EXPECT_EQ (seen (image, x, beforeY, dimmed), before);
            EXPECT_EQ (seen (image, x, lufsY (e.afterShortTermLufs), dimmed), after);
            EXPECT_EQ (seen (image, x, 0.5f * (beforeY + gainAt), dimmed), nothing) << "between BEFORE and the gain";
        }
    }
    EXPECT_GT (inTheGap, 0);

    // The newest entry ends the curves at the plot's right edge.
    const float right = xOf (599, 600), newestY = lufsY (minute.back().beforeShortTermLufs);
    EXPECT_EQ (seen (linked, right, newestY, false), before);
    EXPECT_EQ (seen (linked, right + 1.5f, newestY, false), nothing);

    // 8 s: the curves where the 80 entries put them, nothing further left.
    for (int i = 0; i < 80; i += 13)
    {
        SCOPED_TRACE ("entry " + std::to_string (i) + " of 80");
        const auto& e = young[(size_t) i];
        EXPECT_EQ (seen (eightSeconds, xOf (i, 80), lufsY (e.beforeShortTermLufs), false), before);
        EXPECT_EQ (seen (eightSeconds, xOf (i, 80), lufsY (e.afterShortTermLufs), false), after);
        EXPECT_EQ (seen (eightSeconds, xOf (i, 80), gainY (e.appliedGainDb), false), gain);
    }
    const float oldestX = xOf (0, 80);
    EXPECT_EQ (seen (eightSeconds, oldestX - 1.5f, lufsY (young.front().beforeShortTermLufs), false), nothing);
    for (const float x : { 100.0f, 250.0f, oldestX - 4.0f })
        for (float y = (float) geo.plotTop; y < (float) geo.plotBottom - 12.0f; y += 0.5f)
            ASSERT_EQ (seen (eightSeconds, x, y, false), nothing) << x << ", " << y;

    // Spanish: the same picture but for the legend along the plot's bottom.
    const auto spanish = [&]
    {
        const olvo::test::LanguageScope language (false);
        return renderHistory (minute, true, kScale);
    }();
    const auto legendTop = juce::roundToInt ((float) (geo.plotBottom - 12) * kScale);
    EXPECT_TRUE (sameImage (spanish.getClippedImage ({ 0, 0, spanish.getWidth(), legendTop }),
                            linked.getClippedImage ({ 0, 0, linked.getWidth(), legendTop })));
    EXPECT_FALSE (sameImage (spanish, linked)) << "the legend is not translated";

    const juce::Rectangle<int> graph (0, (int) (256 * kScale), (int) (560 * kScale), (int) (124 * kScale));
    saveSnapshot (linked.getClippedImage (graph), "history-linked.png");
    saveSnapshot (unlinked.getClippedImage (graph), "history-unlinked.png");
    saveSnapshot (eightSeconds.getClippedImage (graph), "history-8s.png");
    saveSnapshot (spanish.getClippedImage (graph), "history-es.png");
}

// Painting leaves out the points a straight line replaces within a small
// fraction of a screen pixel: every entry's point stays within that
// distance of the painted line, the ends of each stretch (and the gaps)
// are kept, a zigzag keeps every corner, and a smooth curve loses most of
// its points.
TEST (HistoryCurves, LeftOutPointsStayWithinTheToleranceOfThePaintedLine)
{
    const ui::HistoryGeometry geo (historyZone);
    const auto minute = syntheticMinute();
    constexpr float kTolerance = 0.05f;

    // Distance from p to the polyline.
    const auto distanceTo = [] (juce::Point<float> p, const std::vector<juce::Point<float>>& line)
    {
        float best = std::numeric_limits<float>::infinity();
        juce::Point<float> nearest;
        for (size_t i = 0; i + 1 < line.size(); ++i)
            best = std::min (best, juce::Line<float> (line[i], line[i + 1]).getDistanceFromPoint (p, nearest));
        return line.size() == 1 ? p.getDistanceFrom (line[0]) : best;
    };

    for (const auto curve : { ui::HistoryCurve::before, ui::HistoryCurve::after, ui::HistoryCurve::gain })
    {
        const auto full = subPaths (ui::historyCurvePath (geo, minute.data(), (int) minute.size(), curve));
        const auto thin = subPaths (ui::historyCurvePath (geo, minute.data(), (int) minute.size(), curve, kTolerance));
        ASSERT_EQ (thin.size(), full.size());

        size_t fullPoints = 0, thinPoints = 0;
        for (size_t s = 0; s < full.size(); ++s)
        {
            EXPECT_EQ (thin[s].front(), full[s].front());
            EXPECT_EQ (thin[s].back(), full[s].back());
            for (const auto p : full[s])
                ASSERT_LE (distanceTo (p, thin[s]), kTolerance * 1.001f) << (int) curve;
            fullPoints += full[s].size();
            thinPoints += thin[s].size();
        }
        EXPECT_LE (thinPoints, fullPoints);
        if (curve == ui::HistoryCurve::gain)
        {
            EXPECT_LT (thinPoints * 2, fullPoints) << "the smooth gain curve keeps fewer than half its points";
        }
    }

    // A zigzag has nothing to leave out.
    std::vector<ov::HistoryEntry> zigzag;
    for (int i = 0; i < 50; ++i)
        zigzag.push_back ({ i % 2 == 0 ? -20.0f : -30.0f, -20.0f, 0.0f });
    EXPECT_EQ (subPaths (ui::historyCurvePath (geo, zigzag.data(), 50, ui::HistoryCurve::before, kTolerance)).front().size(), 50u);
}

// What the eye gets: at scale 1 and 2 the painted graph differs from one
// with every point drawn by at most a few levels of anti-aliasing.
TEST (HistoryGraph, LeavingOutPointsChangesNothingVisible)
{
    olvo::test::LanguageScope english (true);
    ui::tema::useBuiltIn();
    const auto minute = syntheticMinute();

    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        const auto render = [&] (float tolerancePixels)
        {
            return renderBody (scale, [&] (juce::Graphics& g)
                               {
                                   ui::paintHistoryFrame (g, historyZone);
                                   ui::paintHistoryCurves (g, historyZone, minute.data(), (int) minute.size(), true, tolerancePixels);
                               });
        };
        const auto everyPoint = render (0.0f), painted = render (ui::kHistoryCurveTolerancePixels);

        int largest = 0;
        for (int y = 0; y < painted.getHeight(); ++y)
            for (int x = 0; x < painted.getWidth(); ++x)
            {
                const auto a = everyPoint.getPixelAt (x, y), b = painted.getPixelAt (x, y);
                for (const auto& [u, v] : { std::pair { a.getRed(), b.getRed() }, std::pair { a.getGreen(), b.getGreen() },
                                           std::pair { a.getBlue(), b.getBlue() } })
                    largest = std::max (largest, std::abs ((int) u - (int) v));
            }
        EXPECT_LE (largest, 24) << "largest channel difference, of 255";
        RecordProperty ("largestDifference" + std::to_string ((int) scale), largest);
    }
}
