/*
 * Checks how single delay estimates become a published delay, polarity, lock and wrong-order flag,
 * and how delay and polarity are packed into one int. Hand-made estimates go run by run into one
 * tracker, and after each run its state is reduced to a small comparable record and matched
 * against a table. Because the tracker's answer depends on the runs before it, the order of runs
 * in a row is the test itself. A last test replaces the hand-made estimates with real ones,
 * computed from generated audio and its delayed copy.
 */
#include <gtest/gtest.h>

#include "dsp/DelaySignals.h"
#include "engine/DelayCode.h"
#include "dsp/DelayEstimator.h"
#include "engine/DelayTracker.h"

#include <algorithm>
#include <array>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// A negative argument makes a run that found no lag: lag (-1) gets score 0, while lag (64) gets
// 0.99.
ov::DelayEstimate lag (int samples, bool inverted = false)
{
    ov::DelayEstimate e;
    e.lag = samples;
    e.score = samples >= 0 ? 0.99 : 0.0;
    e.inverted = inverted;
    return e;
}

// Lag and score keep their defaults, since the tracker is expected to skip a silent run
// altogether.
ov::DelayEstimate silent()
{
    ov::DelayEstimate e;
    e.silent = true;
    return e;
}

ov::DelayEstimate orderWrong()
{
    ov::DelayEstimate e;
    e.orderWrong = true;
    return e;
}

// What the delay thread publishes after one run.
struct Published
{
    int code; // delayCode, −1 while nothing is published
    bool locked;
    // Defaulted so that rows not concerned with the order can give just two values, as in { 128,
    // false }.
    bool orderWrong = false;

