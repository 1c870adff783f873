#include "look/TipLayout.h"

namespace ui
{
namespace
{
    /** Fills lines word by word, starting a new line when the next word would pass maxWidth. */
    juce::StringArray wrapAtSpaces (const juce::StringArray& words, const juce::Font& font, float maxWidth)
    {
        juce::StringArray lines;
        juce::String line;

        for (const auto& word : words)
        {
            if (line.isEmpty())
            {
                line = word;
                continue;
            }

            const auto longer = line + " " + word;
            if (font.getStringWidthFloat (longer) <= maxWidth)
            {
                line = longer;
            }
            else
            {
                lines.add (line);
                line = word;
            }
        }

        if (line.isNotEmpty())
            lines.add (line);

        return lines;
    }

    float widestOf (const juce::StringArray& texts, const juce::Font& font)
    {
        float widest = 0.0f;
        for (const auto& t : texts)
            widest = std::max (widest, font.getStringWidthFloat (t));
        return widest;
    }
} // namespace

juce::Font tipFont()
{
    return juce::Font (13.0f);
}

TipLayout TipLayout::of (const juce::String& text, const juce::Font& font, float maxWidth)
{
    TipLayout layout;
    layout.lineHeight = font.getHeight();

    juce::StringArray words;
    words.addTokens (text, " \t\r\n", "");
    words.removeEmptyStrings();
    if (words.isEmpty())
        return layout;

    // No line can be narrower than its widest word.
    const auto widestWord = widestOf (words, font);
    const auto limit = std::max (maxWidth, widestWord);
    const auto lineCount = wrapAtSpaces (words, font, limit).size();

    // The narrowest width that still needs no more lines: the count only
    // falls as the width grows, so a bisection finds it.
    auto narrow = widestWord, wide = limit;
    for (int i = 0; i < 16 && wide - narrow > 0.5f; ++i)
    {
        const auto middle = 0.5f * (narrow + wide);
        if (wrapAtSpaces (words, font, middle).size() <= lineCount)
            wide = middle;
        else
            narrow = middle;
    }

    layout.lines = wrapAtSpaces (words, font, wide);
    layout.width = widestOf (layout.lines, font);
    return layout;
}
} // namespace ui
