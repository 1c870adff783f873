#pragma once

#include <juce_core/juce_core.h>

namespace olvo::compare
{
/** A progress bar on stderr, drawn only when stderr is a terminal and the job
    has already taken more than a second; it erases itself when done. */
class Progress
{
public:
    explicit Progress (bool wanted);
    ~Progress();

    /** detail: a few words after the percentage, e.g. "3/20 pairs". */
    void update (double fraction, const juce::String& detail = {});
    void finish();

private:
    bool enabled;
    bool drawn = false;
    int drawnWidth = 0;
    juce::uint32 started, lastDrawn = 0;
};
} // namespace olvo::compare
