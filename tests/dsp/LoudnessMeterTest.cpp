// The loudness meter's readings: the K-weighting at every rate, the block
// length, the EBU Tech 3341 signals, the first blocks and silence, the
// gating histogram, and libebur128 on programme. Other layouts than
// stereo: LoudnessLayoutTest.cpp. Blocks, side-by-side
// meters, each filter code and non-finite input: LoudnessMeterBlocksTest.cpp.

#include <gtest/gtest.h>

#include "dsp/ChannelLayout.h"
#include "dsp/LayoutSignals.h"
#include "dsp/Levels.h"
#include "dsp/Libebur128.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/Signals.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using ov::LoudnessMeter;
using ov::KWeighting;
using ov::BiquadCoefficients;

namespace
{
struct Readings
{
    double momentary, shortTerm, integrated;
};

// Feeds both channels from a block boundary on and returns the readings
// after every completed 100 ms block.
std::vector<Readings> meterBlocks (LoudnessMeter& meter, const std::vector<float>& left, const std::vector<float>& right)
{
    std::vector<Readings> blocks;
    const size_t hop = (size_t) meter.hopSamples();
    for (size_t n = 0; n < left.size(); ++n)
    {
        meter.process (left[n], right[n]);
        if ((n + 1) % hop == 0)
            blocks.push_back ({ meter.momentaryLufs(), meter.shortTermLufs(), meter.integratedLufs() });
    }
    return blocks;
}

std::vector<Readings> meterBlocks (LoudnessMeter& meter, const std::vector<float>& both)
{
    return meterBlocks (meter, both, both);
}

// The same through the channel entry, 100 ms at a time.
std::vector<Readings> meterBlocks (LoudnessMeter& meter, const signals::Bus& bus)
{
    std::vector<Readings> blocks;
    const size_t hop = (size_t) meter.hopSamples();
    for (size_t start = 0; start + hop <= bus.size(); start += hop)
    {
        meter.process (bus.from (start).data(), (int) hop);
        blocks.push_back ({ meter.momentaryLufs(), meter.shortTermLufs(), meter.integratedLufs() });
    }
    return blocks;
}

// Magnitude of a biquad at a frequency, from its coefficients.
double magnitudeDb (const BiquadCoefficients& c, double frequency, double rate)
{
    const double w = 2.0 * signals::kPi * frequency / rate;
    const auto response = [w] (double k0, double k1, double k2)
    {
        const double re = k0 + k1 * std::cos (w) + k2 * std::cos (2.0 * w);
        const double im = -k1 * std::sin (w) - k2 * std::sin (2.0 * w);
        return std::hypot (re, im);
    };
    return 20.0 * std::log10 (response (c.b0, c.b1, c.b2) / response (1.0, c.a1, c.a2));
}
} // namespace

TEST (KWeighting, MatchesTheReferenceFilterAt48k)
{
    KWeighting k;
    k.prepare (48000.0);
    const auto& shelf = k.shelfCoefficients();
    const auto& highPass = k.highPassCoefficients();

    EXPECT_NEAR (shelf.b0, 1.53512486, 1e-8);
    EXPECT_NEAR (shelf.b1, -2.69169619, 1e-8);
    EXPECT_NEAR (shelf.b2, 1.19839281, 1e-8);
    EXPECT_NEAR (shelf.a1, -1.69065929, 1e-8);
    EXPECT_NEAR (shelf.a2, 0.73248077, 1e-8);

    EXPECT_EQ (highPass.b0, 1.0);
    EXPECT_EQ (highPass.b1, -2.0);
    EXPECT_EQ (highPass.b2, 1.0);
    EXPECT_NEAR (highPass.a1, -1.99004745, 1e-8);
    EXPECT_NEAR (highPass.a2, 0.99007225, 1e-8);
}

TEST (KWeighting, IsDesignedForEachRate)
{
    // The same analogue response at every rate: about +0.7 dB at 1 kHz, +4 dB
    // high up, a high-pass corner near 38 Hz.
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        KWeighting k;
        k.prepare (rate);
        const auto total = [&] (double f)
        { return magnitudeDb (k.shelfCoefficients(), f, rate) + magnitudeDb (k.highPassCoefficients(), f, rate); };

        EXPECT_NEAR (total (997.0), 0.69, 0.03);
        EXPECT_NEAR (total (10000.0), 4.0, 0.1);
        EXPECT_LT (total (20.0), -5.0);
    }
}

