#pragma once

#include "dsp/ChannelLayout.h"
#include "link/Slot.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ov
{
/** The BEFORE signal as an AFTER hears it: read from the pair's slot shifted
    back by the chain delay, with the chain's polarity, crossfaded over 20 ms
    when the delay or polarity changes, and the last valid sample held where
    the slot has nothing (not yet written, already overwritten). Every
    channel of the bus is shifted, inverted and crossfaded alike. A mono
    AFTER hears the average of BEFORE's two channels.

    Threads: prepare and release [message, audio not using it]; the rest [audio]. */
class AlignedBefore
{
public:
    /** Samples [start, end) of a chunk that came from the slot. */
    struct ValidRange
    {
        int start = 0, end = 0;
    };

    /** Sizes the buffers for chunks of up to `maxChunk` samples of the
        AFTER's layout (the slot's stream carries two channels for mono and
        stereo, one per channel otherwise); a delay crossfade moves by
        `fadeStep` per sample. Forgets the delay in use. */
    void prepare (int maxChunk, float fadeStep, const ChannelLayout& layout = ChannelLayout::stereo());
    void release();

    /** The delay (samples) and polarity (−1 inverted, +1 not) for this
        block; a change while a crossfade runs waits for it to end. */
    void takeDelay (int delay, float sign) noexcept;

    /** Reads the `length` BEFORE samples matching the AFTER samples that end
        at stream position `end`, at the current delay (and at the previous
        one while crossfading). `written` is the slot's write position. */
    ValidRange read (const Slot&, int64_t written, int64_t end, int length) noexcept;

    /** Turns what read gave into what is heard, in place: polarity, the delay
        crossfade, and outside `valid` the last valid sample repeated. For a
        mono block (`stereo` false) both channels hear their average. */
    void shape (int length, bool stereo, ValidRange valid) noexcept;

    /** The heard channels, as many as the AFTER has (a mono AFTER's one
        channel is also `right`). */
    const float* const* channels() const noexcept { return heard.data(); }
    const float* left() const noexcept { return heard[0]; }
    const float* right() const noexcept { return aligned[1].data(); }

private:
    ValidRange readAt (const Slot&, int64_t written, int64_t end, int length,
                       std::array<std::vector<float>, kMaxChannels>& into) noexcept;

    int streamChannels = 2; // channels of the slot's stream: 2 for mono and stereo
    std::array<std::vector<float>, kMaxChannels> aligned;  // BEFORE at the current delay, then as heard
    std::array<std::vector<float>, kMaxChannels> previous; // BEFORE at the previous delay, during a delay crossfade
    std::array<const float*, kMaxChannels> heard {};
    std::array<float*, kMaxChannels> readPointers {};
    float fadeStep = 1.0f / 960.0f;
    int currentDelay = -1; // −1: none taken yet since prepare
    int previousDelay = 0;
    float delayFade = 1.0f; // 1: no delay crossfade running
    float currentSign = 1.0f, previousSign = 1.0f;
    std::array<float, kMaxChannels> held {}; // last valid sample of each channel
};
} // namespace ov
