#pragma once

#include "dsp/ChannelLayout.h"
#include "dsp/KWeightedBlocks.h"
#include "dsp/Levels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace ov
{
/** K-weighted loudness (stereo, or the channels of a layout) over a sliding
    window of the last 3, 10 or 30 seconds, kept as a ring of 300 block
    powers of 100 ms.

    Two instances, one on the aligned BEFORE signal and one on the AFTER
    input, are fed the same sample pairs and evaluated together by
    updatePair: a 400 ms gating block is dropped from both when, in it, the
    chain silenced programme that BEFORE had, or the AFTER level fell more
    than 15 dB below its tracked relation to BEFORE (an outlier). Both
    results then compare the same moments of programme.

    Audio thread only; prepare runs while audio is stopped. No heap memory. */
class WindowedLoudness
{
public:
    static constexpr int kRingBlocks = 300;

    /** Designs the K-weighting, sets the block length and the absolute gate, then resets.
        The window length is kept. */
    void prepare (double sampleRate) noexcept { prepare (sampleRate, ChannelLayout::stereo()); }

    /** The same for the channels of a layout (the prepare above is stereo);
        a multichannel instance is fed by addBlock. */
    void prepare (double sampleRate, const ChannelLayout& layout) noexcept;

    /** Clears state, ring, outlier flags and tracking; the reading becomes -100. */
    void reset() noexcept;

    /** Mono or stereo: feeds one sample pair. Returns true when it completed
        a block, with windowLufs set to this instance's own gated loudness
        over the window. */
    bool process (float left, float right) noexcept
    {
        bool completed = false;
        blocks.process (left, right, [&] (double power)
        {
            addBlock (power);
            reading = jointLoudness (nullptr);
            completed = true;
        });
        return completed;
    }

    /** Takes a completed 100 ms block whose K-weighted mean-square power a
        loudness meter fed with the same samples (and reset with this one)
        has measured already: the same ring as process would fill, without
        filtering the samples a second time. The reading is left for
        updatePair, which must follow. */
    void addBlock (double power) noexcept;

    /** Called right after both instances completed the same block: tracks
        outliers on the AFTER instance and replaces both readings with their
        joint loudness. */
    static void updatePair (WindowedLoudness& before, WindowedLoudness& after) noexcept;

    /** 3, 10 or 30; takes effect at the next block without clearing anything. */
    void setWindowSeconds (int seconds) noexcept;
    int windowSeconds() const noexcept { return windowLength; }

    /** Gated loudness over the window in LUFS, -100 when there is none. */
    double windowLufs() const noexcept { return reading; }

    /** BEFORE-minus-AFTER block level difference being tracked (AFTER instance), NaN before the first. */
    double trackedDifferenceDb() const noexcept { return trackedDifference; }

    /** Consecutive outlier blocks since the last accepted one (AFTER instance). */
    int outlierRun() const noexcept { return outliers; }

    /** Number of 400 ms gating blocks inside the window now (below 1: no reading). */
    int gatingCount() const noexcept;

    int hopSamples() const noexcept { return blocks.hopSamples(); }

    /** The newest completed 100 ms block reaches the absolute gate (−70 LUFS);
        false before the first block. The compensation follows the window only
        while this holds for both instances. */
    bool newestBlockAboveGate() const noexcept
    {
        return blocksFilled > 0 && blockPower[(std::size_t) ((ringIndex + kRingBlocks - 1) % kRingBlocks)] >= absoluteGate;
    }

private:
    using SlotMask = std::array<bool, kRingBlocks>;

    int slotBack (int blocksBack) const noexcept;
    double gatingBlock (int j) const noexcept;
    double relativeGatePower() const noexcept;
    double jointLoudness (const SlotMask* excluded) const noexcept;

    KWeightedBlocks blocks;

    std::array<double, kRingBlocks> blockPower {};
    std::array<std::uint8_t, kRingBlocks> outlierFlag {};

    int ringIndex = 0;
    int blocksFilled = 0;
    int outliers = 0;
    int windowLength = 10;

    double absoluteGate = 0.0;
    double reading = ov::kNoLevel;
    double trackedDifference = std::numeric_limits<double>::quiet_NaN();
};
} // namespace ov
