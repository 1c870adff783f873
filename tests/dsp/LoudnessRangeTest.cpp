#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "dsp/ChannelLayout.h"
#include "dsp/LayoutSignals.h"
#include "dsp/Levels.h"
#include "dsp/Libebur128.h"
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
double rangeOf (const signals::Bus& bus, double rate, int block = 512)
{
    LoudnessRange meter;
    meter.prepare (rate, bus.layout);
    for (size_t start = 0; start < bus.size(); start += (size_t) block)
        meter.process (bus.from (start).data(), (int) std::min ((size_t) block, bus.size() - start));
    return meter.rangeLu();
}

// Stereo through the two-channel entry.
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

double libebur128Range (const signals::Bus& bus, double rate)
{
    ebur128_state* state = reference::meterFor (bus.layout, rate, EBUR128_MODE_LRA);
    reference::addFrames (state, bus, 0, bus.size());
    double range = std::numeric_limits<double>::quiet_NaN();
    ebur128_loudness_range (state, &range);
    ebur128_destroy (&state);
    return range;
}

// Tech 3342 computed directly: libebur128's short-term loudness after every
// 100 ms from the first full 3 s window on, both gates, nearest-rank
// percentiles of the sorted values.
double exactRange (const signals::Bus& bus, double rate)
{
    ebur128_state* state = reference::meterFor (bus.layout, rate, EBUR128_MODE_S);
    const size_t hop = (size_t) std::lround (0.1 * rate);
    std::vector<double> values;
    for (size_t block = 0; (block + 1) * hop <= bus.size(); ++block)
    {
        reference::addFrames (state, bus, block * hop, hop);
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
// stepping between levels (per-channel peak dBFS), 20 s each, on every
// layout in its left and right channels with silence in the others (mono:
// the tone alone). The standard allows +-1 LU.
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
            std::vector<signals::Tone> tones;
            for (double level : c.levels)
                tones.push_back ({ level, 20.0 });
            const auto tone = signals::toneSequence (rate, 1000.0, tones);

            // The silent channels add nothing, so libebur128 reads every layout as it reads stereo.
            const double reference = libebur128Range (signals::onFrontPair (ov::ChannelLayout::stereo(), tone, tone), rate);
            for (const auto& layout : ov::ChannelLayout::all())
            {
                SCOPED_TRACE (c.name + " at " + std::to_string ((int) rate) + " Hz on " + std::string (layout.name));
                const double ours = rangeOf (signals::onFrontPair (layout, tone, tone), rate);
                EXPECT_NEAR (ours, c.expectedLu, 1.0);
                EXPECT_NEAR (ours, reference, 0.2);
            }
        }
}

// Programme-like material with loud, quiet and silent passages. The exact
// computation over libebur128's short-term loudness read every 100 ms
// (sorted values, no bins) differs from ours only by the 0.1 LU bins.
// libebur128's own range takes a 3 s window every second instead, a coarser
// sample of the same distribution: within the standard's 1 LU. The
// surround and immersive buses carry different programme in every channel,
// each channel weighted as BS.1770 says (libebur128 told its kind).
TEST (LoudnessRange, AgreesWithLibebur128OnProgramme)
{
    struct Case
    {
        ov::LayoutId layout;
        double rate;
        std::uint32_t seed;
        double seconds;
        double exactLu; // how close to the exact computation
    };
    using ov::LayoutId;
    for (const auto& c : { Case { LayoutId::stereo, 44100.0, 11u, 60.0, 0.1 }, Case { LayoutId::stereo, 44100.0, 2024u, 60.0, 0.1 },
                           Case { LayoutId::stereo, 48000.0, 11u, 60.0, 0.1 }, Case { LayoutId::stereo, 48000.0, 2024u, 60.0, 0.1 },
                           Case { LayoutId::surround51, 48000.0, 5u, 60.0, 0.2 }, Case { LayoutId::surround71, 44100.0, 6u, 60.0, 0.2 },
                           Case { LayoutId::surround714, 48000.0, 7u, 60.0, 0.2 } })
    {
        const auto& layout = ov::ChannelLayout::of (c.layout);
        SCOPED_TRACE (std::string (layout.name) + " at " + std::to_string ((int) c.rate) + " Hz, seed " + std::to_string (c.seed));
        const auto material = layout.isMultichannel() ? signals::programme (layout, c.rate, c.seconds, c.seed) : [&] {
            const auto stereo = signals::programme (c.rate, c.seconds, c.seed);
            return signals::onFrontPair (layout, stereo.left, stereo.right);
        }();
        const double ours = rangeOf (material, c.rate);
        EXPECT_GT (ours, 3.0);
        EXPECT_NEAR (ours, exactRange (material, c.rate), c.exactLu);
        EXPECT_NEAR (ours, libebur128Range (material, c.rate), 1.0);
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
