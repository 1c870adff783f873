/*
 * Turns a logical area into rectangles for the badge and the texts, and draws text and badge into
 * such rectangles. layOut picks a mode from the area's size, lets layOutRow or layOutColumn fill
 * the rectangles, then magnifies them if the area is larger than the design and stores the factor
 * in the layout's scale. The text helpers multiply their heights by that factor, so they need a
 * finished layout. drawBadge works apart from this: it fits the shared badgeButton into its
 * rectangle and briefly changes the palette's accent.
 */
#include "host/reaper/ReaperVista.h"

#include "look/Palette.h"
#include "look/Style.h"

#include <algorithm>

namespace gratis
{
namespace
{
using Rect = juce::Rectangle<float>;

// Badge on the left, texts in a column to its right.
void layOutRow (ReaperVista::Layout& layout, Rect box, const ReaperVista::Description& description)
{
    const auto low = layout.mode == ReaperVista::Layout::low;
    const auto insetX = low ? 3.0f : 4.0f;
    const auto insetY = low ? 2.0f : 3.0f;
    const Rect c (box.getX() + insetX, box.getY() + insetY,
                  std::max (0.0f, box.getWidth() - 2.0f * insetX),
                  std::max (0.0f, box.getHeight() - 2.0f * insetY));

    layout.small = low;
    const auto preferredMain = description.preferredMainWidth > 0.0f ? description.preferredMainWidth
                                                                     : (low ? 64.0f : 76.0f);
    const auto mainHeightLimit = low ? 22.0f : 30.0f;

    // With 192 units inside and default settings, low mode gives the badge min(96, 64, 186) = 64.
    // The floor of 12 can exceed a very narrow box: at 10 units used is 10 and the badge, still 12
    // wide, sticks out 1 unit on each side.
    const auto mw = std::max (12.0f, std::min ({ description.mainWidthShare * c.getWidth(), preferredMain, c.getWidth() - 6.0f }));
    const auto used = std::min (mw, c.getWidth());
    const auto mh = std::min (c.getHeight(), mainHeightLimit);
    layout.main = { c.getX() + (used - mw) / 2.0f, c.getY() + (c.getHeight() - mh) / 2.0f, mw, mh };

    auto r = c.getWidth() - used;
    const auto gap = std::min (r, 6.0f);
    const auto tx = c.getX() + used + gap;
    r -= gap;

    if (r < 24.0f)
        return; // only the badge

    if (low)
    {
        layout.value = { tx, c.getY(), r, c.getHeight() / 2.0f };
        layout.line = { tx, c.getY() + c.getHeight() / 2.0f, r, c.getHeight() - c.getHeight() / 2.0f };
        return;
    }

    if (c.getHeight() < 50.0f)
    {
        // Two rows without a label: 44 units give a block of 40, placed 2 from the top, with 20
        // for the value and 20 for the line.
        const auto v = std::min (c.getHeight(), 40.0f);
        const auto top = c.getY() + (c.getHeight() - v) / 2.0f;
        layout.value = { tx, top, r, v / 2.0f };
        const auto rest = v - v / 2.0f;
        const auto lh = std::min (rest, 20.0f);
        layout.line = { tx, top + v / 2.0f + (rest - lh) / 2.0f, r, lh };
        return;
    }

    // Heights are handed out from the top, each taking at most what remains, so none turns
    // negative. For 50 units: label 12, value 20, gap 3, and the line gets the last 15; from 56 on
    // the line stops at 20, centred in 21.
    const auto v = std::min (c.getHeight(), 56.0f);
    const auto top = c.getY() + (c.getHeight() - v) / 2.0f;
    layout.label = { tx, top, r, std::min (v, 12.0f) };
    auto remaining = v - layout.label.getHeight();

    layout.value = { tx, layout.label.getBottom(), r, std::min (remaining, 20.0f) };
    remaining -= layout.value.getHeight();

    const auto gapBelow = std::min (remaining, 3.0f);
    remaining -= gapBelow;

    const auto lh = std::min (remaining, 20.0f);
    layout.line = { tx, layout.value.getBottom() + gapBelow + (remaining - lh) / 2.0f, r, lh };
}

// Texts stacked and centred: label, badge, value, line.
void layOutColumn (ReaperVista::Layout& layout, Rect box)
{
    const auto x = box.getX() + 4.0f, y = box.getY() + 4.0f;
    const auto ww = std::max (0.0f, box.getWidth() - 8.0f);
    const auto hh = std::max (0.0f, box.getHeight() - 8.0f);
    layout.small = hh < 120.0f;

    const auto labelHeight = std::min (hh, layout.small ? 11.0f : 14.0f);
    const auto valueHeight = layout.small ? 13.0f : 16.0f;
    const auto lineHeight = layout.small ? 0.0f : 14.0f;
    // The 29 is label, gaps and value (11 + 5 + 13), so in the small form the badge takes what is
    // left: 45 units give it 16, while 40 would give 11 and is raised to 12.
    const auto badgeHeight = layout.small ? juce::jlimit (12.0f, 20.0f, hh - 29.0f) : 26.0f;
    const auto nominalLabel = layout.small ? 11.0f : 14.0f;

    const auto total = nominalLabel + 5.0f + badgeHeight + valueHeight + lineHeight;
    // Centres the stack when there is room to spare: 152 units hold a total of 75, so everything
    // moves down 38.5. When the stack is too tall the shift is 0 and the lower rectangles shrink
    // instead.
    const auto shift = std::max (0.0f, (hh - total) / 2.0f);

    layout.label = { x, y + shift, ww, labelHeight };
    auto rest = hh - labelHeight - std::min (shift, hh - labelHeight);

    const auto above = std::min (rest, 2.0f);
    rest -= above;
    layout.main = { x, y + labelHeight + shift + above, ww, std::min (rest, badgeHeight) };
    rest -= layout.main.getHeight();

    const auto gap = std::min (rest, 3.0f);
    rest -= gap;
    layout.value = { x, layout.main.getBottom() + gap, ww, std::min (rest, valueHeight) };
    rest -= layout.value.getHeight();

    if (lineHeight != 0.0f)
        layout.line = { x, layout.value.getBottom(), ww, std::min (rest, 14.0f) };
}

juce::Justification justificationFor (const ReaperVista::Layout& layout)
{
    return layout.mode == ReaperVista::Layout::tall ? juce::Justification::centred
                                                    : juce::Justification::centredLeft;
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

void drawFitted (juce::Graphics& g, const ReaperVista::Layout& layout, Rect area, const juce::String& text,
                 juce::Colour colour, float height, float minimumHorizontalScale)
{
    const auto box = area.toNearestInt();

    if (box.isEmpty() || text.isEmpty())
        return;

    g.setColour (colour);
    g.setFont (ui::boldFont (height * layout.scale));
    g.drawFittedText (text, box, justificationFor (layout), 1, minimumHorizontalScale);
}
} // namespace

//==============================================================================
ReaperVista::Layout ReaperVista::layOut (juce::Rectangle<float> area, const Description& description)
{
    Layout layout;
    const auto w = area.getWidth(), h = area.getHeight();
    // Height decides first: below 40 the mode is low however wide the area is. At 40 high, a width
    // of 60 is wide and 59 is tall.
    layout.mode = h < 40.0f ? Layout::low : (w >= 1.5f * h ? Layout::wide : Layout::tall);

    const Rect inner (area.getX() + 1.0f, area.getY() + 1.0f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f));

