// BEFORE and AFTER that no host moves in lockstep: each runs on a clock of
// its own (two processes in real time, a bridge that buffers), so the
// BEFORE's blocks reach the slot a little early or late against the AFTER's,
// and now and then an AFTER block finds nothing new from BEFORE. The level
// match must not suffer from it.

#include <gtest/gtest.h>

#include "EngineRig.h"
#include "dsp/LoudnessMeter.h"

#include <cmath>
#include <numbers>
#include <vector>

using ov::LoudnessMeter;

namespace unsteadypair
{
constexpr double kRate = 48000.0;
constexpr int kChainDelay = 480; // 10 ms
constexpr double kChainGainDb = 20.0 * 0.3010299956639812; // +6 dB: a gain of 2

struct Unsteadiness
{
    const char* name;
    int beforeBlock, afterBlock;
    double drift; // how far each side's block boundaries wander slowly, in its own blocks
    double shake; // and how far they jump about from one block to the next
};

void PrintTo (const Unsteadiness& u, std::ostream* os) { *os << u.name; }

/** When a side's block k is done, in samples of the common clock: on time
    plus a wander that comes and goes (two slow waves, so that the two
    sides' boundaries drift against each other) and a shake of its own at
    every block (a scheduler's whims), never before the previous block. */
class BlockClock
{
public:
    BlockClock (int block, const Unsteadiness& u, double period, double phase, uint64_t seed)
        : block (block), drift (u.drift), shake (u.shake), period (period), phase (phase), seed (seed) {}

    double due (int64_t k) const
    {
        const double slow = 0.7 * std::sin (2.0 * std::numbers::pi * (double) k / period + phase)
                          + 0.3 * std::sin (2.0 * std::numbers::pi * (double) k / (2.7 * period));
        const double whim = (double) (enginetest::mix ((uint64_t) k + (seed << 40)) >> 11) / 9007199254740992.0 * 2.0 - 1.0;
        return (double) ((k + 1) * block) + block * (drift * slow + shake * whim);
    }

private:
    int block;
    double drift, shake, period, phase;
    uint64_t seed;
};

const Unsteadiness unsteadiness[] {
    { "SameBlocksDriftingByMostOfABlock", 1024, 1024, 0.8, 0.0 },
    { "SameBlocksDriftingByTwoBlocks", 512, 512, 2.0, 0.0 },
    { "SameBlocksShakingBlockByBlock", 1024, 1024, 0.0, 0.6 },
    { "BeforeInLongerBlocks", 4096, 1024, 0.3, 0.1 },
    { "AfterInLongerBlocks", 512, 1024, 0.5, 1.2 },
};
} // namespace unsteadypair

class UnsteadyPair : public ::testing::TestWithParam<unsteadypair::Unsteadiness> {};

// The chain: +6 dB, 10 ms, inverted. Once the window is full, the applied gain
// stays within 0.2 dB of −6 dB and PROCESSED within 0.2 LU of the BEFORE input.
TEST_P (UnsteadyPair, KeepsTheLevelMatchWhenTheBlocksDrift)
{
    using unsteadypair::kRate, unsteadypair::kChainDelay, unsteadypair::kChainGainDb, unsteadypair::BlockClock;
    const auto& u = GetParam();
    const auto programme = enginetest::lowPassedNoise (0.4f, 3000.0, kRate, (int64_t) (45 * kRate));
    const auto chain = [&] (int64_t t, int c) { return -enginetest::dbToGain (kChainGainDb) * (t < kChainDelay ? 0.0f : programme (t - kChainDelay, c)); };

    ov::Registry registry;
    ov::AfterEngine engine;
    const ov::AfterEngine::Controls controls; // pair 1, PROCESSED, CONTINUOUS
    engine.setWindowSeconds (10);
    engine.prepare (kRate, u.afterBlock, ov::AfterEngine::CaptureRings::sizedNow);
    registry.slot (0).claim (kRate);

    enginetest::DelayThread delayThread (kRate);

    LoudnessMeter inputMeter, outputMeter;
    inputMeter.prepare (kRate);
    outputMeter.prepare (kRate);

    const BlockClock beforeClock (u.beforeBlock, u, 29.0, 0.0, 1), afterClock (u.afterBlock, u, 41.0, 1.0, 2);
    std::vector<float> beforeLeft ((size_t) u.beforeBlock), beforeRight (beforeLeft.size());
    std::vector<float> left ((size_t) u.afterBlock), right (left.size()), inLeft (left.size()), inRight (left.size());

    const auto settled = (int64_t) (15 * kRate), end = (int64_t) (40 * kRate);
    int64_t beforeBlocks = 0, afterBlocks = 0;
    double beforeDue = beforeClock.due (0), afterDue = afterClock.due (0);
    double worstGainError = 0.0;
    int lateBlocks = 0;            // AFTER blocks that found nothing new from BEFORE
    int64_t writtenAtLastBlock = -1;

    while (afterBlocks * u.afterBlock < end)
    {
        if (beforeDue <= afterDue)
        {
            for (int i = 0; i < u.beforeBlock; ++i)
            {
                beforeLeft[(size_t) i] = programme (beforeBlocks * u.beforeBlock + i, 0);
                beforeRight[(size_t) i] = programme (beforeBlocks * u.beforeBlock + i, 1);
            }
            registry.slot (0).write (beforeLeft.data(), beforeRight.data(), u.beforeBlock);
            beforeDue = std::max (beforeDue, beforeClock.due (++beforeBlocks));
            continue;
        }

        const int64_t start = afterBlocks * u.afterBlock;
        for (int i = 0; i < u.afterBlock; ++i)
        {
            left[(size_t) i] = chain (start + i, 0);
            right[(size_t) i] = chain (start + i, 1);
            inLeft[(size_t) i] = start + i < kChainDelay ? 0.0f : programme (start + i - kChainDelay, 0);
            inRight[(size_t) i] = start + i < kChainDelay ? 0.0f : programme (start + i - kChainDelay, 1);
        }
        const auto written = registry.slot (0).writePosition.load();
        float* channels[] { left.data(), right.data() };
        engine.processAfterBlock (registry, controls, channels, 2, u.afterBlock, false);
        ASSERT_EQ (engine.linkStatus(), ov::kLinked) << "AFTER block " << afterBlocks;

        if (start >= settled)
        {
            inputMeter.process (inLeft.data(), inRight.data(), u.afterBlock);
            outputMeter.process (left.data(), right.data(), u.afterBlock);
            worstGainError = std::max (worstGainError, std::abs (engine.appliedGainDb() + kChainGainDb));
            lateBlocks += written == writtenAtLastBlock ? 1 : 0;
        }
        writtenAtLastBlock = written;

        afterDue = std::max (afterDue, afterClock.due (++afterBlocks));
        delayThread.followBlock (engine, u.afterBlock);
    }

    EXPECT_GT (lateBlocks, 0) << "the clocks never let an AFTER block wait for BEFORE: nothing was tested";
    EXPECT_LE (worstGainError, 0.2) << "the applied gain strays from -6 dB";
    EXPECT_NEAR (outputMeter.integratedLufs(), inputMeter.integratedLufs(), 0.2) << "PROCESSED against the BEFORE input";
}

INSTANTIATE_TEST_SUITE_P (Engine, UnsteadyPair, ::testing::ValuesIn (unsteadypair::unsteadiness),
                          enginetest::caseName);
