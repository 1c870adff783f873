#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ui
{
/** A tip's text broken into lines for its box. Lines break only at spaces,
    never inside a word, and as many lines as the text needs are kept: no
    word of a tip is ever lost or cut. The lines are balanced: the narrowest
    width that needs no more lines than the widest one allowed, so a short
    last line does not hang under a long paragraph. The tooltip's box is
    sized from this layout and the tip drawn from it, so what was measured is
    what is drawn. [message] */
struct TipLayout
{
    juce::StringArray lines;
    float width = 0.0f;      // the widest line
    float lineHeight = 0.0f; // the font's height

    float height() const noexcept { return lineHeight * (float) lines.size(); }

    /** Lays the text out in the font, lines at most maxWidth wide. A single
        word wider than that gets a line of its own and sets the width. */
    static TipLayout of (const juce::String& text, const juce::Font& font, float maxWidth);
};

/** Tips are drawn in the system's default sans-serif, plain, at height 13. */
juce::Font tipFont();

/** The widest a tip's text may run before it wraps, and the box's margins around it. */
constexpr float kTipMaxTextWidth = 400.0f;
constexpr int kTipMarginX = 8;
constexpr int kTipMarginY = 4;
} // namespace ui