TEST (LoudnessMeter, BlockLengthFollowsTheRate)
{
    struct Case
    {
        double rate;
        int hop;
    };
    for (const auto& c : { Case { 44100.0, 4410 }, Case { 48000.0, 4800 }, Case { 96000.0, 9600 },
                           Case { 22050.0, 2205 }, Case { 8.0, 1 }, Case { 5.0, 1 } })
    {
        LoudnessMeter meter;
        meter.prepare (c.rate);
        EXPECT_EQ (meter.hopSamples(), c.hop) << c.rate;
    }

    LoudnessMeter unprepared;
    EXPECT_EQ (unprepared.hopSamples(), 4800);
}

// EBU Tech 3341 minimum-requirement signals that a stereo meter can take:
// 1 kHz stereo tones (levels are per-channel peak levels), on every layout
// in its left and right channels with silence in the others (mono: the
// tone alone, metered as both channels). Case 6 (5.0 channels):
// LoudnessLayoutTest.cpp; 7 and 8 (programme files) do not apply here.
TEST (LoudnessMeter, EbuTech3341Signals)
{
    constexpr double kNotChecked = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        std::string name;
        std::vector<signals::Tone> tones;
        double momentary, shortTerm, integrated;
    };
    const std::vector<Case> cases {
        { "1: -23 dBFS, 20 s", { { -23.0, 20.0 } }, -23.0, -23.0, -23.0 },
        { "2: -33 dBFS, 20 s", { { -33.0, 20.0 } }, -33.0, -33.0, -33.0 },
        { "3: -36/-23/-36 dBFS", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, kNotChecked, kNotChecked, -23.0 },
        { "4: -72/-36/-23/-36/-72 dBFS",
          { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } },
          kNotChecked, kNotChecked, -23.0 },
        { "5: -26/-20/-26 dBFS", { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, kNotChecked, kNotChecked, -23.0 },
        { "9: 1.34 s at -20, 1.66 s at -30, five times",
          { { -20.0, 1.34 }, { -30.0, 1.66 }, { -20.0, 1.34 }, { -30.0, 1.66 }, { -20.0, 1.34 }, { -30.0, 1.66 },
            { -20.0, 1.34 }, { -30.0, 1.66 }, { -20.0, 1.34 }, { -30.0, 1.66 } },
          kNotChecked, -23.0, kNotChecked },
        { "12: 0.18 s at -20, 0.22 s at -30, 25 times",
          [] {
              std::vector<signals::Tone> t;
              for (int i = 0; i < 25; ++i)
              {
                  t.push_back ({ -20.0, 0.18 });
                  t.push_back ({ -30.0, 0.22 });
              }
              return t;
          }(),
          -23.0, kNotChecked, kNotChecked },
    };

    for (const auto& c : cases)
    {
        const auto tone = signals::toneSequence (48000.0, 1000.0, c.tones);
        for (const auto& layout : ov::ChannelLayout::all())
        {
            SCOPED_TRACE (c.name + " on " + std::string (layout.name));
            LoudnessMeter meter;
            meter.prepare (48000.0, layout);
            const auto blocks = meterBlocks (meter, signals::onFrontPair (layout, tone, tone));
            ASSERT_GT (blocks.size(), 30u);

            // Momentary from the first full 400 ms on, short-term from the first full 3 s on.
            for (size_t b = 3; b < blocks.size() && ! std::isnan (c.momentary); ++b)
            {
                ASSERT_NEAR (blocks[b].momentary, c.momentary, 0.1) << "block " << b;
            }
            for (size_t b = 29; b < blocks.size() && ! std::isnan (c.shortTerm); ++b)
            {
                ASSERT_NEAR (blocks[b].shortTerm, c.shortTerm, 0.1) << "block " << b;
            }
            if (! std::isnan (c.integrated))
            {
                EXPECT_NEAR (blocks.back().integrated, c.integrated, 0.1);
            }
        }
    }
}

TEST (LoudnessMeter, SineOnOneOrBothChannels)
{
    // 997 Hz at -20 dBFS reads -23 LUFS on one channel, 3 LU more on two.
    LoudnessMeter oneChannel, bothChannels;
    oneChannel.prepare (48000.0);
    bothChannels.prepare (48000.0);
    const auto tone = signals::sine (48000.0, 997.0, signals::dbToGain (-20.0), 5 * 48000);
    const std::vector<float> silence (tone.size(), 0.0f);

    const auto one = meterBlocks (oneChannel, tone, silence).back();
    const auto both = meterBlocks (bothChannels, tone).back();
    EXPECT_NEAR (one.shortTerm, -23.0, 0.05);
    EXPECT_NEAR (one.integrated, -23.0, 0.1); // quantised to the 0.1 LU bins
    EXPECT_NEAR (both.shortTerm - one.shortTerm, 3.01, 0.01);
}

