#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/ChannelLayout.h"

// The framework's channel sets of the layouts Olvo takes: the main input and
// output always carry the same one.
namespace ov::buses
{
/** The framework's set of a layout; its channel order is the layout's speaker order. */
juce::AudioChannelSet channelSetOf (LayoutId id);

/** The layout a channel set is, or null for any set Olvo refuses. */
const ChannelLayout* layoutOf (const juce::AudioChannelSet& set);
} // namespace ov::buses
