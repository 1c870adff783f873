#pragma once

#include <juce_core/juce_core.h>

class OlvoAudioProcessor;

// The bundle's description, written from the processor itself when the
// bundle is built: ranges, defaults and scale-point labels are the
// parameters' own, in the plug-in's own texts.
namespace ov::lv2
{
/** manifest.ttl: where the plug-in and its window live. */
juce::String manifestTurtle (const juce::String& binaryName, const juce::String& dataFileName);

/** The plug-in and its window: ports, features, extensions. */
juce::String pluginTurtle (OlvoAudioProcessor&, const juce::String& binaryName);
} // namespace ov::lv2
