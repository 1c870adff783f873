/*
 * Draws a one-line text bar on stderr by returning to the start of the line and writing over it.
 * update() may be called often, as it limits its own redraws; finish() wipes the line, and the
 * destructor calls it too.
 */
#include "Progress.h"

#include "Console.h"

#include <algorithm>
#include <cstdio>

namespace olvo::compare
{
Progress::Progress (bool wanted)
    : enabled (wanted && console::errorIsTerminal()), started (juce::Time::getMillisecondCounter())
{
}

Progress::~Progress() { finish(); }

void Progress::update (double fraction, const juce::String& detail)
{
    if (! enabled)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    // Unsigned subtraction keeps both intervals right when the millisecond counter wraps.
    if (now - started < 1000 || (drawn && now - lastDrawn < 100))
        return;

    constexpr int width = 40;
    const auto filled = juce::jlimit (0, width, static_cast<int> (fraction * width));
    const auto text = "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", width - filled) + "] "
                    + juce::String (juce::jlimit (0, 100, static_cast<int> (fraction * 100.0))).paddedLeft (' ', 3) + "%"
                    + (detail.isNotEmpty() ? "  " + detail : juce::String());
    // Pads with spaces up to the previous width, so a shorter text leaves no remains.
    std::fprintf (stderr, "\r%s%*s", text.toRawUTF8(), std::max (0, drawnWidth - text.length()), "");
    drawnWidth = text.length();
    std::fflush (stderr);
    drawn = true;
    lastDrawn = now;
}

void Progress::finish()
{
    if (drawn)
    {
        std::fprintf (stderr, "\r%*s\r", drawnWidth, "");
        std::fflush (stderr);
        drawn = false;
    }
}
} // namespace olvo::compare
