#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "dsp/Levels.h"
#include "dsp/LoudnessRange.h"
#include "dsp/Signals.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using ov::LoudnessRange;

namespace
{
double rangeOf (const std::vector<float>& left, const std::vector<float>& right, double rate, int block = 512)
{
    LoudnessRange meter;
    meter.prepare (rate);
    for (size_t start = 0; start < left.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, left.size() - start);
        meter.process (left.data() + start, right.data() + start, n);
    }
    return meter.rangeLu();
}

double libebur128Range (const std::vector<float>& left, const std::vector<float>& right, double rate)
{
    ebur128_state* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_LRA);
    std::vector<float> interleaved (2 * left.size());
    for (size_t n = 0; n < left.size(); ++n)
    {
        interleaved[2 * n] = left[n];
        interleaved[2 * n + 1] = right[n];
    }
    ebur128_add_frames_float (state, interleaved.data(), left.size());
    double range = std::numeric_limits<double>::quiet_NaN();
    ebur128_loudness_range (state, &range);
    ebur128_destroy (&state);
    return range;
}

// Tech 3342 computed directly: libebur128's short-term loudness after every
// 100 ms from the first full 3 s window on, both gates, nearest-rank
// percentiles of the sorted values.
double exactRange (const std::vector<float>& left, const std::vector<float>& right, double rate)
{
    ebur128_state* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_S);
    const size_t hop = (size_t) std::lround (0.1 * rate);
    std::vector<float> interleaved (2 * hop);
    std::vector<double> values;
    for (size_t block = 0; (block + 1) * hop <= left.size(); ++block)
    {
        for (size_t i = 0; i < hop; ++i)
        {
            interleaved[2 * i] = left[block * hop + i];
            interleaved[2 * i + 1] = right[block * hop + i];
        }
        ebur128_add_frames_float (state, interleaved.data(), hop);
        double shortTerm = 0.0;
        ebur128_loudness_shortterm (state, &shortTerm);
        if (block >= 29 && shortTerm > -70.0)
            values.push_back (shortTerm);
    }
    ebur128_destroy (&state);

    double power = 0.0;
    for (double v : values)
        power += ov::powerFromLufs (v);
    const double gate = ov::lufsFromPower (power / (double) values.size()) - 20.0;
    std::erase_if (values, [gate] (double v) { return v < gate; });
    std::sort (values.begin(), values.end());
    const auto at = [&] (double fraction) { return values[(size_t) std::llround ((double) (values.size() - 1) * fraction)]; };
    return at (0.95) - at (0.10);
}
} // namespace

// EBU Tech 3342 minimum-requirement signals 1 to 4: a 1 kHz stereo sine
// stepping between levels (per-channel peak dBFS), 20 s each. The standard
// allows +-1 LU.
TEST (LoudnessRange, EbuTech3342Signals)
{
    struct Case
    {
        std::string name;
        std::vector<double> levels;
        double expectedLu;
    };
    const std::vector<Case> cases {
        { "1: -20, -30 dBFS", { -20.0, -30.0 }, 10.0 },
        { "2: -20, -15 dBFS", { -20.0, -15.0 }, 5.0 },
        { "3: -40, -20 dBFS", { -40.0, -20.0 }, 20.0 },
        { "4: -50, -35, -20, -35, -50 dBFS", { -50.0, -35.0, -20.0, -35.0, -50.0 }, 15.0 },
    };

    for (const double rate : { 44100.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name + " at " + std::to_string ((int) rate) + " Hz");
            std::vector<signals::Tone> tones;
            for (double level : c.levels)
                tones.push_back ({ level, 20.0 });
            const auto tone = signals::toneSequence (rate, 1000.0, tones);

            const double ours = rangeOf (tone, tone, rate);
            EXPECT_NEAR (ours, c.expectedLu, 1.0);
            EXPECT_NEAR (ours, libebur128Range (tone, tone, rate), 0.2);
        }
}

// Programme-like material with loud, quiet and silent passages. The exact
// computation over libebur128's short-term loudness read every 100 ms
// (sorted values, no bins) differs from ours only by the 0.1 LU bins.
// libebur128's own range takes a 3 s window every second instead, a coarser
// sample of the same distribution: within the standard's 1 LU.
TEST (LoudnessRange, AgreesWithLibebur128OnProgramme)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const std::uint32_t seed : { 11u, 2024u })
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, seed " + std::to_string (seed));
            const auto material = signals::programme (rate, 60.0, seed);
            const double ours = rangeOf (material.left, material.right, rate);
            EXPECT_GT (ours, 3.0);
            EXPECT_NEAR (ours, exactRange (material.left, material.right, rate), 0.1);
            EXPECT_NEAR (ours, libebur128Range (material.left, material.right, rate), 1.0);
        }
}

TEST (LoudnessRange, NoValueWithoutAFullWindowAboveTheGate)
{
    constexpr double rate = 48000.0;
    const auto tone = signals::sine (rate, 1000.0, 0.1, (int) (3.0 * rate) - 1);
    const std::vector<float> silence ((size_t) (10 * rate), 0.0f);
    const auto quiet = signals::sine (rate, 1000.0, signals::dbToGain (-75.0), (int) (10 * rate));

    EXPECT_EQ (rangeOf (tone, tone, rate), ov::kNoLevel);       // one sample short of 3 s
    EXPECT_EQ (rangeOf (silence, silence, rate), ov::kNoLevel); // digital silence
    EXPECT_EQ (rangeOf (quiet, quiet, rate), ov::kNoLevel);     // below the -70 LUFS gate

    // The first full window gives a value: one steady level, no range.
    auto longer = signals::sine (rate, 1000.0, 0.1, (int) (3.0 * rate));
    EXPECT_EQ (rangeOf (longer, longer, rate), 0.0);
}

// The same programme fed in blocks of any size gives the same range, and
// reset forgets everything.
TEST (LoudnessRange, BlockSizeDoesNotMatterAndResetForgets)
{
    constexpr double rate = 48000.0;
    const auto material = signals::programme (rate, 20.0, 7u);
    const double reference = rangeOf (material.left, material.right, rate, 4800);
    for (int block : { 1, 64, 333, 4799, 65536 })
        EXPECT_EQ (rangeOf (material.left, material.right, rate, block), reference) << block;

    LoudnessRange meter;
    meter.prepare (rate);
    meter.process (material.left.data(), material.right.data(), (int) material.size());
    EXPECT_GT (meter.windowCount(), 0u);
    meter.reset();
    EXPECT_EQ (meter.windowCount(), 0u);
    EXPECT_EQ (meter.rangeLu(), ov::kNoLevel);
}

// A broken stretch (NaN, infinities) is metered as silence and no
// reading becomes non-finite; processing allocates nothing.
TEST (LoudnessRange, NonFiniteSamplesAndNoAllocation)
{
    constexpr double rate = 48000.0;
    auto material = signals::programme (rate, 12.0, 99u);
    auto zeroed = material;
    for (size_t n = 5 * 48000; n < 6 * 48000; ++n)
    {
        const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() };
        material.left[n] = material.right[n] = bad[n % 3];
        zeroed.left[n] = zeroed.right[n] = 0.0f;
    }

    LoudnessRange meter;
    meter.prepare (rate);
    {
        testing_support::AllocationScope scope;
        meter.process (material.left.data(), material.right.data(), (int) material.size());
        EXPECT_EQ (scope.allocations(), 0);
    }
    const double range = meter.rangeLu();
    EXPECT_EQ (range, rangeOf (zeroed.left, zeroed.right, rate));
}
