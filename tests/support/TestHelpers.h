#pragma once

#include "core/PluginProcessor.h"

#include <juce_core/juce_core.h>

/** Small helpers shared by the product tests. */
namespace olvo::test
{
/** Text written as UTF-8 in the source (JUCE's const char* constructor takes ASCII). */
inline juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

/** Sets a parameter from its plain value, as a host's automation would. */
inline void setPlain (OlvoAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** A parameter's plain value. */
inline float plain (OlvoAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

/** Loads a saved state as a host does. */
inline void load (OlvoAudioProcessor& p, const juce::MemoryBlock& state)
{
    p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}
} // namespace olvo::test
