#include <gtest/gtest.h>

#include "dsp/LoudnessMeter.h"
#include "dsp/Signals.h"
#include "dsp/WindowedLoudness.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using ov::LoudnessMeter;
using ov::WindowedLoudness;

// The file's own namespace, tests included: the test programs compile
// several files to a unit.
namespace windowedtest
{
constexpr double kRate = 48000.0;
constexpr int kHop = 4800;

// Steady stereo noise under a 4 kHz low-pass, at a level that measures
// about the given loudness.
signals::Stereo steadyNoise (double seconds, double lufs, std::uint32_t seed)
{
    const size_t samples = (size_t) std::lround (seconds * kRate);
    signals::Stereo out { std::vector<float> (samples), std::vector<float> (samples) };
    signals::Noise noise (seed);
    double state[2] {};
    const double smoothing = 1.0 - std::exp (-2.0 * signals::kPi * 4000.0 / kRate);
    const double gain = signals::dbToGain (lufs + 8.3);
    for (size_t n = 0; n < samples; ++n)
        for (int c = 0; c < 2; ++c)
        {
            state[c] += smoothing * (noise.next() - state[c]);
            (c == 0 ? out.left : out.right)[n] = (float) (gain * state[c]);
        }
    return out;
}

struct BlockReadings
{
    double before, after;           // joint, after updatePair
    double plainBefore, plainAfter; // each instance's own window, before updatePair
};

// The BEFORE and AFTER instances as the engine drives them: fed the same
// sample pair, paired whenever BEFORE completes a block.
struct Pair
{
    WindowedLoudness before, after;
    std::vector<BlockReadings> blocks;

    explicit Pair (int windowSeconds = 10)
    {
        before.prepare (kRate);
        after.prepare (kRate);
        setWindow (windowSeconds);
    }

    void setWindow (int seconds)
    {
        before.setWindowSeconds (seconds);
        after.setWindowSeconds (seconds);
    }

