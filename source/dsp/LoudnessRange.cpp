/*
 * Builds a histogram of 3 s loudness values while audio is fed and leaves gating and percentiles
 * to rangeLu, which changes no state. process cuts its input at 100 ms block ends; completeBlock
 * then slides the window by one block and counts its loudness. The total in counted must stay
 * equal to the sum of the bins, because rangeLu divides by it.
 */
#include "dsp/LoudnessRange.h"

#include <algorithm>
#include <cmath>

void LoudnessRange::prepare (double sampleRate) noexcept
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        sampleRate = 48000.0;

    weighting.prepare (sampleRate);
    samplesPerBlock = std::max (1, (int) std::lround (0.1 * sampleRate));
    reset();
}

void LoudnessRange::reset() noexcept
{
    weighting.reset();
    blockPower.fill (0.0);
    binCounts.fill (0);
    ringIndex = 0;
    blocksFilled = 0;
    sampleCount = 0;
    accumulator = 0.0;
    counted = 0;
}

void LoudnessRange::process (const float* left, const float* right, int count) noexcept
{
    while (count > 0)
    {
        const int run = std::min (count, samplesPerBlock - sampleCount);
        accumulator = weighting.processBlock (left, right, run, accumulator);
        sampleCount += run;
        left += run;
        right += run;
        count -= run;
        if (sampleCount >= samplesPerBlock)
            completeBlock();
    }
}

void LoudnessRange::completeBlock() noexcept
{
    // An overflowed filter meters the block as silence, as the loudness meter does.
    const bool overflowed = weighting.repairState() || ! std::isfinite (accumulator);
    blockPower[(size_t) ringIndex] = overflowed ? 0.0 : accumulator / samplesPerBlock;
    ringIndex = (ringIndex + 1) % kWindowBlocks;
    blocksFilled = std::min (blocksFilled + 1, kWindowBlocks);
    accumulator = 0.0;
    sampleCount = 0;

    // Until the ring is full, its unused slots are zeros that would pull the mean down. From block
    // 30 on, each window shares 29 blocks with the one before.
    if (blocksFilled < kWindowBlocks)
        return;

    double sum = 0.0;
    for (double p : blockPower)
        sum += p;
    const double power = sum / kWindowBlocks;
    const double shortTerm = power > 1.0e-12 ? 10.0 * std::log10 (power) - 0.691 : ov::kNoLevel;

    if (const int bin = LoudnessMeter::histogramBin (shortTerm); bin >= 0)
    {
        ++binCounts[(size_t) bin];
        ++counted;
    }
}

double LoudnessRange::rangeLu() const noexcept
{
    // Besides reporting no value, this keeps the mean below from dividing by zero.
    if (counted == 0)
        return ov::kNoLevel;

    // Relative gate: 20 LU below the power mean of the values above the absolute gate.
    double weighted = 0.0;
    for (int i = 0; i < kHistogramBins; ++i)
        weighted += (double) binCounts[(size_t) i] * LoudnessMeter::binCentrePower (i);
    const double gateLufs = 10.0 * std::log10 (weighted / (double) counted) - 0.691 - 20.0;

    // A bin passes when its centre, the value it stands for, is at or above the gate.
    const auto centre = [] (int bin) { return -70.0 + 0.1 * (bin + 0.5); };
    int first = 0;
    // For a gate of -42.97 LUFS, bin 269 (centre -43.05) fails and bin 270 (centre -42.95) is the
    // first to pass. The integrated gate compares lower edges instead and would start at 271.
    while (first < kHistogramBins && centre (first) < gateLufs)
        ++first;

    std::uint64_t gated = 0;
    for (int i = first; i < kHistogramBins; ++i)
        gated += binCounts[(size_t) i];
    if (gated == 0)
        return ov::kNoLevel;

    // Nearest-rank percentiles over the sorted gated values.
    const auto rank = [gated] (double fraction) { return (std::uint64_t) std::llround ((double) (gated - 1) * fraction); };
    // Ranks count from zero, so the wanted bin is the first whose running total exceeds r. With 3
    // values in one bin and 5 in the next, rank 2 falls in the first and rank 3 in the second.
    const auto binAtRank = [&] (std::uint64_t r)
    {
        std::uint64_t below = 0;
        for (int i = first; i < kHistogramBins; ++i)
        {
            below += binCounts[(size_t) i];
            if (below > r)
                return i;
        }
        return kHistogramBins - 1;
    };

    // Bins 520 and 470 give -17.95 minus -22.95, a range of 5 LU. A single gated window has rank 0
    // for both percentiles and yields 0, not kNoLevel.
    return centre (binAtRank (rank (0.95))) - centre (binAtRank (rank (0.10)));
}
