/*
 * Checks how a view's area is divided into boxes by comparing the result of layOut with rectangles
 * worked out by hand. The table holds those boxes at design size, and the first test magnifies
 * them by the case's scale before comparing, so plain and magnified views share one notation. The
 * second test feeds in areas that are empty, negative or extremely thin and asks only that no box
 * gets a negative width or height.
 */
#include <gtest/gtest.h>

#include "host/reaper/ReaperVista.h"

namespace
{
using Rect = juce::Rectangle<float>;
using Layout = gratis::ReaperVista::Layout;

// One view size and the layout expected for it. An empty rectangle means the box is left out, and
// that is compared as strictly as a box that is shown.
struct ReaperLayoutCase
{
    const char* name;
    float width, height;
    int mode;
    float scale;
    bool small;
    Rect main, label, value, line; // before magnification, in the design box
};

// Compares with a tolerance because some expectations come from float divisions such as 598 * 64 /
// 138, which need not agree to the last bit.
void expectRect (const char* what, Rect actual, Rect expected)
{
    SCOPED_TRACE (what);
    EXPECT_NEAR (actual.getX(), expected.getX(), 1.0e-3f);
    EXPECT_NEAR (actual.getY(), expected.getY(), 1.0e-3f);
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 1.0e-3f);
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 1.0e-3f);
}

// Worked by hand from the layout rules; the 600 × 140 box is laid out at
// 277.3 × 64 and magnified about the inner area's corner (1, 1).
const ReaperLayoutCase layoutCases[] = {
    { "120x30 low: badge left, value and line share the column, no label",
      120, 30, Layout::low, 1.0f, true,
      { 4, 4, 56, 22 }, {}, { 66, 3, 50, 12 }, { 66, 15, 50, 12 } },
    { "200x50 wide below design size: content 190x42, no label",
      200, 50, Layout::wide, 1.0f, false,
      { 5, 10, 76, 30 }, {}, { 87, 5, 108, 20 }, { 87, 25, 108, 20 } },
    { "600x140 wide above design size: magnified, label present",
      600, 140, Layout::wide, 138.0f / 64.0f, false,
      { 5, 18, 76, 30 }, { 87, 5, 598.0f * 64.0f / 138.0f - 8.0f - 82.0f, 12 },
      { 87, 17, 598.0f * 64.0f / 138.0f - 90.0f, 20 }, { 87, 40.5f, 598.0f * 64.0f / 138.0f - 90.0f, 20 } },
    { "60x100 tall and small: label, badge, value stacked; no line",
      60, 100, Layout::tall, 1.0f, true,
      { 5, 38.5f, 50, 20 }, { 5, 25.5f, 50, 11 }, { 5, 61.5f, 50, 13 }, {} },
    { "80x200 tall, content 190 high: the line shows",
      80, 200, Layout::tall, 1.0f, false,
      { 5, 78.5f, 70, 26 }, { 5, 62.5f, 70, 14 }, { 5, 107.5f, 70, 16 }, { 5, 123.5f, 70, 14 } },
    { "60x30 low: text column under 24 wide, only the badge",
      60, 30, Layout::low, 1.0f, true,
      { 4, 4, 26, 22 }, {}, {}, {} },
};
} // namespace

TEST (ReaperLayout, ModesDesignScalesAndBoxes)
{
    gratis::ReaperVista::Description description;
    description.mainClickable = true;

    for (const auto& c : layoutCases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = gratis::ReaperVista::layOut ({ 0, 0, c.width, c.height }, description);

        EXPECT_EQ (layout.mode, c.mode);
        EXPECT_NEAR (layout.scale, c.scale, 1.0e-4f);
        EXPECT_EQ (layout.small, c.small);

        // With f = 138 / 64 = 2.15625 the badge (5, 18, 76, 30) becomes (9.625, 37.65625, 163.875,
        // 64.6875). An empty box is passed through, since the formula would move its corner from 0
        // to -1.15625.
        const auto magnified = [&] (Rect r)
        {
            const auto f = c.scale;
            return r.isEmpty() ? r : Rect (1 + (r.getX() - 1) * f, 1 + (r.getY() - 1) * f, r.getWidth() * f, r.getHeight() * f);
        };

        expectRect ("main", layout.main, magnified (c.main));
        expectRect ("label", layout.label, magnified (c.label));
        expectRect ("value", layout.value, magnified (c.value));
        expectRect ("line", layout.line, magnified (c.line));

        // Everything drawn stays inside the view.
        for (auto r : { layout.main, layout.label, layout.value, layout.line })
        {
            if (! r.isEmpty())
            {
                EXPECT_TRUE (Rect (0, 0, c.width, c.height).contains (r)) << r.toString();
            }
        }
    }
}

TEST (ReaperLayout, DegenerateAreasGiveNoNegativeRectangles)
{
    const gratis::ReaperVista::Description description;

    // The first element fixes the type of the list; the bare braces after it convert to that type.
    for (auto size : { juce::Point<float> (0, 0), { -10, -5 }, { 1, 1 }, { 3, 500 }, { 5000, 39 } })
    {
        SCOPED_TRACE (size.toString());
        const auto layout = gratis::ReaperVista::layOut ({ 0, 0, size.x, size.y }, description);

        for (auto r : { layout.main, layout.label, layout.value, layout.line })
        {
            EXPECT_GE (r.getWidth(), 0.0f);
            EXPECT_GE (r.getHeight(), 0.0f);
        }
    }
}
