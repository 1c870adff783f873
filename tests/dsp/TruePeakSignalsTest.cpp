// How close the true-peak meter reads the peak of signals whose peak is
// known: the EBU Tech 3341 sines and bursts with hard edges, steady sines at
// every phase, a sine switched on from silence, an excerpt of programme;
// against the exact band-limited reconstruction of their samples where the
// peak is not the amplitude. Periodic programme and libebur128:
// TruePeakProgrammeTest.cpp.

#include <gtest/gtest.h>

#include "dsp/Levels.h"
#include "dsp/Signals.h"
#include "dsp/TruePeakMeter.h"
#include "dsp/TruePeakReading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

using ov::TruePeakMeter;
using truepeaktest::bandOf;
using truepeaktest::kRates;
using truepeaktest::maximumDb;

namespace
{
// The true peak of a finite sequence (zero outside it) by its ideal
// band-limited reconstruction, x(t) = sum of x[n] sinc(t - n), searched on
// a grid of 1/64 sample. For t between integers, sinc(t - n) equals
// (-1)^n sin(pi t) / (pi (t - n)).
double exactPeakDb (const std::vector<float>& x)
{
    constexpr int kGrid = 64;
    const int size = (int) x.size();
    double best = 0.0;
    for (int i = -16 * kGrid; i <= (size + 16) * kGrid; ++i)
    {
        double value = 0.0;
        if (i % kGrid == 0)
        {
            const int n = i / kGrid;
            value = n >= 0 && n < size ? x[(size_t) n] : 0.0;
        }
        else
        {
            const double t = (double) i / kGrid;
            double sum = 0.0;
            for (int n = 0; n < size; ++n)
                sum += (n % 2 == 0 ? 1.0 : -1.0) * x[(size_t) n] / (t - n);
            value = std::sin (signals::kPi * t) / signals::kPi * sum;
        }
        best = std::max (best, std::abs (value));
    }
    return 20.0 * std::log10 (best);
}
} // namespace

// EBU Tech 3341 cases 15 to 19 (mono sines whose samples fall between the
// waveform's peaks; faded in and out over 20 ms as a steady-state signal
// is), at the test set's 48 kHz and at the other common rates; then bursts
// with hard edges, whose true peak is that of the exact band-limited
// reconstruction. Tolerance +0.2 / -0.4 dB.
TEST (TruePeakMeter, EbuTech3341AndBurstSignals)
{
    struct Sine
    {
        std::string name;
        double fraction, phaseDegrees, levelDbtp;
    };
    const Sine sines[] = {
        { "15: fs/4, 0 deg, -6 dBTP", 4.0, 0.0, -6.0 },  { "16: fs/4, 45 deg, -6 dBTP", 4.0, 45.0, -6.0 },
        { "17: fs/6, 60 deg, -6 dBTP", 6.0, 60.0, -6.0 }, { "18: fs/8, 67.5 deg, -6 dBTP", 8.0, 67.5, -6.0 },
        { "19: fs/4, 45 deg, +3 dBTP", 4.0, 45.0, 3.0 },  { "fs/4, 45 deg, 0 dBTP (samples at -3 dBFS)", 4.0, 45.0, 0.0 },
    };

    for (double rate : kRates)
        for (const auto& s : sines)
        {
            SCOPED_TRACE (s.name + " at " + std::to_string ((int) rate));
            auto x = signals::sine (rate, rate / s.fraction, signals::dbToGain (s.levelDbtp), (int) rate, s.phaseDegrees);
            signals::fade (x, rate, 0.02);
            const double measured = maximumDb (x, rate);
            EXPECT_LE (measured, s.levelDbtp + 0.2);
            EXPECT_GE (measured, s.levelDbtp - 0.4);
        }

    struct Burst
    {
        std::string name;
        std::vector<float> samples;
    };
    const auto burst = [] (double fraction, double phaseDegrees, int samples)
    { return signals::sine (1.0, 1.0 / fraction, 1.0, samples, phaseDegrees); };
    std::vector<float> edges (64, 0.9f);
    std::fill (edges.begin() + 32, edges.end(), -0.9f);
    const Burst bursts[] = {
        { "full-scale impulse", { 1.0f } },
        { "fs/4, 45 deg, 480 samples", burst (4.0, 45.0, 480) },
        { "fs/4, 45 deg, 3 samples", burst (4.0, 45.0, 3) },
        { "fs/6, 60 deg, 96 samples", burst (6.0, 60.0, 96) },
        { "fs/8, 67.5 deg, 40 samples", burst (8.0, 67.5, 40) },
        { "two opposite steps at -0.9 dBFS", edges },
    };
    for (double rate : kRates)
        for (const auto& b : bursts)
        {
            SCOPED_TRACE (b.name + " at " + std::to_string ((int) rate));
            const double expected = exactPeakDb (b.samples);
            const double measured = maximumDb (b.samples, rate);
            EXPECT_LE (measured, expected + 0.2);
            EXPECT_GE (measured, expected - 0.4);
        }
}