    // Wide is limited by the tighter side: an area of 482 by 130 is 480 by 128 inside, a factor of
    // 2. Tall looks at the width alone, and low is never magnified.
    const auto designScale = layout.mode == Layout::wide ? std::min (inner.getWidth() / 240.0f, inner.getHeight() / 64.0f)
                           : layout.mode == Layout::tall ? inner.getWidth() / 110.0f
                           : 1.0f;

    // Larger than the design size: lay out at the design size and magnify the whole.
    const auto f = designScale > 1.0f ? designScale : 1.0f;
    const Rect box (inner.getX(), inner.getY(), inner.getWidth() / f, inner.getHeight() / f);

    if (layout.mode == Layout::tall)
        layOutColumn (layout, box);
    else
        layOutRow (layout, box, description);

    if (f > 1.0f)
    {
        const auto magnify = [&] (Rect& r)
        {
            // Distances grow from the inner corner, so an offset of 4 becomes 8 at factor 2.
            // Rectangles left unset keep zero width and height and stay undrawn.
            r = { inner.getX() + (r.getX() - inner.getX()) * f, inner.getY() + (r.getY() - inner.getY()) * f,
                  r.getWidth() * f, r.getHeight() * f };
        };

        magnify (layout.main);
        magnify (layout.label);
        magnify (layout.value);
        magnify (layout.line);
        layout.scale = f;
    }

