#pragma once

#include "dsp/ChannelLayout.h"
#include "dsp/KWeighting.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace ov
{
/** The K-weighted power of a signal in blocks of 100 ms, what every BS.1770
    reading is built from: the samples are filtered, their squares summed,
    and each completed block's power handed to a callback, blockDone (power).

    The block power is the sum over the layout's channels of the channel's
    BS.1770 weight times the mean square of its K-weighted samples (the LFE
    is left out, the surrounds count 1.41). The channels are filtered in
    pairs of equal weight, each pair one KWeighting: stereo is one pair of
    weight 1, so its arithmetic is the two-channel meter's; a channel left
    over is paired with itself at half its weight, which is exact; mono is
    its one channel paired with itself at weight 1, the way a mono source
    has always been metered (as a stereo pair of the same signal).

    A block in which any pair's filter overflowed counts as silence (power
    0), as non-finite samples do, and the filters start the next block cleared.

    Audio thread: the process calls. prepare runs while audio is stopped;
    reset on either. No heap memory. */
class KWeightedBlocks
{
public:
    /** Room for every layout: at most one pair per two channels, plus one
        left-over channel for each of the two weights. */
    static constexpr int kMaxPairs = kMaxChannels / 2 + 1;

    /** Stereo: designs the K-weighting for the rate (48 kHz for one that is
        not a positive number) and sets the block length, then resets. The
        implementation chooses the filter's block code (tests compare them;
        the powers are the same bit for bit). */
    void prepare (double sampleRate, KWeighting::Implementation implementation = KWeighting::Implementation::fastest) noexcept
    {
        prepare (sampleRate, ChannelLayout::stereo(), implementation);
    }

    /** The same for the channels of a layout, which process then takes in buffer order. */
    void prepare (double sampleRate, const ChannelLayout& layout,
                  KWeighting::Implementation implementation = KWeighting::Implementation::fastest) noexcept;

    /** Clears the filter state and the block under way. */
    void reset() noexcept;

    /** The layout of the last prepare (stereo before the first). */
    const ChannelLayout& layout() const noexcept { return *channelLayout; }

    /** Mono or stereo: feeds one sample of each channel (a mono source feeds the same sample twice). */
    template <typename BlockDone>
    void process (double left, double right, BlockDone&& blockDone) noexcept
    {
        auto& pair = pairs[0];
        pair.sum += pair.weighting.processPair (left, right);
        if (++sampleCount >= samplesPerBlock)
            blockDone (completeBlock());
    }

    /** Mono or stereo: feeds count sample pairs, the same blocks as count calls of process. */
    template <typename BlockDone>
    void process (const float* left, const float* right, int count, BlockDone&& blockDone) noexcept
    {
        auto& pair = pairs[0];
        while (count > 0)
        {
            const int run = std::min (count, samplesToBlockEnd());
            pair.sum = pair.weighting.processBlock (left, right, run, pair.sum);
            sampleCount += run;
            left += run;
            right += run;
            count -= run;
            if (sampleCount >= samplesPerBlock)
                blockDone (completeBlock());
        }
    }

    /** Feeds count samples of every channel of the layout (channels holds
        layout().channelCount pointers, in buffer order). For mono and
        stereo the same blocks as the calls above. */
    template <typename BlockDone>
    void process (const float* const* channels, int count, BlockDone&& blockDone) noexcept
    {
        int done = 0;
        while (done < count)
        {
            const int run = std::min (count - done, samplesToBlockEnd());
            filterRun (channels, done, run);
            sampleCount += run;
            done += run;
            if (sampleCount >= samplesPerBlock)
                blockDone (completeBlock());
        }
    }

    /** Mono or stereo: feeds two accumulators count sample pairs each, the
        same blocks as process on each. Accumulators reset together (the
        same position in their blocks) share one pass over both filters,
        four channels in one vector with AVX; a block they complete goes to
        aDone, then to bDone. */
    template <typename ADone, typename BDone>
    static void processTwo (KWeightedBlocks& a, const float* aLeft, const float* aRight,
                            KWeightedBlocks& b, const float* bLeft, const float* bRight, int count,
                            ADone&& aDone, BDone&& bDone) noexcept
    {
        if (! inStep (a, b))
        {
            a.process (aLeft, aRight, count, aDone);
            b.process (bLeft, bRight, count, bDone);
            return;
        }

        auto& aPair = a.pairs[0];
        auto& bPair = b.pairs[0];
        while (count > 0)
        {
            const int run = std::min (count, a.samplesToBlockEnd());
            KWeighting::processTwoBlocks (aPair.weighting, aLeft, aRight, aPair.sum, bPair.weighting, bLeft, bRight, bPair.sum, run);
            a.sampleCount += run;
            b.sampleCount += run;
            aLeft += run;
            aRight += run;
            bLeft += run;
            bRight += run;
            count -= run;
            if (a.sampleCount >= a.samplesPerBlock)
            {
                aDone (a.completeBlock());
                bDone (b.completeBlock());
            }
        }
    }

    /** Feeds two accumulators count samples of every channel of their
        layouts: the same blocks as process on each. Accumulators of one
        layout reset together share one pass, pair p of a beside pair p of
        b; a block they complete goes to aDone, then to bDone. */
    template <typename ADone, typename BDone>
    static void processTwo (KWeightedBlocks& a, const float* const* aChannels,
                            KWeightedBlocks& b, const float* const* bChannels, int count,
                            ADone&& aDone, BDone&& bDone) noexcept
    {
        if (! (inStep (a, b) && a.layout() == b.layout()))
        {
            a.process (aChannels, count, aDone);
            b.process (bChannels, count, bDone);
            return;
        }

        int done = 0;
        while (done < count)
        {
            const int run = std::min (count - done, a.samplesToBlockEnd());
            for (int p = 0; p < a.pairCount; ++p)
            {
                auto& aPair = a.pairs[(std::size_t) p];
                auto& bPair = b.pairs[(std::size_t) p];
                KWeighting::processTwoBlocks (aPair.weighting, aChannels[aPair.first] + done, aChannels[aPair.second] + done, aPair.sum,
                                              bPair.weighting, bChannels[bPair.first] + done, bChannels[bPair.second] + done, bPair.sum, run);
            }
            a.sampleCount += run;
            b.sampleCount += run;
            done += run;
            if (a.sampleCount >= a.samplesPerBlock)
            {
                aDone (a.completeBlock());
                bDone (b.completeBlock());
            }
        }
    }

    /** Samples still to come in the block under way, the one that completes it included. */
    int samplesToBlockEnd() const noexcept { return samplesPerBlock - sampleCount; }

    /** Samples per 100 ms block. */
    int hopSamples() const noexcept { return samplesPerBlock; }

private:
    /** Two channels of one weight through one filter. */
    struct ChannelPair
    {
        KWeighting weighting;
        double sum = 0.0;    // of the squared filter outputs of the block under way
        double weight = 1.0; // BS.1770 weight of each channel; half of it for a channel paired with itself
        std::uint8_t first = 0, second = 1; // channel indices in the buffer
    };

    static bool inStep (const KWeightedBlocks& a, const KWeightedBlocks& b) noexcept
    {
        return a.samplesPerBlock == b.samplesPerBlock && a.sampleCount == b.sampleCount;
    }

    /** Filters run samples of every pair from offset on, two pairs side by side where it can. */
    void filterRun (const float* const* channels, int offset, int run) noexcept;

    /** Ends the block under way and returns its weighted power. */
    double completeBlock() noexcept;

    std::array<ChannelPair, kMaxPairs> pairs {};
    int pairCount = 1;
    const ChannelLayout* channelLayout = &ChannelLayout::stereo();
    int samplesPerBlock = 4800;
    int sampleCount = 0;
};
} // namespace ov
