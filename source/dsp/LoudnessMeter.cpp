/*
 * Turns the mean-square powers of 100 ms blocks into momentary, short-term and gated integrated
 * loudness. The process variants hand their samples to blocks, which calls back into addBlock with
 * a block's power. addBlock stores it in a ring, averages the ring for the two windowed readings
 * and counts the momentary one in a histogram. updateIntegrated works from that histogram alone,
 * so its cost does not grow with the length of the programme.
 */
#include "dsp/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace ov
{
namespace
{
// Mean-square power at the centre of each 0.1 LU bin. It does not depend on
// the sample rate, so one table serves every meter of the process.
struct BinPowerTable
{
    BinPowerTable()
    {
        // Bin 0 gets the power of -69.95 LUFS, bin 799 that of 9.95 LUFS.
        for (int i = 0; i < LoudnessMeter::kHistogramBins; ++i)
            power[(size_t) i] = ov::powerFromLufs ((i + 0.5) * 0.1 - 70.0);
    }

    std::array<double, LoudnessMeter::kHistogramBins> power {};
};

const BinPowerTable binPower;
} // namespace

void LoudnessMeter::prepare (double sampleRate, KWeighting::Implementation implementation) noexcept
{
    prepare (sampleRate, ChannelLayout::stereo(), implementation);
}

void LoudnessMeter::prepare (double sampleRate, const ChannelLayout& layout, KWeighting::Implementation implementation) noexcept
{
    blocks.prepare (sampleRate, layout, implementation);
    reset();
}

void LoudnessMeter::reset() noexcept
{
    blocks.reset();
    blockPower.fill (0.0);
    binCounts.fill (0);
    // Lowest above highest marks an empty range: the gating loop then runs zero times, and the
    // first counted bin sets both ends.
    lowestBin = kHistogramBins;
    highestBin = -1;
    ringIndex = 0;
    blocksFilled = 0;
    momentary = shortTerm = integrated = ov::kNoLevel;
}

void LoudnessMeter::process (const float* left, const float* right, int count) noexcept
{
    blocks.process (left, right, count, [this] (double power) { addBlock (power); });
}

void LoudnessMeter::process (const float* const* channels, int count) noexcept
{
    blocks.process (channels, count, [this] (double power) { addBlock (power); });
}

void LoudnessMeter::processTwo (LoudnessMeter& a, const float* aLeft, const float* aRight,
                                LoudnessMeter& b, const float* bLeft, const float* bRight, int count) noexcept
{
    KWeightedBlocks::processTwo (a.blocks, aLeft, aRight, b.blocks, bLeft, bRight, count,
                                 [&a] (double power) { a.addBlock (power); },
                                 [&b] (double power) { b.addBlock (power); });
}

void LoudnessMeter::processTwo (LoudnessMeter& a, const float* const* aChannels,
                                LoudnessMeter& b, const float* const* bChannels, int count) noexcept
{
    KWeightedBlocks::processTwo (a.blocks, aChannels, b.blocks, bChannels, count,
                                 [&a] (double power) { a.addBlock (power); },
                                 [&b] (double power) { b.addBlock (power); });
}

void LoudnessMeter::addBlock (double power) noexcept
{
    blockPower[(size_t) ringIndex] = power;
    ringIndex = (ringIndex + 1) % kRingBlocks;
    blocksFilled = std::min (blocksFilled + 1, kRingBlocks);

    // Blocks not yet filled hold zero, so the ring sum is the sum of the newest blocksFilled.
    double ringSum = 0.0;
    for (double p : blockPower)
        ringSum += p;
    // blocksFilled is at least 1 here. Until the ring is full the mean covers only what has
    // arrived: after five blocks, the sum over 5.
    shortTerm = ov::lufsFromPower (ringSum / blocksFilled);

    if (blocksFilled < 4)
        return;

    double newestFour = 0.0;
    // ringIndex already points past the newest block, so k = 1 is the newest. Adding kRingBlocks
    // keeps the index from going negative: ringIndex 2 reads slots 1, 0, 29 and 28.
    for (int k = 1; k <= 4; ++k)
        newestFour += blockPower[(size_t) ((ringIndex - k + kRingBlocks) % kRingBlocks)];
    momentary = ov::lufsFromPower (newestFour / 4.0);

    // Only a counted block changes the histogram, so only then can the
    // integrated value change.
    if (const int bin = histogramBin (momentary); bin >= 0)
    {
        ++binCounts[(size_t) bin];
        lowestBin = std::min (lowestBin, bin);
        highestBin = std::max (highestBin, bin);
        updateIntegrated();
    }
}

int LoudnessMeter::histogramBin (double momentaryLufs) noexcept
{
    // This also turns away kNoLevel, so silent windows are never counted.
    if (! (std::isfinite (momentaryLufs) && momentaryLufs > -70.0))
        return -1;
    // The limit is applied before the cast, so a huge reading cannot overflow the int. -22.96 LUFS
    // gives 470.4 and lands in bin 470.
    return (int) std::min ((momentaryLufs + 70.0) * 10.0, (double) (kHistogramBins - 1));
}

double LoudnessMeter::binCentrePower (int bin) noexcept
{
    return binPower.power[(size_t) std::clamp (bin, 0, kHistogramBins - 1)];
}

void LoudnessMeter::updateIntegrated() noexcept
{
    const auto gatedMean = [this] (int firstBin)
    {
        double weighted = 0.0;
        std::uint64_t count = 0;
        for (int i = std::max (firstBin, lowestBin); i <= highestBin; ++i)
        {
            // The mean is taken over powers, not decibels, with each value standing for its bin's
            // centre.
            weighted += (double) binCounts[(size_t) i] * binPower.power[(size_t) i];
            count += binCounts[(size_t) i];
        }
        // A zero power becomes kNoLevel in lufsFromPower.
        return count > 0 ? weighted / (double) count : 0.0;
    };

    const double ungated = ov::lufsFromPower (gatedMean (0));
    // Rounding up picks the first bin whose lower edge reaches the gate: -20.03 LUFS ungated gives
    // 399.7, so bin 400, which starts at -30 LUFS.
    const double gate = std::ceil ((ungated - 10.0 + 70.0) * 10.0);
    const int firstBin = (int) std::clamp (gate, 0.0, (double) kHistogramBins);
    integrated = ov::lufsFromPower (gatedMean (firstBin));
}
} // namespace ov
