#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class OlvoAudioProcessor;

namespace olvo::compare
{
/** A picture encoded as PNG, or why there is none. */
struct Snapshot
{
    juce::MemoryBlock png;
    juce::String failure; // empty when png holds the picture
};

/** Opens the processor's editor, lets it refresh from the readings, draws it
    with the software renderer and closes it. Needs no display. Runs on the
    message thread. */
Snapshot snapshotEditor (juce::AudioProcessor& processor);

/** The AFTER editor's 60 s history graph as the editor would draw it now (its
    colours, language and data), at 1200 x 400 pixels. Message thread. */
Snapshot historyPicture (const OlvoAudioProcessor& after);
} // namespace olvo::compare
