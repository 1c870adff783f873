#pragma once

#include "dsp/KWeighting.h"

#include <algorithm>

namespace ov
{
/** The K-weighted mean-square power of a stereo signal in blocks of 100 ms,
    what every BS.1770 reading is built from: the samples are filtered, their
    squares summed, and each completed block's power handed to a callback,
    blockDone (power).

    A block in which the filter overflowed counts as silence (power 0), as
    non-finite samples do, and the filter starts the next block cleared.

    Audio thread: the process calls. prepare runs while audio is stopped;
    reset on either. No heap memory. */
class KWeightedBlocks
{
public:
    /** Designs the K-weighting for the rate (48 kHz for one that is not a
        positive number) and sets the block length, then resets. The
        implementation chooses the filter's block code (tests compare them;
        the powers are the same bit for bit). */
    void prepare (double sampleRate, KWeighting::Implementation implementation = KWeighting::Implementation::fastest) noexcept;

    /** Clears the filter state and the block under way. */
    void reset() noexcept;

    /** Feeds one sample of each channel (a mono source feeds the same sample twice). */
    template <typename BlockDone>
    void process (double left, double right, BlockDone&& blockDone) noexcept
    {
        sum += weighting.processPair (left, right);
        if (++sampleCount >= samplesPerBlock)
            blockDone (completeBlock());
    }

    /** Feeds count sample pairs: the same blocks as count calls of process. */
    template <typename BlockDone>
    void process (const float* left, const float* right, int count, BlockDone&& blockDone) noexcept
    {
        while (count > 0)
        {
            const int run = std::min (count, samplesToBlockEnd());
            sum = weighting.processBlock (left, right, run, sum);
            sampleCount += run;
            left += run;
            right += run;
            count -= run;
            if (sampleCount >= samplesPerBlock)
                blockDone (completeBlock());
        }
    }

    /** Feeds two accumulators count sample pairs each: the same blocks as
        process on each. Accumulators reset together (the same position in
        their blocks) share one pass over both filters, four channels in one
        vector with AVX; a block they complete goes to aDone, then to bDone. */
    template <typename ADone, typename BDone>
    static void processTwo (KWeightedBlocks& a, const float* aLeft, const float* aRight,
                            KWeightedBlocks& b, const float* bLeft, const float* bRight, int count,
                            ADone&& aDone, BDone&& bDone) noexcept
    {
        if (a.samplesPerBlock != b.samplesPerBlock || a.sampleCount != b.sampleCount)
        {
            a.process (aLeft, aRight, count, aDone);
            b.process (bLeft, bRight, count, bDone);
            return;
        }

        while (count > 0)
        {
            const int run = std::min (count, a.samplesToBlockEnd());
            KWeighting::processTwoBlocks (a.weighting, aLeft, aRight, a.sum, b.weighting, bLeft, bRight, b.sum, run);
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

    /** Samples still to come in the block under way, the one that completes it included. */
    int samplesToBlockEnd() const noexcept { return samplesPerBlock - sampleCount; }

    /** Samples per 100 ms block. */
    int hopSamples() const noexcept { return samplesPerBlock; }

private:
    /** Ends the block under way and returns its mean-square power. */
    double completeBlock() noexcept;

    KWeighting weighting;
    int samplesPerBlock = 4800;
    int sampleCount = 0;
    double sum = 0.0; // of the squared filter outputs of the block under way
};
} // namespace ov
