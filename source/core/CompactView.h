#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class OlvoAudioProcessor;

namespace ov
{
/** The view a host embeds in windows of its own for a processor (REAPER's
    track and mixer panels), which answers the VST3 calls the host makes on
    the processor. The host room, which this room must not include, makes
    it (host/reaper); the processor hands it the host's calls. [message] */
std::unique_ptr<juce::VST3ClientExtensions> makeCompactView (OlvoAudioProcessor&);
} // namespace ov
