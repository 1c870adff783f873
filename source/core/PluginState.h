#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in state as hosts store it: the framework's binary XML wrapper
// around one "OLVO" element (a "PARAM" element per parameter and the
// properties below). What a loaded state is checked and completed with,
// before the processor takes it.
namespace ov::state
{
inline constexpr const char* kFixedDb = "fixedDb";
inline constexpr const char* kUiScale = "uiScale";
inline constexpr const char* kRenderComp = "renderComp";

/** The framework's binary XML wrapper (magic number, length, UTF-8 text)
    hands its text to the XML parser unchecked, and that parser reads past
    broken UTF-8, expands DTD entities without limit and hangs on some
    processing instructions: a damaged or crafted state must not be read at
    all unless its text is safe for the parser. */
bool textIsSafe (const void* data, int sizeInBytes);

/** XML allows an attribute only once per element. The framework's parser
    keeps both, its value tree reads the first and its writer keeps the last:
    such a state would not save as it loaded. */
bool repeatsAnAttribute (const juce::XmlElement&);

/** The framework reads a number from a tree's text afresh at every use,
    with a reader that overflows an int on long exponents and negates the
    most negative int (undefined behaviour). What a loaded state is read for
    is read once, here, without either, and kept as numbers (finite ones;
    the others as the text that reads as them, which counts as no value). */
void readNumbersOnce (juce::ValueTree& tree);

/** A parameter the state does not mention, or gives no finite value, keeps
    its current value: the tree is completed here rather than left to the
    framework, which fills such a parameter from its default when its value
    was flushed before, and a NaN would reach the audio path. */
void completeWithCurrentValues (juce::ValueTree& tree, const juce::Array<juce::AudioProcessorParameter*>& parameters);
} // namespace ov::state