TEST (LoudnessMeter, FirstBlocksAfterReset)
{
    LoudnessMeter meter;
    meter.prepare (48000.0);
    const auto tone = signals::sine (48000.0, 1000.0, 1.0, 4 * 4800);

    // Three blocks: a short-term value over what exists, nothing else yet.
    const auto blocks = meterBlocks (meter, tone);
    ASSERT_EQ (blocks.size(), 4u);
    for (size_t b = 0; b < 3; ++b)
    {
        EXPECT_GT (blocks[b].shortTerm, -5.0) << b;
        EXPECT_EQ (blocks[b].momentary, -100.0) << b;
        EXPECT_EQ (blocks[b].integrated, -100.0) << b;
    }
    EXPECT_GT (blocks[3].momentary, -5.0);
    EXPECT_GT (blocks[3].integrated, -5.0);

    // reset returns to the just-prepared state.
    meter.reset();
    EXPECT_EQ (meter.momentaryLufs(), -100.0);
    EXPECT_EQ (meter.shortTermLufs(), -100.0);
    EXPECT_EQ (meter.integratedLufs(), -100.0);
    EXPECT_EQ (meterBlocks (meter, tone)[2].momentary, -100.0);
}

TEST (LoudnessMeter, SilenceHasNoReadingAndLeavesIntegratedAlone)
{
    LoudnessMeter meter;
    meter.prepare (48000.0);
    const std::vector<float> second (48000, 0.0f);
    const auto quiet = meterBlocks (meter, second).back();
    EXPECT_EQ (quiet.momentary, -100.0);
    EXPECT_EQ (quiet.shortTerm, -100.0);
    EXPECT_EQ (quiet.integrated, -100.0);

    meterBlocks (meter, signals::toneSequence (48000.0, 1000.0, { { -23.0, 5.0 } }));
    EXPECT_NEAR (meter.integratedLufs(), -23.0, 0.1);

    // Once the last 400 ms window with programme in it has passed, silence
    // adds nothing: the integrated value stays where it is.
    meterBlocks (meter, second);
    const double integrated = meter.integratedLufs();
    EXPECT_NEAR (integrated, -23.0, 0.3);
    for (int s = 0; s < 4; ++s)
        meterBlocks (meter, second);
    EXPECT_EQ (meter.momentaryLufs(), -100.0);
    EXPECT_EQ (meter.shortTermLufs(), -100.0);
    EXPECT_EQ (meter.integratedLufs(), integrated);
}

TEST (LoudnessMeter, HistogramBins)
{
    // Bin i covers [-70 + 0.1 i, -70 + 0.1 (i + 1)); -70 itself and anything
    // not finite is not counted; +10 LUFS and up share the last bin.
    EXPECT_EQ (LoudnessMeter::histogramBin (-70.0), -1);
    EXPECT_EQ (LoudnessMeter::histogramBin (-100.0), -1);
    EXPECT_EQ (LoudnessMeter::histogramBin (std::numeric_limits<double>::quiet_NaN()), -1);
    EXPECT_EQ (LoudnessMeter::histogramBin (-std::numeric_limits<double>::infinity()), -1);
    EXPECT_EQ (LoudnessMeter::histogramBin (std::nextafter (-70.0, 0.0)), 0);
    EXPECT_EQ (LoudnessMeter::histogramBin (-23.05), 469);
    EXPECT_EQ (LoudnessMeter::histogramBin (9.95), 799);
    EXPECT_EQ (LoudnessMeter::histogramBin (10.0), 799);
    EXPECT_EQ (LoudnessMeter::histogramBin (400.0), 799);
    EXPECT_EQ (LoudnessMeter::histogramBin (std::numeric_limits<double>::infinity()), -1);

    // A tone 20 dB over full scale (about +17 LUFS) lands in the last bin.
    LoudnessMeter meter;
    meter.prepare (48000.0);
    meterBlocks (meter, signals::sine (48000.0, 1000.0, 10.0, 2 * 48000));
    EXPECT_GT (meter.momentaryLufs(), 10.0);
    EXPECT_EQ (meter.histogram()[799], 17u); // 20 blocks, the first three give no momentary value
    EXPECT_NEAR (meter.integratedLufs(), 79.95 - 70.0, 1e-9); // the last bin's centre
}

