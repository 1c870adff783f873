#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ov::params
{
/** The nine host parameters, in the host's order, with their Spanish names. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** Value texts of `trim` (1 decimal) and `delayMs` (2 decimals), language-aware. */
juce::String valueToText (float value, int decimals);

/** Lenient reading of a typed value: U+2212 and decimal commas accepted, no number gives 0.
    Always finite: the parameter's range then clamps what it reads. */
float textToValue (const juce::String& text);
} // namespace ov::params