// Bright programme-like material, cut to a finite excerpt (faded in and
// out over 2 ms) so that its exact band-limited reconstruction can be
// computed: the estimate stays within the true-peak tolerance of it.
TEST (TruePeakMeter, FollowsTheExactReconstructionOfProgramme)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (std::uint32_t seed : { 31u, 32u })
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " seed " + std::to_string (seed));
            const auto material = signals::programme (rate, 0.5, seed);
            std::vector<float> excerpt (material.left.end() - 1200, material.left.end());
            signals::fade (excerpt, rate, 0.002);
            const double expected = exactPeakDb (excerpt);
            const double measured = maximumDb (excerpt, rate);
            EXPECT_LE (measured, expected + 0.2);
            EXPECT_GE (measured, expected - 0.4);
        }
}

// Steady sines against their exact peak, the amplitude: from 20 Hz to
// 20 kHz at 44.1 and 48 kHz (20 kHz is 0.4535 x 44.1 kHz) and up to 0.45 x
// rate from 88.2 kHz, each at 24 phases and read over one period, so that
// its peaks fall wherever the phase puts them between samples; among them
// frequencies p/q x rate (q up to 16) whose few positions between samples
// repeat for ever. Within 0.1 dB either way (the design: -0.01 / +0.02 dB).
TEST (TruePeakMeter, SinesReadTheirPeakAtAnyPhase)
{
    constexpr double kAmplitude = 0.5;
    const double expected = 20.0 * std::log10 (kAmplitude);
    for (double rate : kRates)
    {
        const double top = bandOf (rate) * rate;
        std::vector<double> frequencies = { 20.0,    50.0,    100.0,   250.0,   500.0,   1000.0,  2000.0,
                                            3150.0,  5000.0,  8000.0,  10000.0, 12000.0, 14000.0, 15000.0,
                                            16000.0, 17000.0, 18000.0, 19000.0, 19500.0, 20000.0 };
        for (double fraction : { 0.25, 0.3, 0.35, 0.4, 0.42, 0.44, 0.45 })
            if (fraction * rate > 20000.0)
                frequencies.push_back (fraction * rate);
        for (int q = 3; q <= 16; ++q)
            for (int p = 1; p < q; ++p)
                if (std::gcd (p, q) == 1 && (double) p / q <= bandOf (rate))
                    frequencies.push_back (rate * p / q);

        double under = 0.0, over = 0.0;
        for (double frequency : frequencies)
            for (int degrees = 0; degrees < 360; degrees += 15)
            {
                const int period = (int) std::ceil (rate / frequency);
                const int warm = TruePeakMeter::kMaxTaps + 144;
                const auto x = signals::sine (rate, frequency, kAmplitude, warm + period + 1, degrees);
                TruePeakMeter meter;
                meter.prepare (rate);
                std::vector<float> peaks (x.size(), 0.0f);
                meter.process (x.data(), (int) x.size(), peaks.data());
                const double error = ov::peakToDb (*std::max_element (peaks.begin() + warm, peaks.end())) - expected;
                EXPECT_LE (std::abs (error), 0.1) << frequency << " Hz, " << degrees << " deg at " << rate << " Hz";
                under = std::min (under, error);
                over = std::max (over, error);
            }
        std::printf ("[   INFO   ] sines at %.1f kHz, 20 Hz to %.1f kHz, 24 phases: %+.3f / %+.3f dB\n", rate / 1000.0,
                     top / 1000.0, under, over);
    }
}

// A sine switched on from silence is not a steady sine: the band-limited
// reconstruction of its samples overshoots at the onset, by up to 0.69 dB
// for 20 kHz at 44.1 kHz, and the meter reads that overshoot like any other
// peak, within 0.1 dB of the exact reconstruction of the samples.
TEST (TruePeakMeter, ReadsTheOvershootOfASineSwitchedOn)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (double frequency : { 10000.0, 15000.0, 19000.0, 20000.0 })
        {
            SCOPED_TRACE (std::to_string ((int) frequency) + " Hz at " + std::to_string ((int) rate));
            const auto x = signals::sine (rate, frequency, 0.5, 400, 17.0);
            const double expected = exactPeakDb (x);
            EXPECT_NEAR (maximumDb (x, rate), expected, 0.1);
            if (rate == 44100.0 && frequency == 20000.0)
            {
                EXPECT_GT (expected, 20.0 * std::log10 (0.5) + 0.6);
            }
        }
}
