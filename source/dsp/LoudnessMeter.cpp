/*
 * Sums K-weighted squares into 100 ms blocks and turns each finished block into new readings. The
 * block forms of process cut their input at block ends, so completeBlock runs at the same samples
 * however the caller slices the signal. It stores the block's power in the ring, derives
 * short-term and momentary loudness from it, and counts the momentary value in the histogram from
 * which integrated loudness is gated.
 */
#include "dsp/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kPowerFloor = 1.0e-12;

double loudnessOf (double power) noexcept
{
    // The floor keeps zero away from the logarithm, and NaN fails the test too. A power of 1.0
    // reads -0.691 LUFS.
    return power > kPowerFloor ? 10.0 * std::log10 (power) - 0.691 : ov::kNoLevel;
}

// Mean-square power at the centre of each 0.1 LU bin. It does not depend on
// the sample rate, so one table serves every meter of the process.
struct BinPowerTable
{
    BinPowerTable()
    {
        // Inverts loudnessOf at the bin centre: bin 0 stands for -69.95 LUFS, and adding 0.691
        // cancels the offset subtracted there.
        for (int i = 0; i < LoudnessMeter::kHistogramBins; ++i)
            power[(size_t) i] = std::pow (10.0, ((i + 0.5) * 0.1 - 70.0 + 0.691) / 10.0);
    }

    std::array<double, LoudnessMeter::kHistogramBins> power {};
};

const BinPowerTable binPower;
} // namespace

void LoudnessMeter::prepare (double sampleRate, KWeighting::Implementation implementation) noexcept
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        sampleRate = 48000.0;

    weighting.prepare (sampleRate, implementation);
    samplesPerBlock = std::max (1, (int) std::lround (0.1 * sampleRate));
    reset();
}

void LoudnessMeter::reset() noexcept
{
    weighting.reset();
    blockPower.fill (0.0);
    binCounts.fill (0);
    lowestBin = kHistogramBins;
    highestBin = -1;
    ringIndex = 0;
    blocksFilled = 0;
    sampleCount = 0;
    accumulator = 0.0;
    momentary = shortTerm = integrated = ov::kNoLevel;
}

void LoudnessMeter::process (const float* left, const float* right, int count) noexcept
{
    while (count > 0)
    {
        // With 4700 of 4800 samples in the block and count 512, the runs are 100 and then 412.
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

void LoudnessMeter::processTwo (LoudnessMeter& a, const float* aLeft, const float* aRight,
                                LoudnessMeter& b, const float* bLeft, const float* bRight, int count) noexcept
{
    // One shared pass needs common block ends; meters out of step would need their runs cut at
    // different samples.
    if (a.samplesPerBlock != b.samplesPerBlock || a.sampleCount != b.sampleCount)
    {
        a.process (aLeft, aRight, count);
        b.process (bLeft, bRight, count);
        return;
    }

    while (count > 0)
    {
        const int run = std::min (count, a.samplesPerBlock - a.sampleCount);
        KWeighting::processTwoBlocks (a.weighting, aLeft, aRight, a.accumulator, b.weighting, bLeft, bRight, b.accumulator, run);
        a.sampleCount += run;
        b.sampleCount += run;
        aLeft += run;
        aRight += run;
        bLeft += run;
        bRight += run;
        count -= run;
        // Testing a alone is enough: both positions started equal and advance by the same run.
        if (a.sampleCount >= a.samplesPerBlock)
        {
            a.completeBlock();
            b.completeBlock();
        }
    }
}

void LoudnessMeter::completeBlock() noexcept
{
    // A block whose filter overflowed is metered as silence, like the
    // non-finite samples themselves.
    const bool overflowed = weighting.repairState() || ! std::isfinite (accumulator);
    // Storing zero keeps one bad block from making every ring sum non-finite for the next 3 s.
    blockPower[(size_t) ringIndex] = overflowed ? 0.0 : accumulator / samplesPerBlock;

    ringIndex = (ringIndex + 1) % kRingBlocks;
    blocksFilled = std::min (blocksFilled + 1, kRingBlocks);
    accumulator = 0.0;
    sampleCount = 0;

    // Blocks not yet filled hold zero, so the ring sum is the sum of the newest blocksFilled.
    double ringSum = 0.0;
    for (double p : blockPower)
        ringSum += p;
    // Dividing by the blocks present gives a reading from the first 100 ms on, averaged over a
    // shorter window until 30 blocks exist.
    shortTerm = loudnessOf (ringSum / blocksFilled);

    if (blocksFilled < 4)
        return;

    double newestFour = 0.0;
    // ringIndex has already moved on, so k = 1 is the block just stored: after slot 29 is written
    // it is 0, and the loop reads 29, 28, 27 and 26.
    for (int k = 1; k <= 4; ++k)
        newestFour += blockPower[(size_t) ((ringIndex - k + kRingBlocks) % kRingBlocks)];
    momentary = loudnessOf (newestFour / 4.0);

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
    if (! (std::isfinite (momentaryLufs) && momentaryLufs > -70.0))
        return -1;
    // The cast truncates, so a bin includes its lower edge: -22.96 LUFS gives 470.4 and lands in
    // bin 470. The limit is applied before the cast: +12 LUFS gives 820 and becomes 799.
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
            weighted += (double) binCounts[(size_t) i] * binPower.power[(size_t) i];
            count += binCounts[(size_t) i];
        }
        // An empty selection returns zero power, which loudnessOf turns into kNoLevel, and avoids
        // dividing by zero.
        return count > 0 ? weighted / (double) count : 0.0;
    };

    const double ungated = loudnessOf (gatedMean (0));
    // Rounding up drops the bin the gate cuts through: an ungated -20.04 LUFS puts the gate at
    // -30.04, position 399.6, so bin 400 is the first admitted. Gates below -70 LUFS clamp to bin
    // 0.
    const double gate = std::ceil ((ungated - 10.0 + 70.0) * 10.0);
    const int firstBin = (int) std::clamp (gate, 0.0, (double) kHistogramBins);
    integrated = loudnessOf (gatedMean (firstBin));
}
