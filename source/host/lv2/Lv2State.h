#pragma once

#include "host/lv2/Lv2Ports.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <optional>

// The plug-in state as the LV2 binding stores it: the XML document that the
// VST3 state wraps, as text, so a session's state file shows it as it is.
class OlvoAudioProcessor;

namespace ov::lv2
{
/** Longest state text read: far above any real state, small enough that a
    crafted one cannot make the plug-in allocate without limit. */
inline constexpr size_t kMaxStateBytes = 1 << 20;

/** The processor's state as XML text. */
juce::String stateText (OlvoAudioProcessor&);

/** Loads XML text (up to `size` bytes or the first zero byte) as the
    processor's state. False when it is refused (empty, too long, or not a
    state the processor takes): then nothing changed. */
bool loadStateText (OlvoAudioProcessor&, const char* text, size_t size);

/** Loads a state saved by the JUCE-wrapped bundle of earlier versions: the
    binary state in JUCE's own base-64 text ("<bytes>.<characters>"). False
    when the text is not that (a size that is no small number, characters
    that do not fit it, too long) or the state inside is refused: then
    nothing changed. */
bool loadLegacyStateText (OlvoAudioProcessor&, const char* text, size_t size);

using PortValues = std::array<float, kNumParameters>;

/** Port values as text: nine numbers, each read back as the same float (a
    port that held no value yet as "nan"). */
juce::String portValuesText (const PortValues&);

/** The port values of portValuesText; nothing unless the text (up to `size`
    bytes or its first zero byte, at most 1 KiB) is exactly nine numbers. */
std::optional<PortValues> readPortValuesText (const char* text, size_t size);
} // namespace ov::lv2
