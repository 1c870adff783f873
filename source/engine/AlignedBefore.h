#pragma once

#include "link/Slot.h"

#include <cstdint>
#include <vector>

namespace ov
{
/** The BEFORE signal as an AFTER hears it: read from the pair's slot shifted
    back by the chain delay, with the chain's polarity, crossfaded over 20 ms
    when the delay or polarity changes, and the last valid sample held where
    the slot has nothing (not yet written, already overwritten). A mono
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

    /** Sizes the buffers for chunks of up to `maxChunk` samples; a delay
        crossfade moves by `fadeStep` per sample. Forgets the delay in use. */
    void prepare (int maxChunk, float fadeStep);
    void release();

    /** The delay (samples) and polarity (−1 inverted, +1 not) for this
        block; a change while a crossfade runs waits for it to end. */
    void takeDelay (int delay, float sign) noexcept;

    /** Reads the `length` BEFORE samples matching the AFTER samples that end
        at stream position `end`, at the current delay (and at the previous
        one while crossfading). `written` is the slot's write position. */
    ValidRange read (const Slot&, int64_t written, int64_t end, int length) noexcept;

    /** Turns what read gave into what is heard, in place: polarity, the delay
        crossfade, and outside `valid` the last valid sample repeated. */
    void shape (int length, bool stereo, ValidRange valid) noexcept;

    const float* left() const noexcept { return alignedLeft.data(); }
    const float* right() const noexcept { return alignedRight.data(); }

private:
    static ValidRange readAt (const Slot&, int64_t written, int64_t end, int length, float* left, float* right) noexcept;

    std::vector<float> alignedLeft, alignedRight;   // BEFORE at the current delay, then as heard
    std::vector<float> previousLeft, previousRight; // BEFORE at the previous delay, during a delay crossfade
    float fadeStep = 1.0f / 960.0f;

    int currentDelay = -1; // −1: none taken yet since prepare
    int previousDelay = 0;
    float delayFade = 1.0f; // 1: no delay crossfade running
    float currentSign = 1.0f, previousSign = 1.0f;
    float heldLeft = 0.0f, heldRight = 0.0f; // last valid sample
};
} // namespace ov