    // afterGain (sample index) scales the AFTER copy of the signal.
    void feed (const signals::Stereo& x, const std::function<double (size_t)>& afterGain = nullptr,
               const std::function<void (Pair&)>& onBlock = nullptr)
    {
        for (size_t n = 0; n < x.size(); ++n)
        {
            const double g = afterGain ? afterGain (n) : 1.0;
            const bool completed = before.process (x.left[n], x.right[n]);
            after.process ((float) (g * x.left[n]), (float) (g * x.right[n]));
            if (completed)
            {
                const double plainBefore = before.windowLufs(), plainAfter = after.windowLufs();
                WindowedLoudness::updatePair (before, after);
                blocks.push_back ({ before.windowLufs(), after.windowLufs(), plainBefore, plainAfter });
                if (onBlock)
                    onBlock (*this);
            }
        }
    }
};
TEST (WindowedLoudness, BlocksAndGatingCount)
{
    WindowedLoudness at44;
    at44.prepare (44100.0);
    EXPECT_EQ (at44.hopSamples(), 4410);

    Pair pair;
    EXPECT_EQ (pair.before.hopSamples(), kHop);
    EXPECT_EQ (pair.before.windowSeconds(), 10);

    const auto tone = signals::toneSequence (kRate, 1000.0, { { -23.0, 2.0 } });
    pair.feed ({ tone, tone });

    // Fewer than four blocks: no 400 ms gating block, no reading.
    for (size_t b = 0; b < 3; ++b)
    {
        EXPECT_EQ (pair.blocks[b].before, -100.0) << b;
        EXPECT_EQ (pair.blocks[b].after, -100.0) << b;
    }
    EXPECT_NEAR (pair.blocks[3].before, -23.0, 0.1);

    // Two seconds into the 10 s window: min(100, 20) - 3 gating blocks.
    EXPECT_EQ (pair.before.gatingCount(), 17);
    EXPECT_NEAR (pair.before.windowLufs(), -23.0, 0.05);
    EXPECT_NEAR (pair.after.windowLufs(), -23.0, 0.05);

    pair.before.reset();
    EXPECT_EQ (pair.before.windowLufs(), -100.0);
    EXPECT_EQ (pair.before.gatingCount(), -3);
    EXPECT_TRUE (std::isnan (pair.before.trackedDifferenceDb()));
}

TEST (WindowedLoudness, ToneReadsItsLoudnessInEveryWindow)
{
    for (int seconds : { 3, 10, 30 })
    {
        SCOPED_TRACE (seconds);
        Pair pair (seconds);
        const auto tone = signals::toneSequence (kRate, 1000.0, { { -23.0, 32.0 } });
        pair.feed ({ tone, tone });
        EXPECT_EQ (pair.before.gatingCount(), 10 * seconds - 3);
        EXPECT_NEAR (pair.before.windowLufs(), -23.0, 0.05);
        // Nothing to exclude: the joint reading is the plain one.
        EXPECT_EQ (pair.blocks.back().before, pair.blocks.back().plainBefore);
        EXPECT_EQ (pair.blocks.back().after, pair.blocks.back().plainAfter);
    }
}

// A gate in the chain mutes AFTER for a second while BEFORE plays on: the
// gating blocks that touch the muted blocks leave both readings, so the
// BEFORE-minus-AFTER difference stays where the chain's gain puts it. Each
// instance's plain window would have moved.
TEST (WindowedLoudness, MutedAfterDoesNotMoveTheDifference)
{
    Pair pair;
    const auto programme = steadyNoise (30.0, -20.0, 11u);
    const size_t muteStart = 150 * kHop, muteEnd = 160 * kHop;
    pair.feed (programme, [&] (size_t n) { return n >= muteStart && n < muteEnd ? 0.0 : signals::dbToGain (-6.0); });

    double worstJoint = 0.0, worstPlain = 0.0;
    for (size_t b = 100; b < pair.blocks.size(); ++b)
    {
        const auto& r = pair.blocks[b];
        worstJoint = std::max (worstJoint, std::abs (r.before - r.after - 6.0));
        worstPlain = std::max (worstPlain, std::abs (r.plainBefore - r.plainAfter - 6.0));
    }
    EXPECT_LT (worstJoint, 0.02);
    EXPECT_GT (worstPlain, 0.1);
    EXPECT_NEAR (pair.after.trackedDifferenceDb(), 6.0, 0.1);
}

// A lasting drop of AFTER by more than 15 dB against the tracked difference:
// each block is an outlier (left out of both readings) until the limit,
// then the next qualifying block is taken as the new relation and every
// flag is cleared. The limit is 100 blocks for the 3 and 10 s windows, 300
// for 30 s.
TEST (WindowedLoudness, LastingDropIsAcceptedAfterTheLimit)
{
    struct Case
    {
        int windowSeconds, limit;
    };
    for (const auto& c : { Case { 10, 100 }, Case { 3, 100 }, Case { 30, 300 } })
    {
        SCOPED_TRACE (c.windowSeconds);
        Pair pair (c.windowSeconds);
        const size_t dropBlock = 320;
        const auto programme = steadyNoise ((double) (dropBlock + c.limit + 40) / 10.0, -20.0, 12u);

        struct State
        {
            int run;
            double tracked;
        };
        std::vector<State> states;
        pair.feed (
            programme, [&] (size_t n) { return signals::dbToGain (n < dropBlock * kHop ? -3.0 : -23.0); },
            [&] (Pair& p) { states.push_back ({ p.after.outlierRun(), p.after.trackedDifferenceDb() }); });

        EXPECT_NEAR (states[dropBlock - 1].tracked, 3.0, 0.05);
        for (int k = 0; k < c.limit; ++k)
        {
            const auto& s = states[dropBlock + (size_t) k];
            ASSERT_EQ (s.run, k + 1) << "block " << k << " after the drop";
            ASSERT_NEAR (s.tracked, 3.0, 0.05) << "block " << k << " after the drop";
        }

        const size_t accepted = dropBlock + (size_t) c.limit;
        EXPECT_EQ (states[accepted].run, 0);
        EXPECT_NEAR (states[accepted].tracked, 23.0, 0.1);
        const auto& r = pair.blocks[accepted];
        EXPECT_NEAR (r.before - r.after, 23.0, 0.1);
        EXPECT_EQ (r.before, r.plainBefore); // no flag left
    }
}

TEST (WindowedLoudness, WindowSwitchNarrowsAtOnce)
{
    Pair pair (30);
    const auto tone = signals::toneSequence (kRate, 1000.0, { { -30.0, 55.0 }, { -18.0, 5.0 } });
    pair.feed ({ tone, tone });
    EXPECT_LT (pair.before.windowLufs(), -22.0);

    pair.setWindow (3);
    const auto more = signals::toneSequence (kRate, 1000.0, { { -18.0, 0.1 } });
    pair.feed ({ more, more });
    EXPECT_EQ (pair.before.gatingCount(), 27);
    EXPECT_NEAR (pair.before.windowLufs(), -18.0, 0.05);
    EXPECT_NEAR (pair.after.windowLufs(), -18.0, 0.05);
}

// A NaN or infinite burst on the AFTER input is silence inside the meter;
// once it has left the window, both readings are those of a clean pair.
TEST (WindowedLoudness, RecoversFromNonFiniteBursts)
{
    for (double value : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE (value);
        const auto programme = signals::programme (kRate, 12.0, 21u);
        const size_t burstStart = 4 * 48000 + 777, burstEnd = burstStart + 3000;
        const size_t settled = burstEnd + 3 * 48000 + 3 * kHop;

        Pair broken (3), clean (3);
        signals::Stereo damaged = programme;
        for (size_t n = burstStart; n < burstEnd; ++n)
            damaged.left[n] = damaged.right[n] = (float) value;

        broken.feed (damaged);
        clean.feed (programme);
        ASSERT_EQ (broken.blocks.size(), clean.blocks.size());
        for (size_t b = 0; b < broken.blocks.size(); ++b)
        {
            ASSERT_FALSE (std::isnan (broken.blocks[b].before) || std::isnan (broken.blocks[b].after)) << b;
            if ((b + 1) * kHop >= settled)
            {
                ASSERT_NEAR (broken.blocks[b].before, clean.blocks[b].before, 1e-9) << b;
                ASSERT_NEAR (broken.blocks[b].after, clean.blocks[b].after, 1e-9) << b;
            }
        }
        EXPECT_GT (broken.blocks.back().before, -40.0);
    }
}

// The engine feeds the pair the K-weighted blocks its continuous meters have
// measured already instead of filtering the same samples twice. With a
// chain that mutes AFTER for a while (exclusions), then drops it lastingly
// by 20 dB (outliers, then a new relation), and a NaN in AFTER (an
// overflowed block), the joint readings, the tracked difference and the
// outlier run are those of the pair filtering by itself, bit for bit.
TEST (WindowedLoudness, FedWithBlocksOfLoudnessMetersMatchesFilteringItself)
{
    const auto before = signals::programme (kRate, 40.0, 77u);
    signals::Stereo after = before;
    for (size_t n = 0; n < before.size(); ++n)
    {
        const double seconds = (double) n / kRate;
        const double gain = seconds > 5.0 && seconds < 6.5 ? 0.0 : seconds > 15.0 ? 0.05 : 0.5;
        after.left[n] = (float) (gain * before.left[n]);
        after.right[n] = (float) (gain * before.right[n]);
    }
    after.left[300000] = std::numeric_limits<float>::quiet_NaN();

    Pair filtering (3), fed (3);
    LoudnessMeter beforeMeter, afterMeter;
    beforeMeter.prepare (kRate);
    afterMeter.prepare (kRate);

    const auto same = [] (double a, double b) { return a == b || (std::isnan (a) && std::isnan (b)); };
    int blocks = 0, longestOutlierRun = 0;
    for (size_t n = 0; n < before.size(); ++n)
    {
        const bool completed = filtering.before.process (before.left[n], before.right[n]);
        filtering.after.process (after.left[n], after.right[n]);
        if (completed)
            WindowedLoudness::updatePair (filtering.before, filtering.after);

        beforeMeter.process (before.left[n], before.right[n]);
        afterMeter.process (after.left[n], after.right[n]);
        ASSERT_EQ (beforeMeter.samplesToBlockEnd() == beforeMeter.hopSamples(), completed) << n;
        if (! completed)
            continue;

        fed.before.addBlock (beforeMeter.newestBlockPower());
        fed.after.addBlock (afterMeter.newestBlockPower());
        WindowedLoudness::updatePair (fed.before, fed.after);
        ++blocks;

        ASSERT_EQ (fed.before.windowLufs(), filtering.before.windowLufs()) << "block " << blocks;
        ASSERT_EQ (fed.after.windowLufs(), filtering.after.windowLufs()) << "block " << blocks;
        ASSERT_TRUE (same (fed.after.trackedDifferenceDb(), filtering.after.trackedDifferenceDb())) << "block " << blocks;
        ASSERT_EQ (fed.after.outlierRun(), filtering.after.outlierRun()) << "block " << blocks;
        ASSERT_EQ (fed.after.newestBlockAboveGate(), filtering.after.newestBlockAboveGate()) << "block " << blocks;
        longestOutlierRun = std::max (longestOutlierRun, filtering.after.outlierRun());
    }

    EXPECT_EQ (blocks, 400);
    EXPECT_GE (longestOutlierRun, 100); // the drop was flagged until the limit
    EXPECT_NEAR (fed.before.windowLufs() - fed.after.windowLufs(), 26.02, 0.1);
}
} // namespace windowedtest