    return layout;
}

//==============================================================================
void ReaperVista::drawLabel (juce::Graphics& g, const Layout& layout, juce::Rectangle<float> area, const juce::String& text)
{
    drawFitted (g, layout, area, text, juce::Colour (ui::tema::actual.rotulos), layout.small ? 8.5f : 9.5f, 0.7f);
}

void ReaperVista::drawText (juce::Graphics& g, const Layout& layout, juce::Rectangle<float> area,
                            const juce::String& text, juce::Colour colour, float height)
{
    drawFitted (g, layout, area, text, colour, height, 0.6f);
}

int ReaperVista::firstFitting (const juce::StringArray& alternatives, float fontHeight, float width)
{
    if (alternatives.isEmpty())
        return -1;

    const auto font = ui::boldFont (fontHeight);

    // The last alternative is not measured, as it is the fallback. For text widths of 90, 60 and
    // 40, a limit of 65 picks index 1 and a limit of 30 picks index 2.
    for (int i = 0; i < alternatives.size() - 1; ++i)
        if (textWidth (font, alternatives[i]) <= width)
            return i;

    return alternatives.size() - 1;
}

void ReaperVista::drawFirstFitting (juce::Graphics& g, const Layout& layout, juce::Rectangle<float> area,
                                    const juce::StringArray& alternatives, juce::Colour colour, float height)
{
    // Measured at the scaled height drawFitted will use, while drawText gets the design height
    // because the scaling happens further down.
    const auto chosen = firstFitting (alternatives, height * layout.scale, area.getWidth());

    if (chosen >= 0)
        drawText (g, layout, area, alternatives[chosen], colour, height);
}

//==============================================================================
void ReaperVista::drawBadge (juce::Graphics& g, juce::Rectangle<float> r, const juce::String& text, juce::Colour badge)
{
    if (r.isEmpty())
        return;

    badgeButton.getProperties().set ("dot", true);
    badgeButton.setButtonText (text);

    const auto font = look.getTextButtonFont (badgeButton, 24);
    const auto fh = font.getHeight();
    const auto tw = textWidth (font, text);

    // Takes the larger of two scales, one for text about 9 units high and one that makes a 24-unit
    // button fill the height; the width then caps it. A 64 by 22 rectangle, text 40 wide and font
    // height 12 give max(0.75, 0.917), then 64 / 70 = 0.914, so the button is laid out as 70 by
    // 24.
    auto s = std::max (std::min (r.getHeight() / fh, 9.0f / fh), r.getHeight() / 24.0f);
    s = std::min (s, r.getWidth() / (tw + 30.0f));

    if (! (s > 0.0f) || ! std::isfinite (s))
        return;

    const auto badgeHeight = std::min (24.0f * s, r.getHeight());
    const auto top = r.getY() + (r.getHeight() - badgeHeight) / 2.0f;

    badgeButton.setToggleState (true, juce::dontSendNotification);
    badgeButton.setBounds (0, 0,
                           std::max (1, juce::roundToInt (r.getWidth() / s)),
                           std::max (1, juce::roundToInt (badgeHeight / s)));

    // The look-and-feel lights a dot button in the accent: lend it the badge colour while drawing.
    const auto accent = ui::tema::actual.acento;

    // A return added between here and the line that puts the accent back would leave the badge
    // colour in the shared palette.
    if (badge.getAlpha() != 0)
        ui::tema::actual.acento = badge.getARGB();

    {
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::scale (s).translated (r.getX(), top));
        look.drawButtonBackground (g, badgeButton, badgeButton.findColour (juce::TextButton::buttonColourId), false, false);
        look.drawButtonText (g, badgeButton, false, false);
    }

    ui::tema::actual.acento = accent;
}
} // namespace gratis
