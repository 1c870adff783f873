/*
 * Checks the BEFORE view without a window: values are painted into an off-screen image, and single
 * pixels and small areas are compared with the palette's colours. The bar's length function is
 * tested on its own first; the same proportion then gives the x at which the painted bar must end.
 * The last steps paint pictures at double scale and save them as snapshots.
 */
#include "editor/BeforeView.h"

#include "link/Registry.h"
#include "look/LookTestSupport.h"
#include "look/Style.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>
#include "support/Snapshots.h"

using olvo::test::saveSnapshot;

namespace
{
using ui::role;

/** The BEFORE body (400 × 170 base units) at scale 1 with the view painted on fondo. */
juce::Image renderBeforeView (const ui::BeforeViewValues& values, float scale = 1.0f)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt (400 * scale), juce::roundToInt (170 * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    // The fill comes before the view, so that a pixel the view leaves unpainted still reads as
    // fondo and can be tested for.
    g.fillAll (role (&ui::tema::Paleta::fondo));
    ui::paintBeforeView (g, values);
    return image;
}

int pixelsCloseTo (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    // The limit of 40 also takes in pixels near the colour, such as the softened edges of text; a
    // caller looking for text therefore asks for more than 30 matches, not an exact count.
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += olvo::test::channelDistance (image.getPixelAt (x, y), colour) <= 40 ? 1 : 0;
    return n;
}


} // namespace

TEST (BeforeView, BarSpansMinusSixtyToZeroLufs)
{
    constexpr float track = 368.0f;
    // Sixty units fill the track: -23 LUFS gives (60 - 23) / 60 of 368, about 226.9. Readings
    // above 0 stop at the full track, and readings below -60, like NaN, give no bar.
    const struct
    {
        float lufs, length;
    } cases[] {
        { -23.0f, track * 37.0f / 60.0f }, { -30.0f, track / 2.0f }, { 0.0f, track }, { 3.0f, track },
        { -59.9f, track * 0.1f / 60.0f }, { -60.0f, 0.0f }, { -75.0f, 0.0f }, { -100.0f, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f }, { std::numeric_limits<float>::infinity(), track },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lufs);
        EXPECT_NEAR (ui::beforeBarLength (c.lufs, track), c.length, 1e-3);
    }
}

TEST (BeforeView, PaintsTheBarLengthAndAnAlertPeakAboveZero)
{
    olvo::test::LanguageScope english (true);
    ui::tema::useBuiltIn();

    const auto hot = renderBeforeView ({ -23.0f, 0.4f, 7 });
    const auto barEnd = 16.0f + 368.0f * 37.0f / 60.0f; // about 243

    // barEnd is about 242.9, cut to 242, so the probes sit at x 239 and 245, far enough from the
    // edge for its blending not to matter.
    EXPECT_LE (olvo::test::channelDistance (hot.getPixelAt ((int) barEnd - 3, 129), role (&ui::tema::Paleta::destacado)), 8);
    EXPECT_LE (olvo::test::channelDistance (hot.getPixelAt ((int) barEnd + 3, 129), role (&ui::tema::Paleta::placa)), 8);
    EXPECT_LE (olvo::test::channelDistance (hot.getPixelAt (200, 60), role (&ui::tema::Paleta::fondo)), 0)
        << "the view leaves the header row alone";

    const juce::Rectangle<int> peakValue (160, 94, 76, 28);
    const juce::Colour alert (ui::tema::alerta);
    EXPECT_GT (pixelsCloseTo (hot, peakValue, alert), 30) << "0.4 dBTP is drawn in the alert colour";

    const auto safe = renderBeforeView ({ -23.0f, -1.0f, 7 });
    EXPECT_EQ (pixelsCloseTo (safe, peakValue, alert), 0);
    EXPECT_GT (pixelsCloseTo (safe, peakValue, role (&ui::tema::Paleta::texto)), 30);

    // No reading: neither bar nor value, only the track and the dash.
    const auto empty = renderBeforeView ({ -100.0f, -100.0f, 7 });
    EXPECT_LE (olvo::test::channelDistance (empty.getPixelAt (20, 129), role (&ui::tema::Paleta::placa)), 8);

    saveSnapshot (renderBeforeView ({ -23.0f, 0.4f, 7 }, 2.0f), "before-view.png");
    {
        olvo::test::LanguageScope spanish (false);
        saveSnapshot (renderBeforeView ({ -14.2f, -3.1f, 3 }, 2.0f), "before-view-es.png");
    }
    saveSnapshot (renderBeforeView ({ -100.0f, -100.0f, 1 }, 2.0f), "before-view-empty.png");
}
