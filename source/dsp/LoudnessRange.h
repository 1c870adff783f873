#pragma once

#include "dsp/ChannelLayout.h"
#include "dsp/KWeightedBlocks.h"
#include "dsp/Levels.h"
#include "dsp/LoudnessMeter.h"

#include <array>
#include <cstdint>

namespace ov
{
/** Loudness range (LRA) of a programme after EBU Tech 3342 (stereo, or the
    channels of a layout weighted as KWeightedBlocks says): the spread, in
    LU, between the 10th and the 95th percentile of its short-term loudness
    (3 s windows, one every 100 ms), counting only the windows above
    -70 LUFS and no more than 20 LU below the power mean of those.

    Short-term values are counted in 0.1 LU bins, the histogram the
    integrated loudness gates with, so a programme of any length needs the
    same fixed memory; both percentiles are bin centres. Only full 3 s
    windows count: the first value exists 3 s after a reset.

    process is allocation-free; prepare runs before it. No heap memory. */
class LoudnessRange
{
public:
    static constexpr int kWindowBlocks = 30; // 3 s of 100 ms blocks
    static constexpr int kHistogramBins = LoudnessMeter::kHistogramBins;

    /** Designs the K-weighting for the rate and sets the block length, then resets. */
    void prepare (double sampleRate) noexcept { prepare (sampleRate, ChannelLayout::stereo()); }

    /** The same for the channels of a layout (the prepare above is stereo). */
    void prepare (double sampleRate, const ChannelLayout& layout) noexcept;

    /** Clears filter state, window and histogram. */
    void reset() noexcept;

    /** Mono or stereo: feeds count sample pairs (a mono source feeds the same samples twice). */
    void process (const float* left, const float* right, int count) noexcept;

    /** Feeds count samples of every channel of the layout (layout().channelCount
        pointers in buffer order). */
    void process (const float* const* channels, int count) noexcept;

    /** The layout of the last prepare (stereo before the first). */
    const ChannelLayout& layout() const noexcept { return blocks.layout(); }

    /** The loudness range in LU; kNoLevel (-100) while no window has passed both gates.
        Two passes over the histogram: for reports, not for every sample. */
    double rangeLu() const noexcept;

    /** Short-term values counted so far (above the absolute gate). */
    std::uint64_t windowCount() const noexcept { return counted; }

    /** Samples per 100 ms block. */
    int hopSamples() const noexcept { return blocks.hopSamples(); }

private:
    void addBlock (double power) noexcept;

    KWeightedBlocks blocks;
    std::array<double, kWindowBlocks> blockPower {};
    std::array<std::uint64_t, kHistogramBins> binCounts {};

    int ringIndex = 0;
    int blocksFilled = 0;
    std::uint64_t counted = 0;
};
} // namespace ov