// The relative gate works on bin edges: a bin counts when its lower edge is
// at or above the ungated loudness minus 10 LU, so the bin that straddles
// that point is left out. Checked on noise whose level sweeps from -50 to
// -15 dB, so that every bin around the gate is populated.
TEST (LoudnessMeter, RelativeGateAdmitsWholeBinsAboveIt)
{
    constexpr int samples = 60 * 48000;
    std::vector<float> sweep ((size_t) samples);
    signals::Noise noise (5150u);
    for (int n = 0; n < samples; ++n)
        sweep[(size_t) n] = (float) (signals::dbToGain (-50.0 + 35.0 * n / samples) * noise.next());

    LoudnessMeter meter;
    meter.prepare (48000.0);
    meterBlocks (meter, sweep);

    const auto& counts = meter.histogram();
    const auto binPower = [] (int i) { return ov::powerFromLufs ((i + 0.5) * 0.1 - 70.0); };
    double sum = 0.0, total = 0.0;
    for (int i = 0; i < LoudnessMeter::kHistogramBins; ++i)
    {
        sum += (double) counts[(size_t) i] * binPower (i);
        total += (double) counts[(size_t) i];
    }
    const double gate = ov::lufsFromPower (sum / total) - 10.0;

    double gatedSum = 0.0, gatedTotal = 0.0;
    int straddling = -1;
    for (int i = 0; i < LoudnessMeter::kHistogramBins; ++i)
    {
        const double lowerEdge = -70.0 + 0.1 * i;
        if (lowerEdge >= gate)
        {
            gatedSum += (double) counts[(size_t) i] * binPower (i);
            gatedTotal += (double) counts[(size_t) i];
        }
        else if (lowerEdge + 0.1 > gate)
        {
            straddling = i;
        }
    }

    ASSERT_GE (straddling, 0);
    EXPECT_GT (counts[(size_t) straddling], 0u);
    EXPECT_NEAR (meter.integratedLufs(), ov::lufsFromPower (gatedSum / gatedTotal), 1e-9);
}

// The reference implementation on the same programme-like material: the
// short-term and momentary readings at every block boundary, and the
// integrated loudness at the end (ours is quantised to 0.1 LU bins). The
// surround and immersive buses carry different programme in every
// channel, and libebur128 is told each channel's kind.
TEST (LoudnessMeter, AgreesWithLibebur128)
{
    using ov::LayoutId;
    struct Case
    {
        LayoutId layout;
        double rate, seconds;
        double integratedLu; // how close the integrated loudness comes
    };
    for (const auto& c : { Case { LayoutId::stereo, 44100.0, 14.0, 0.1 }, Case { LayoutId::stereo, 48000.0, 14.0, 0.1 },
                           Case { LayoutId::stereo, 96000.0, 14.0, 0.1 }, Case { LayoutId::surround51, 48000.0, 24.0, 0.05 },
                           Case { LayoutId::surround71, 44100.0, 24.0, 0.05 }, Case { LayoutId::surround714, 48000.0, 24.0, 0.05 } })
    {
        const auto& layout = ov::ChannelLayout::of (c.layout);
        SCOPED_TRACE (std::string (layout.name) + " at " + std::to_string ((int) c.rate));
        const auto material = layout.isMultichannel() ? signals::programme (layout, c.rate, c.seconds, 31337u) : [&] {
            const auto stereo = signals::programme (c.rate, c.seconds, 20240611u);
            return signals::onFrontPair (layout, stereo.left, stereo.right);
        }();

        LoudnessMeter meter;
        meter.prepare (c.rate, layout);
        auto* state = reference::meterFor (layout, c.rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
        ASSERT_NE (state, nullptr);

        const auto hop = (size_t) meter.hopSamples();
        double worstMomentary = 0.0, worstShortTerm = 0.0;
        for (size_t block = 0; (block + 1) * hop <= material.size(); ++block)
        {
            meter.process (material.from (block * hop).data(), (int) hop);
            reference::addFrames (state, material, block * hop, hop);

            double momentary = 0.0, shortTerm = 0.0;
            ebur128_loudness_momentary (state, &momentary);
            ebur128_loudness_shortterm (state, &shortTerm);
            if (block >= 3 && momentary > -100.0)
                worstMomentary = std::max (worstMomentary, std::abs (meter.momentaryLufs() - momentary));
            if (block >= 29 && shortTerm > -100.0)
                worstShortTerm = std::max (worstShortTerm, std::abs (meter.shortTermLufs() - shortTerm));
        }
        double integrated = 0.0;
        ebur128_loudness_global (state, &integrated);
        ebur128_destroy (&state);

        EXPECT_LT (worstMomentary, 0.05);
        EXPECT_LT (worstShortTerm, 0.05);
        EXPECT_NEAR (meter.integratedLufs(), integrated, c.integratedLu);
        EXPECT_GT (integrated, -40.0);
    }
}
