#include "Progress.h"

#include <cstdio>
#include <unistd.h>

namespace olvo::compare
{
Progress::Progress (bool wanted)
    : enabled (wanted && isatty (STDERR_FILENO) != 0), started (juce::Time::getMillisecondCounter())
{
}

Progress::~Progress() { finish(); }

void Progress::update (double fraction)
{
    if (! enabled)
        return;

    const auto now = juce::Time::getMillisecondCounter();
    if (now - started < 1000 || (drawn && now - lastDrawn < 100))
        return;

    constexpr int width = 40;
    const auto filled = juce::jlimit (0, width, static_cast<int> (fraction * width));
    std::fprintf (stderr, "\r[%s%s] %3d%%", juce::String::repeatedString ("#", filled).toRawUTF8(),
                  juce::String::repeatedString (".", width - filled).toRawUTF8(),
                  juce::jlimit (0, 100, static_cast<int> (fraction * 100.0)));
    std::fflush (stderr);
    drawn = true;
    lastDrawn = now;
}

void Progress::finish()
{
    if (drawn)
    {
        std::fprintf (stderr, "\r%*s\r", 48, "");
        std::fflush (stderr);
        drawn = false;
    }
}
} // namespace olvo::compare
