#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ov::params
{
/** The nine host parameters, in the host's order, with their Spanish names. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** Value texts of `trim` (1 decimal) and `delayMs` (2 decimals), in the interface's number format. */
juce::String valueToText (float value, int decimals);

/** The interface's number format (decimal comma in Spanish, U+2212 as the
    minus sign) follows the language in the user settings, a room above this
    one: the settings hand their formatting in here as the program loads,
    before any processor exists. A program without them gets plain decimals. */
using NumberFormat = juce::String (*) (double value, int decimals);
void useNumberFormat (NumberFormat) noexcept;

/** The framework's lenient reading of a number from text (leading number,
    anything after it ignored, "nan" and "inf" included, no number gives 0),
    without its undefined behaviour on exponents of ten digits or more. */
double readNumber (const juce::String& text);

/** Lenient reading of a typed value: U+2212 and decimal commas accepted, no number gives 0.
    Always finite: the parameter's range then clamps what it reads. */
float textToValue (const juce::String& text);
} // namespace ov::params
