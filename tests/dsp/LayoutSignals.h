#pragma once

// Signals on the buses of every layout: a buffer per channel and the
// pointers the meters take, stereo content on the front pair, and
// programme-like material that differs in every channel. Deterministic.

#include "dsp/ChannelLayout.h"
#include "dsp/Signals.h"

#include <array>
#include <cstdint>
#include <vector>

namespace signals
{
/** One buffer per channel of a layout, in buffer order. A channel left
    empty is silent: it reads from one buffer of zeros that all silent
    channels share, so long buses of few sounding channels stay small. */
struct Bus
{
    Bus (const ov::ChannelLayout& busLayout, size_t samples)
        : layout (busLayout), channels ((size_t) busLayout.channelCount), silence (samples, 0.0f)
    {
    }

    size_t size() const { return silence.size(); }

    /** Sample n of channel c. */
    float at (size_t c, size_t n) const { return channels[c].empty() ? 0.0f : channels[c][n]; }

    /** Every channel from sample start on, as the meters take them. */
    std::array<const float*, ov::kMaxChannels> from (size_t start) const
    {
        std::array<const float*, ov::kMaxChannels> pointers {};
        for (size_t c = 0; c < channels.size(); ++c)
            pointers[c] = (channels[c].empty() ? silence.data() : channels[c].data()) + start;
        return pointers;
    }

    ov::ChannelLayout layout;
    std::vector<std::vector<float>> channels; // each empty (silent) or size() samples long
    std::vector<float> silence;
};

/** Stereo content on the layout's left and right and silence everywhere
    else; a mono bus takes the left channel alone. */
inline Bus onFrontPair (const ov::ChannelLayout& layout, const std::vector<float>& left, const std::vector<float>& right)
{
    Bus bus (layout, left.size());
    bus.channels[0] = left;
    if (layout.channelCount > 1)
        bus.channels[1] = right;
    return bus;
}

/** Programme (see programme above) in every channel: each its own noise,
    its own level and its own place in the envelope, so no two channels
    are loud or quiet together for long. */
inline Bus programme (const ov::ChannelLayout& layout, double rate, double seconds, std::uint32_t seed)
{
    const auto samples = (size_t) std::lround (seconds * rate);
    Bus bus (layout, samples);
    for (int pair = 0; 2 * pair < layout.channelCount; ++pair)
    {
        const double lead = 0.9 * pair;
        const auto source = signals::programme (rate, seconds + lead, seed + (std::uint32_t) pair);
        const auto skip = (size_t) std::lround (lead * rate);
        for (int side = 0; side < 2 && 2 * pair + side < layout.channelCount; ++side)
        {
            const int c = 2 * pair + side;
            const auto& from = side == 0 ? source.left : source.right;
            const float gain = (float) dbToGain (-3.0 * (c % 3));
            auto& channel = bus.channels[(size_t) c];
            channel.resize (samples);
            for (size_t n = 0; n < samples; ++n)
                channel[n] = gain * from[skip + n];
        }
    }
    return bus;
}
} // namespace signals
