/*
 * Turns 100 ms block powers into a gated loudness reading. Each new power lands in a ring, and
 * overlapping groups of four blocks are averaged and passed through an absolute and then a
 * relative gate. For a BEFORE/AFTER pair, updatePair first judges the newest block, then builds
 * one exclusion mask and evaluates both rings through it. Both instances must therefore have taken
 * the same number of blocks since their last reset, because a slot index found in one ring is used
 * in the other.
 */
#include "dsp/WindowedLoudness.h"

#include <algorithm>
#include <cmath>

namespace ov
{
namespace
{
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A BEFORE-minus-AFTER block difference this far above the tracked one is an
// outlier (the chain muted or ducked the programme) until it has lasted long
// enough to be a new relation.
constexpr double kOutlierJumpDb = 15.0;
} // namespace

void WindowedLoudness::prepare (double sampleRate, const ChannelLayout& layout) noexcept
{
    blocks.prepare (sampleRate, layout);
    absoluteGate = ov::powerFromLufs (-70.0);
    reset();
}

void WindowedLoudness::reset() noexcept
{
    blocks.reset();
    blockPower.fill (0.0);
    outlierFlag.fill (0);
    ringIndex = 0;
    blocksFilled = 0;
    outliers = 0;
    reading = ov::kNoLevel;
    trackedDifference = std::numeric_limits<double>::quiet_NaN();
}

void WindowedLoudness::setWindowSeconds (int seconds) noexcept
{
    windowLength = std::clamp (seconds, 1, kRingBlocks / 10);
}

int WindowedLoudness::gatingCount() const noexcept
{
    // N blocks of 100 ms hold N - 3 overlapping groups of four: a 3 s window gives 30 - 3 = 27.
    // With fewer than four blocks stored the result is zero or negative, so loops over it do not
    // run.
    return std::min (10 * windowLength, blocksFilled) - 3;
}

void WindowedLoudness::addBlock (double power) noexcept
{
    blockPower[(size_t) ringIndex] = power;
    ringIndex = (ringIndex + 1) % kRingBlocks;
    blocksFilled = std::min (blocksFilled + 1, kRingBlocks);
}

int WindowedLoudness::slotBack (int blocksBack) const noexcept
{
    // One block back is the newest, since ringIndex points at the next slot to write. Adding the
    // ring size keeps the modulo operand from going negative: ringIndex 0 with blocksBack 1 gives
    // 299. Callers reach at most 300 back (j 296 plus k 4).
    return (ringIndex - blocksBack + kRingBlocks) % kRingBlocks;
}

double WindowedLoudness::gatingBlock (int j) const noexcept
{
    double sum = 0.0;
    // Group j covers blocks j + 1 to j + 4 back, so neighbouring groups share three blocks.
    for (int k = 1; k <= 4; ++k)
        sum += blockPower[(size_t) slotBack (j + k)];
    return sum / 4.0;
}

double WindowedLoudness::relativeGatePower() const noexcept
{
    const int n = gatingCount();
    double sum = 0.0;
    int count = 0;
    for (int j = 0; j < n; ++j)
    {
        const double value = gatingBlock (j);
        if (value > absoluteGate)
        {
            sum += value;
            ++count;
        }
    }

    // A factor of 0.1 in power is 10 dB below the mean of the groups that passed the absolute
    // gate.
    return count > 0 ? std::max (0.1 * sum / count, absoluteGate) : kInfinity;
}

double WindowedLoudness::jointLoudness (const SlotMask* excluded) const noexcept
{
    const int n = gatingCount();
    if (n < 1)
        return ov::kNoLevel;

    double values[kRingBlocks];
    double sum = 0.0;
    int count = 0;
    for (int j = 0; j < n; ++j)
    {
        bool dropped = false;
        if (excluded != nullptr)
            for (int k = 1; k <= 4; ++k)
                dropped = dropped || (*excluded)[(size_t) slotBack (j + k)];

        // A group touching even one excluded slot is zeroed, which fails both gates below. One
        // excluded slot can thus remove up to four groups.
        values[j] = dropped ? 0.0 : gatingBlock (j);
        if (values[j] > absoluteGate)
        {
            sum += values[j];
            ++count;
        }
    }

    if (count == 0)
        return ov::kNoLevel;

    // The second pass reuses the stored values, so only groups that passed the absolute gate count
    // towards this threshold and the final mean.
    const double relativeGate = std::max (0.1 * sum / count, absoluteGate);
    sum = 0.0;
    count = 0;
    for (int j = 0; j < n; ++j)
    {
        if (values[j] > relativeGate)
        {
            sum += values[j];
            ++count;
        }
    }

    return count > 0 ? ov::lufsFromPower (sum / count) : ov::kNoLevel;
}

void WindowedLoudness::updatePair (WindowedLoudness& before, WindowedLoudness& after) noexcept
{
    // Infinite while BEFORE has no gated block: then nothing below can trigger.
    const double beforeGate = before.relativeGatePower();

    const auto pos = (size_t) ((after.ringIndex + kRingBlocks - 1) % kRingBlocks);
    // The slot may still carry the flag of the block it held one turn of the ring ago.
    after.outlierFlag[pos] = 0;

    const double beforePower = before.blockPower[pos];
    const double afterPower = after.blockPower[pos];

    // The AFTER condition also keeps a silent block from dividing by zero. Blocks failing either
    // test leave the tracked difference and the outlier run as they were.
    if (beforePower > beforeGate && afterPower >= after.absoluteGate)
    {
        const double difference = 10.0 * std::log10 (beforePower / afterPower);
        // Counted in blocks: windows up to 10 s give 100, a 30 s window gives 300.
        const int limit = 10 * std::max (after.windowLength, 10);

        if (std::isnan (after.trackedDifference))
        {
            after.trackedDifference = difference;
            after.outliers = 0;
        }
        else if (difference > after.trackedDifference + kOutlierJumpDb)
        {
            // With 2 dB tracked, a difference of 18 dB exceeds 17 and is flagged. Once the run has
            // reached the limit, the next such block becomes the new relation and every flag is
            // cleared, so the blocks held out count again.
            if (after.outliers < limit)
            {
                after.outlierFlag[pos] = 1;
                ++after.outliers;
            }
            else
            {
                after.outlierFlag.fill (0);
                after.trackedDifference = difference;
                after.outliers = 0;
            }
        }
        else
        {
            if (after.outliers >= limit)
            {
                after.outlierFlag.fill (0);
                after.trackedDifference = difference;
            }
            else
            {
                // Moves a tenth of the way: 2 dB tracked and 4 dB measured give 2.2 dB. Falling
                // differences also come here however large, since only upward jumps count as
                // outliers.
                after.trackedDifference += 0.1 * (difference - after.trackedDifference);
            }
            after.outliers = 0;
        }
    }

    // A slot is left out of both readings when the chain silenced programme
    // that BEFORE had, or when it was an outlier.
    SlotMask excluded;
    for (size_t k = 0; k < (size_t) kRingBlocks; ++k)
        excluded[k] = (after.blockPower[k] < after.absoluteGate && before.blockPower[k] > beforeGate)
                      || after.outlierFlag[k] != 0;

    before.reading = before.jointLoudness (&excluded);
    after.reading = after.jointLoudness (&excluded);
}
} // namespace ov
