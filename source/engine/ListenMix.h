#pragma once

#include <array>

namespace ov
{
/** What AFTER plays: PROCESSED (its input times the gain), ORIGINAL (the
    aligned BEFORE) or DELTA (PROCESSED − ORIGINAL), crossfading over 20 ms
    from one choice to another. [audio] only, prepared by the engine. */
class ListenMix
{
public:
    static constexpr int kProcessed = 0;
    static constexpr int kOriginal = 1;
    static constexpr int kDelta = 2;

    /** A crossfade moves by `fadeStep` per sample; PROCESSED alone plays. */
    void prepare (float fadeStep) noexcept;

    /** PROCESSED alone plays at once (an offline render). */
    void playProcessedOnly() noexcept { weights = { 1.0f, 0.0f, 0.0f }; }

    /** ORIGINAL or DELTA is still heard: the aligned BEFORE is needed. */
    bool hearsBefore() const noexcept { return weights[kOriginal] > 0.0f || weights[kDelta] > 0.0f; }

    /** Writes samples [from, to) of the output for choice `index` over the
        AFTER input in place, every channel alike (channel c with BEFORE's
        channel c), crossfading while its weight is still rising.
        Samples are limited to the largest finite float (the gain must not
        turn a huge finite sample into an infinity); NaN passes as it came. */
    void write (float* const* channels, int numChannels, int from, int to, int index,
                const float* const* before, const float* gains) noexcept;

private:
    std::array<float, 3> weights { 1.0f, 0.0f, 0.0f }; // PROCESSED, ORIGINAL, DELTA; sum 1
    float fadeStep = 1.0f / 960.0f;
};
} // namespace ov
