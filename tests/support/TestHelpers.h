#pragma once

#include "common/Instance.h"
#include "core/PluginProcessor.h"

#include <juce_core/juce_core.h>

/** Small helpers shared by the product tests. */
namespace olvo::test
{
/** Sets a parameter from its plain value, as a host's automation would. */
using common::setPlain;

/** Runs the messages the processors posted, as a host's message loop would. */
using common::dispatchPendingMessages;

/** Text written as UTF-8 in the source (JUCE's const char* constructor takes ASCII). */
inline juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

/** A parameter's plain value. */
inline float plain (OlvoAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

/** The state as a host saves it. */
inline juce::MemoryBlock save (OlvoAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** Loads a saved state as a host does. */
inline void load (OlvoAudioProcessor& p, const juce::MemoryBlock& state)
{
    p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
}
} // namespace olvo::test