    bool operator== (const Published&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Published; without it a failed comparison would print raw bytes.
void PrintTo (const Published& p, std::ostream* os)
{
    *os << "{code " << p.code << (p.locked ? ", locked" : "") << (p.orderWrong ? ", orderWrong" : "") << "}";
}

Published published (const ov::DelayTracker& t)
{
    // The −1 has to be chosen here: encodeDelayCode clamps negative delays to 0, so encoding an
    // absent delay would look like a real delay of 0 samples.
    return { t.hasDelay() ? ov::encodeDelayCode (t.getDelay(), t.isInverted()) : -1, t.isLocked(), t.isOrderWrong() };
}

struct Sequence
{
    const char* name;
    std::vector<ov::DelayEstimate> runs;
    std::vector<Published> expected; // after each run
};

void PrintTo (const Sequence& c, std::ostream* os) { *os << c.name; }

class DelayTrackerSequence : public ::testing::TestWithParam<Sequence>
{
};
} // namespace

TEST_P (DelayTrackerSequence, PublishesAfterEachRun)
{
    const auto& s = GetParam();
    // The loop below indexes both lists with one counter, so a row of unequal lengths must stop
    // here before it reads past the end of the shorter one.
    ASSERT_EQ (s.runs.size(), s.expected.size());

    // One tracker lives through the whole row, so each expected value depends on all runs up to
    // it.
    ov::DelayTracker t;
    for (size_t i = 0; i < s.runs.size(); ++i)
    {
        t.update (s.runs[i]);
        EXPECT_EQ (published (t), s.expected[i]) << "after run " << i + 1;
    }
}

// Codes are twice the delay, plus 1 when inverted: 64 samples give 128 or 129, and 128 inverted
// samples give 257. The lock needs the last three non-silent runs to agree within one sample. In
// the move row the first lag of 128 therefore drops the lock while code 128 stays published, and
// the third one publishes 256 and locks at once. A run without a lag, or with the wrong order,
// takes up one of those three places, so the lock returns only on the third good run after it.
INSTANTIATE_TEST_SUITE_P (
    Runs, DelayTrackerSequence,
    ::testing::Values (
        Sequence { "SteadyChainPublishesOnSecondRunLocksOnThird",
                   { lag (64), lag (64), lag (64) },
                   { { -1, false }, { 128, false }, { 128, true } } },
        Sequence { "InvertedChainCarriesTheFlagFromTheFirstPublication",
                   { lag (64, true), lag (64, true), lag (64, true) },
                   { { -1, false }, { 129, false }, { 129, true } } },
        Sequence { "TwoRunsWithinOneSamplePublishTheNewer",
                   { lag (64), lag (65) },
                   { { -1, false }, { 130, false } } },
        Sequence { "OneSampleWobbleKeepsTheSettledDelay",
                   { lag (64), lag (64), lag (64), lag (65), lag (65), lag (65) },
                   { { -1, false }, { 128, false }, { 128, true }, { 128, true }, { 128, true }, { 128, true } } },
        Sequence { "MoveNeedsThreeConsistentRuns",
                   { lag (64), lag (64), lag (64), lag (128), lag (128), lag (128) },
                   { { -1, false }, { 128, false }, { 128, true }, { 128, false }, { 128, false }, { 256, true } } },
        Sequence { "MovedDelayTakesTheNewPolarityAtOnce",
                   { lag (64), lag (64), lag (128, true), lag (128, true), lag (128, true) },
                   { { -1, false }, { 128, false }, { 128, false }, { 128, false }, { 257, true } } },
        Sequence { "PolarityFlipAtASettledDelayNeedsTwoRuns",
                   { lag (64), lag (64), lag (64, true), lag (64, true), lag (64), lag (64, true), lag (64, true) },
                   { { -1, false }, { 128, false }, { 128, true }, { 129, true }, { 129, true }, { 129, true }, { 129, true } } },
        Sequence { "InterruptedFlipStartsOver",
                   { lag (64), lag (64), lag (64, true), lag (64), lag (65, true), lag (-1), lag (64, true) },
                   { { -1, false }, { 128, false }, { 128, true }, { 128, true }, { 128, true }, { 128, false }, { 128, false } } },
        Sequence { "NoLagBlocksTheLockForThreeRunsAndKeepsTheDelay",
                   { lag (64), lag (64), lag (64), lag (-1), lag (64), lag (64), lag (64) },
                   { { -1, false }, { 128, false }, { 128, true }, { 128, false }, { 128, false }, { 128, false }, { 128, true } } },
        Sequence { "SilentRunsChangeNothing",
                   { lag (64), silent(), lag (64), silent(), silent(), lag (64) },
                   { { -1, false }, { -1, false }, { 128, false }, { 128, false }, { 128, false }, { 128, true } } },
        Sequence { "OrderWrongAfterTwoRunsClearsOnTheNextRealRun",
                   { orderWrong(), orderWrong(), silent(), orderWrong(), lag (-1), orderWrong() },
                   { { -1, false, false }, { -1, false, true }, { -1, false, true }, { -1, false, true }, { -1, false, false }, { -1, false, false } } },
        Sequence { "OrderWrongRunsRecordNoLag",
                   { lag (64), lag (64), lag (64), orderWrong(), orderWrong(), lag (64) },
                   { { -1, false }, { 128, false }, { 128, true }, { 128, false }, { 128, false, true }, { 128, false } } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (DelayTracker, ResetForgetsEverything)
{
    ov::DelayTracker t;
    // Three inverted runs publish a delay, then two wrong-order runs raise the flag without
    // removing it, so reset has both to clear.
    for (const auto& e : { lag (64, true), lag (64, true), lag (64, true), orderWrong(), orderWrong() })
        t.update (e);
    ASSERT_TRUE (t.hasDelay() && t.isOrderWrong());

    t.reset();
    EXPECT_FALSE (t.hasDelay());
    EXPECT_EQ (t.getDelay(), -1);
    EXPECT_FALSE (t.isInverted() || t.isLocked() || t.isOrderWrong());
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ (t.getRecentLags(), (std::array<int, 3> { -1, -1, -1 }));

    // A new pair needs two agreeing runs again.
    t.update (lag (32));
    EXPECT_FALSE (t.hasDelay());
    t.update (lag (32));
    EXPECT_EQ (ov::encodeDelayCode (t.getDelay(), t.isInverted()), 64);
}

TEST (DelayCode, EncodesDelayAndPolarityInOneInt)
{
    // Being static_asserts, these also require the encoder to stay constexpr. A delay of −3 is
    // clamped to 0 but keeps its polarity, hence code 1.
    static_assert (ov::encodeDelayCode (64, false) == 128);
    static_assert (ov::encodeDelayCode (64, true) == 129);
    static_assert (ov::encodeDelayCode (-3, true) == 1);
    static_assert (ov::encodeDelayCode (0, false) == 0);

    struct Case
    {
        int code, maxDelay, delay;
        bool inverted;
    };
    // The delay is half the code, limited to 0..maxDelay, and the polarity is the lowest bit. Code
    // 200001 means 100000 samples, cut to 48000, and is still inverted. Code −7 gives delay 0, and
    // a negative maxDelay also gives 0.
    for (const auto c : { Case { 129, 48000, 64, true }, Case { 960, 48000, 480, false },
                          Case { 200001, 48000, 48000, true }, Case { -7, 48000, 0, true }, Case { 5, -1, 0, true } })
    {
        EXPECT_EQ (ov::delayFromCode (c.code, c.maxDelay), c.delay) << c.code;
        EXPECT_EQ (ov::invertedFromCode (c.code), c.inverted) << c.code;
    }

    // Delays too long to double saturate instead of overflowing into the polarity bit.
    EXPECT_EQ (ov::delayFromCode (ov::encodeDelayCode (std::numeric_limits<int>::max(), false), std::numeric_limits<int>::max()),
               ov::kMaxCodedDelay);
    EXPECT_FALSE (ov::invertedFromCode (ov::encodeDelayCode (std::numeric_limits<int>::max(), false)));
}

// The estimator and the tracker together, in audio time: the thread runs every
// 2 s on the newest (at most 3 s of) capture of a chain that adds 64 samples.
TEST (DelayTracker, ChainOf64SamplesInAudioTime)
{
    constexpr double rate = 48000.0;
    constexpr int chainDelay = 64;
    for (const bool invert : { false, true })
    {
        // Both objects are new for each polarity; a tracker kept from the first pass would already
        // have a delay published on the first run.
        ov::DelayEstimator estimator;
        estimator.prepare (rate);
        ov::DelayTracker tracker;

        const int total = (int) (6.0 * rate);
        const auto input = delaytest::makeMaterial (delaytest::Material::envelopedNoise, total, rate, 31);
        std::vector<float> output ((size_t) total, 0.0f);
        // The first 64 output samples stay zero because no input precedes them.
        for (int t = chainDelay; t < total; ++t)
            output[(size_t) t] = (invert ? -0.8f : 0.8f) * input[(size_t) (t - chainDelay)];

        std::vector<Published> seen;
        for (const double at : { 2.0, 4.0, 6.0 })
        {
            const int end = (int) (at * rate);
            // Early runs have less audio than the estimator can take, so the window is cut to what
            // exists by then. Both pointers start at end - n, which leaves the 64 samples between
            // the signals unchanged.
            const int n = std::min (end, estimator.getMaxSamples());
            const auto r = estimator.estimateDelay (input.data() + end - n, output.data() + end - n, n, estimator.getRateSamples());
            // Checked before the tracker sees it, so a wrong lag is not mistaken for a tracking
            // error.
            EXPECT_EQ (r.lag, chainDelay);
            tracker.update (r);
            seen.push_back (published (tracker));
        }

        const int code = invert ? 129 : 128;
        EXPECT_EQ (seen, (std::vector<Published> { { -1, false }, { code, false }, { code, true } }));
    }
}
