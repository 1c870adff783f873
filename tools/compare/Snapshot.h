#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace olvo::compare
{
/** The AFTER editor drawn as it looks now, encoded as PNG. */
struct Snapshot
{
    juce::MemoryBlock png;
    juce::String skipped; // why there is no picture, when there is none
};

/** Opens the processor's editor, lets it refresh from the readings, draws it
    and closes it. Runs on the message thread. */
Snapshot snapshotEditor (juce::AudioProcessor& processor);
} // namespace olvo::compare
