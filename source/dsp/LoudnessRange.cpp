/*
 * Measures loudness range from the distribution of 3 s loudness values. Block powers arrive in
 * addBlock through the callback given to blocks, and each full window adds one value to the
 * histogram. rangeLu changes nothing: it derives the gate and both percentiles afresh from the
 * counts on every call.
 */
#include "dsp/LoudnessRange.h"

#include <algorithm>
#include <cmath>

namespace ov
{
void LoudnessRange::prepare (double sampleRate, const ChannelLayout& layout) noexcept
{
    blocks.prepare (sampleRate, layout);
    reset();
}

void LoudnessRange::reset() noexcept
{
    blocks.reset();
    blockPower.fill (0.0);
    binCounts.fill (0);
    ringIndex = 0;
    blocksFilled = 0;
    counted = 0;
}

void LoudnessRange::process (const float* left, const float* right, int count) noexcept
{
    blocks.process (left, right, count, [this] (double power) { addBlock (power); });
}

void LoudnessRange::process (const float* const* channels, int count) noexcept
{
    blocks.process (channels, count, [this] (double power) { addBlock (power); });
}

void LoudnessRange::addBlock (double power) noexcept
{
    blockPower[(size_t) ringIndex] = power;
    ringIndex = (ringIndex + 1) % kWindowBlocks;
    blocksFilled = std::min (blocksFilled + 1, kWindowBlocks);

    if (blocksFilled < kWindowBlocks)
        return;

    double sum = 0.0;
    for (double p : blockPower)
        sum += p;
    if (const int bin = LoudnessMeter::histogramBin (ov::lufsFromPower (sum / kWindowBlocks)); bin >= 0)
    {
        // Both counters move together, so counted stays the sum of binCounts.
        ++binCounts[(size_t) bin];
        ++counted;
    }
}

double LoudnessRange::rangeLu() const noexcept
{
    // Keeps the mean below from dividing by zero.
    if (counted == 0)
        return ov::kNoLevel;

    // Relative gate: 20 LU below the power mean of the values above the absolute gate.
    double weighted = 0.0;
    for (int i = 0; i < kHistogramBins; ++i)
        weighted += (double) binCounts[(size_t) i] * LoudnessMeter::binCentrePower (i);
    const double gateLufs = ov::lufsFromPower (weighted / (double) counted) - 20.0;

    // A bin passes when its centre, the value it stands for, is at or above the gate.
    const auto centre = [] (int bin) { return -70.0 + 0.1 * (bin + 0.5); };
    int first = 0;
    // With a gate of -43.0 LUFS, bin 269 (centre -43.05) fails and bin 270 (-42.95) is first.
    while (first < kHistogramBins && centre (first) < gateLufs)
        ++first;

    std::uint64_t gated = 0;
    for (int i = first; i < kHistogramBins; ++i)
        gated += binCounts[(size_t) i];
    // Also keeps gated - 1 from wrapping round in rank.
    if (gated == 0)
        return ov::kNoLevel;

    // Nearest-rank percentiles over the sorted gated values.
    const auto rank = [gated] (double fraction) { return (std::uint64_t) std::llround ((double) (gated - 1) * fraction); };
    const auto binAtRank = [&] (std::uint64_t r)
    {
        std::uint64_t below = 0;
        for (int i = first; i < kHistogramBins; ++i)
        {
            below += binCounts[(size_t) i];
            // Ranks count from zero: with 5 values in the first bin and 10 in the next, rank 10
            // falls in the second, as 15 > 10.
            if (below > r)
                return i;
        }
        return kHistogramBins - 1;
    };

    // 101 gated values give ranks 95 and 10; when both fall in one bin the range is 0.
    return centre (binAtRank (rank (0.95))) - centre (binAtRank (rank (0.10)));
}
} // namespace ov
