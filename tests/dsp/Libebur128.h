#pragma once

// libebur128, the reference the meters are checked against, set up for
// the channels of a layout.

#include "dsp/ChannelLayout.h"
#include "dsp/LayoutSignals.h"

#include <ebur128.h>

#include <vector>

namespace reference
{
/** libebur128's kind for a speaker. Its weights are BS.1770's: 1.41 for the
    kinds at ±60° … ±120° in the middle layer (the 5.x surrounds at ±110°,
    the 7.x sides at ±90°), 1 for every other kind, the rears at ±135° and
    the upper layer included; the LFE is not counted. */
inline int channelKind (ov::Speaker speaker)
{
    using ov::Speaker;
    switch (speaker)
    {
        case Speaker::left: return EBUR128_LEFT;
        case Speaker::right: return EBUR128_RIGHT;
        case Speaker::centre: return EBUR128_CENTER;
        case Speaker::lfe: return EBUR128_UNUSED;
        case Speaker::leftSurround: return EBUR128_LEFT_SURROUND;
        case Speaker::rightSurround: return EBUR128_RIGHT_SURROUND;
        case Speaker::leftSide: return EBUR128_Mp090;
        case Speaker::rightSide: return EBUR128_Mm090;
        case Speaker::topFrontLeft: return EBUR128_Up030;
        case Speaker::topFrontRight: return EBUR128_Um030;
        case Speaker::topRearLeft: return EBUR128_Up135;
        case Speaker::topRearRight: return EBUR128_Um135;
        case Speaker::leftRear: return EBUR128_Mp135;
        case Speaker::rightRear: return EBUR128_Mm135;
    }
    return EBUR128_UNUSED;
}

/** A libebur128 meter for the layout's channels (ebur128_destroy it). */
inline ebur128_state* meterFor (const ov::ChannelLayout& layout, double rate, int mode)
{
    auto* state = ebur128_init ((unsigned int) layout.channelCount, (unsigned long) rate, mode);
    for (int c = 0; c < layout.channelCount; ++c)
        ebur128_set_channel (state, (unsigned int) c, channelKind (layout.speaker (c)));
    return state;
}

/** Feeds count frames of the bus from sample start on. */
inline void addFrames (ebur128_state* state, const signals::Bus& bus, size_t start, size_t count)
{
    const size_t channels = bus.channels.size();
    std::vector<float> interleaved (channels * count);
    for (size_t n = 0; n < count; ++n)
        for (size_t c = 0; c < channels; ++c)
            interleaved[n * channels + c] = bus.at (c, start + n);
    ebur128_add_frames_float (state, interleaved.data(), count);
}
} // namespace reference
