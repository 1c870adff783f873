#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/ChannelLayout.h"

#include <array>
#include <cstdint>
#include <optional>

namespace olvo::compare
{
/** Which channel of a file holds each channel of a layout. WAV and FLAC
    keep a file's channels in the order of the bits of its WAV channel mask
    (WAVE_FORMAT_EXTENSIBLE's dwChannelMask; FLAC's own channel orders and
    its WAVEFORMATEXTENSIBLE_CHANNEL_MASK tag name the same speakers); the
    pair takes them in the layout's order, the framework's. The two orders
    differ where WAV's "back" pair is a 7.x layout's rear surrounds. */
struct FileChannels
{
    const ov::ChannelLayout* layout = nullptr;
    std::array<int, ov::kMaxChannels> fileChannel {}; // by the layout's channel (buffer order)

    /** Set when the file named no speakers and its channel count chose the layout. */
    juce::String assumption;

    /** The layout's channels where a WAV of that layout holds them. */
    static FileChannels inWavOrder (const ov::ChannelLayout& layout);

    /** How to read a file of `channels` channels whose mask is `mask`
        (none: the file names no speakers), or as `forced` says (--layout),
        whatever its mask. Null, with `error` naming `name` and the fault,
        for a mask that does not name one speaker per channel, speakers that
        are no layout Olvo takes, or a channel count without a layout. */
    static std::optional<FileChannels> find (int channels, std::optional<std::uint32_t> mask,
                                             const ov::ChannelLayout* forced, const juce::String& name,
                                             juce::String& error);

    /** The WAV channel mask a file of `layout` carries; 0 for mono and
        stereo, which WAV writes without one. */
    static std::uint32_t wavMask (const ov::ChannelLayout& layout);

    /** The framework's set for writing `layout` to a WAV: channel type n is mask bit n − 1. */
    static juce::AudioChannelSet wavChannelSet (const ov::ChannelLayout& layout);

    /** The speakers of `layout` in buffer order, by their short names: "L R C LFE Ls Rs". */
    static juce::String speakerNames (const ov::ChannelLayout& layout);
};

/** The layout's name, as --layout takes it and the report shows it. */
juce::String nameOf (const ov::ChannelLayout& layout);

/** "mono, stereo, 5.0, …, 5.1.4 or 7.1.4": the names --layout takes. */
juce::String layoutNames();
} // namespace olvo::compare
