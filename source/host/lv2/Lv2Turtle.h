#pragma once

#include "host/lv2/Lv2Ports.h"

#include <juce_core/juce_core.h>

class OlvoAudioProcessor;

// The bundle's description, written from the processor itself when the
// bundle is built: ranges, defaults and scale-point labels are the
// parameters' own, in the plug-in's own texts.
namespace ov::lv2
{
/** manifest.ttl: where the plug-ins and their window live. */
juce::String manifestTurtle (const juce::String& binaryName);

/** One of the bundle's plug-ins (its data file): ports, features,
    extensions; the first one's also describes the window they share. */
juce::String pluginTurtle (OlvoAudioProcessor&, const juce::String& binaryName, const BundlePlugin&);
} // namespace ov::lv2
