#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace ov
{
/** The plain (denormalised) value of one parameter, read lock-free by any
    thread. It reads the parameter object itself rather than the value tree
    state's copy, which follows only once listeners have been told: a plug-in
    format that sets a value on the audio thread without telling anyone (and
    tells the listeners later, off that thread) is heard from the very block
    it sets it in. */
class ParameterValue
{
public:
    explicit ParameterValue (juce::RangedAudioParameter& p) noexcept : parameter (p) {}

    /** The order argument is accepted for the atomics this replaces; the
        framework's parameters keep their value in an atomic of their own. */
    float load (std::memory_order = std::memory_order_seq_cst) const noexcept
    {
        return parameter.convertFrom0to1 (parameter.getValue());
    }

private:
    juce::RangedAudioParameter& parameter;
};
} // namespace ov
