#include <gtest/gtest.h>

#include "dsp/Levels.h"
#include "dsp/Signals.h"
#include "dsp/TruePeakMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Implementation = TruePeakMeter::Implementation;
constexpr Implementation kKernels[] = { Implementation::avx512, Implementation::avx2, Implementation::baseline, Implementation::portable };

const char* nameOf (Implementation implementation)
{
    switch (implementation)
    {
        case Implementation::fastest: return "fastest";
        case Implementation::avx512: return "AVX512";
        case Implementation::avx2: return "AVX2";
        case Implementation::baseline: return "SSE2";
        default: return "plain";
    }
}

// Each kernel is a test case of its own; one the processor (or the build)
// lacks is skipped with a message saying so.
class TruePeakKernel : public testing::TestWithParam<Implementation>
{
protected:
    void SetUp() override
    {
        if (! TruePeakMeter::isAvailable (GetParam()))
            GTEST_SKIP() << "the " << nameOf (GetParam()) << " kernel is not available on this processor or in this build: not tested here";
    }
};

std::string kernelName (const testing::TestParamInfo<Implementation>& info)
{
    return nameOf (info.param);
}
} // namespace

// Found by argument-dependent lookup, so beside the meter's own namespace.
void PrintTo (TruePeakMeter::Implementation implementation, std::ostream* os)
{
    *os << nameOf (implementation);
}

namespace
{

// The running maximum over a signal, followed by enough silence to bring
// the filters' delayed values out.
double maximumDb (const std::vector<float>& x, double rate, Implementation implementation = Implementation::fastest)
{
    TruePeakMeter meter;
    meter.prepare (rate, implementation);
    double peak = 0.0;
    for (float v : x)
        peak = std::max (peak, meter.process (v));
    for (int n = 0; n < 400; ++n)
        peak = std::max (peak, meter.process (0.0));
    return ov::peakToDb (peak);
}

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

// The estimator step by step, in double precision and plain code:
// the reference the vector kernels are compared with.
class PlainTruePeak
{
public:
    explicit PlainTruePeak (double rate)
        : upsampleTwice (rate <= 100000.0), phases (upsampleTwice ? 4 : 2), taps (rate <= 50000.0 ? 256 : 64),
          first ((size_t) taps, 0.0), second (16, 0.0)
    {
        const int half = taps / 2;
        double sum = 0.0;
        for (int i = 0; i < taps; ++i)
        {
            const double x = (i - half + 0.5) * signals::kPi;
            c.push_back ((0.5 + 0.5 * std::cos (x / half)) * std::sin (x) / x);
            sum += c.back();
        }
        for (auto& v : c)
            v /= sum;

        g.resize ((size_t) phases);
        for (int p = 1; p < phases; ++p)
        {
            const double f = (double) p / phases;
            double total = 0.0;
            for (int j = 0; j < 16; ++j)
            {
                const double t = (j - 8 + f) * signals::kPi;
                g[(size_t) p].push_back ((0.5 + 0.5 * std::cos (t / 9.0)) * std::sin (t) / t);
                total += g[(size_t) p].back();
            }
            for (auto& v : g[(size_t) p])
                v /= total;
        }
    }

    double process (double s)
    {
        result = 0.0;
        if (upsampleTwice)
        {
            first.pop_front();
            first.push_back (s);
            double y = 0.0;
            for (int i = 0; i < taps; ++i)
                y += c[(size_t) i] * first[(size_t) i];
            secondStage (first[(size_t) (taps / 2 - 1)]);
            secondStage (y);
        }
        else
        {
            secondStage (s);
        }
        return result;
    }

private:
    void secondStage (double v)
    {
        second.pop_front();
        second.push_back (v);
        detect (second[7]);
        for (int p = 1; p < phases; ++p)
        {
            double e = 0.0;
            for (int j = 0; j < 16; ++j)
                e += g[(size_t) p][(size_t) j] * second[(size_t) (15 - j)];
            detect (e);
        }
    }

    void detect (double e)
    {
        if (std::abs (last) >= std::abs (beforeLast) && std::abs (last) >= std::abs (e))
        {
            const double k = beforeLast - 2.0 * last + e;
            if (k != 0.0)
                result = std::max (result, std::abs (last - (e - beforeLast) * (e - beforeLast) / (8.0 * k)));
        }
        result = std::max (result, std::abs (e));
        beforeLast = last;
        last = e;
    }

    bool upsampleTwice;
    int phases, taps;
    std::vector<double> c;
    std::vector<std::vector<double>> g;
    std::deque<double> first, second;
    double beforeLast = 0.0, last = 0.0, result = 0.0;
};
} // namespace

TEST (TruePeakMeter, StagesFollowTheRate)
{
    struct Case
    {
        double rate;
        bool upsampleTwice;
        int taps, phases;
    };
    for (const auto& c : { Case { 44100.0, true, 256, 4 }, Case { 48000.0, true, 256, 4 }, Case { 50000.0, true, 256, 4 },
                           Case { 50001.0, true, 64, 4 }, Case { 96000.0, true, 64, 4 }, Case { 100000.0, true, 64, 4 },
                           Case { 100001.0, false, 64, 2 }, Case { 192000.0, false, 64, 2 } })
    {
        TruePeakMeter meter;
        meter.prepare (c.rate);
        EXPECT_EQ (meter.upsamplesTwice(), c.upsampleTwice) << c.rate;
        EXPECT_EQ (meter.tapCount(), c.taps) << c.rate;
        EXPECT_EQ (meter.phaseCount(), c.phases) << c.rate;
    }
}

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

    for (double rate : { 48000.0, 44100.0, 96000.0, 192000.0 })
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
    for (double rate : { 48000.0, 44100.0, 96000.0 })
        for (const auto& b : bursts)
        {
            SCOPED_TRACE (b.name + " at " + std::to_string ((int) rate));
            const double expected = exactPeakDb (b.samples);
            const double measured = maximumDb (b.samples, rate);
            EXPECT_LE (measured, expected + 0.2);
            EXPECT_GE (measured, expected - 0.4);
        }
}

// Every kernel against the plain double-precision transcription of the
// estimator, value by value.
TEST_P (TruePeakKernel, MatchesAPlainDoublePrecisionEstimator)
{
    const auto implementation = GetParam();
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " " + nameOf (implementation));
        const auto material = signals::programme (rate, 1.0, 4242u);
        TruePeakMeter meter;
        meter.prepare (rate, implementation);
        PlainTruePeak reference (rate);

        std::vector<double> ours, theirs;
        for (float v : material.left)
        {
            ours.push_back (meter.process (v));
            theirs.push_back (reference.process (v));
        }

        // Where a value ties with its neighbour within rounding, single and
        // double precision may refine the peak with the parabola one step
        // apart: rare, and then about 1e-4 apart. Otherwise float rounding.
        double worst = 0.0;
        int loose = 0;
        for (size_t n = 0; n < ours.size(); ++n)
        {
            const double error = std::abs (ours[n] - theirs[n]) / std::max (theirs[n], 1.0e-3);
            worst = std::max (worst, error);
            loose += error > 2.0e-5 ? 1 : 0;
        }
        EXPECT_LT (worst, 1.0e-3);
        EXPECT_LT (loose, (int) ours.size() / 1000);
    }
}

// Blocks of any length, split across the meter's internal passes and
// vectors, give the same estimates as the samples fed one by one, bit for
// bit: the value returned is the largest of them, and the array passed in
// is raised to them where they are larger. Non-finite and out-of-range
// samples in the material take the vector path of the sanitiser too.
TEST_P (TruePeakKernel, BlocksMatchSampleBySample)
{
    constexpr int kBlockLengths[] = { 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 255, 256, 257, 511, 512, 513, 1200 };

    const auto implementation = GetParam();
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " " + nameOf (implementation));
        auto material = signals::programme (rate, 0.3, 17u).left;
        material[3000] = std::numeric_limits<float>::quiet_NaN();
        material[3001] = std::numeric_limits<float>::infinity();
        material[5000] = std::numeric_limits<float>::max();
        material[5001] = 1.0e-30f;
        material[7000] = -std::numeric_limits<float>::denorm_min();

        TruePeakMeter single, block, raising;
        for (auto* m : { &single, &block, &raising })
            m->prepare (rate, implementation);

        std::vector<double> expected;
        for (float v : material)
            expected.push_back (single.process (v));

        // Raised only where the estimate is larger than what is there.
        std::vector<float> peaks (material.size());
        for (size_t n = 0; n < peaks.size(); ++n)
            peaks[n] = n % 3 == 0 ? 0.25f : 0.0f;
        const std::vector<float> before = peaks;

        size_t start = 0;
        for (int b = 0; start < material.size(); ++b)
        {
            const int length = (int) std::min<size_t> ((size_t) kBlockLengths[b % std::size (kBlockLengths)], material.size() - start);
            const double largest = *std::max_element (expected.begin() + (long) start, expected.begin() + (long) start + length);
            ASSERT_EQ (block.process (material.data() + start, length), largest) << "block at " << start;
            ASSERT_EQ (raising.process (material.data() + start, length, peaks.data() + start), largest) << "block at " << start;
            start += (size_t) length;
        }
        for (size_t n = 0; n < peaks.size(); ++n)
            ASSERT_EQ ((double) peaks[n], std::max ((double) before[n], expected[n])) << "sample " << n;

        EXPECT_EQ (block.process (material.data(), 0), 0.0f);
    }
}

// Bright programme-like material, cut to a finite excerpt (faded in and
// out over 2 ms) so that its exact band-limited reconstruction can be computed: the estimate stays within
// the true-peak tolerance of it at every rate with a first stage.
TEST (TruePeakMeter, FollowsTheExactReconstructionOfProgramme)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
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

// libebur128 oversamples 4x with a shorter filter: on noise under a 2 kHz
// low-pass it reads about 0.1 dB above the exact reconstruction, which this
// meter follows within 0.01 dB. Broad agreement only.
TEST (TruePeakMeter, AgreesWithLibebur128OnDullMaterial)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        signals::Noise noise (123u);
        std::vector<float> dull ((size_t) (3 * rate));
        double state = 0.0;
        const double smoothing = 1.0 - std::exp (-2.0 * signals::kPi * 2000.0 / rate);
        for (auto& v : dull)
        {
            state += smoothing * (noise.next() - state);
            v = (float) (2.0 * state);
        }

        ebur128_state* reference = ebur128_init (1, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
        ebur128_add_frames_float (reference, dull.data(), dull.size());
        double theirs = 0.0;
        ebur128_true_peak (reference, 0, &theirs);
        ebur128_destroy (&reference);

        EXPECT_NEAR (maximumDb (dull, rate), 20.0 * std::log10 (theirs), 0.15);
    }
}

TEST (TruePeakMeter, SilenceAndTheFloor)
{
    TruePeakMeter meter;
    meter.prepare (48000.0);
    double peak = 0.0;
    for (int n = 0; n < 1000; ++n)
        peak = std::max (peak, meter.process (0.0));
    EXPECT_EQ (peak, 0.0);

    // Subnormal input is flushed: silence.
    for (int n = 0; n < 1000; ++n)
        peak = std::max (peak, meter.process (n % 2 == 0 ? 1.0e-310 : -1.0e-40));
    EXPECT_EQ (peak, 0.0);
    EXPECT_EQ (ov::peakToDb (peak), ov::kNoLevel);

    // An impulse reads its own height: at the 1e-5 floor that is no value,
    // at twice the floor about -94 dBTP.
    EXPECT_EQ (maximumDb ({ 1.0e-5f }, 48000.0), ov::kNoLevel);
    EXPECT_NEAR (maximumDb ({ 2.0e-5f }, 48000.0), 20.0 * std::log10 (2.0e-5), 0.001);
}

// NaN and infinity inside the meter are silence; finite samples beyond the
// single-precision headroom are too. Once the burst has left both delay
// lines, every estimate equals the clean meter's, bit for bit.
TEST_P (TruePeakKernel, RecoversFromNonFiniteBursts)
{
    const auto implementation = GetParam();
    for (double rate : { 48000.0, 96000.0, 192000.0 })
        for (double value : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1.0e300 })
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " " + std::to_string (value) + " " + nameOf (implementation));
            const auto material = signals::programme (rate, 0.2, 5u);
            TruePeakMeter broken, zeroed, clean;
            for (auto* m : { &broken, &zeroed, &clean })
                m->prepare (rate, implementation);

            const size_t burstStart = 1000, burstEnd = 1100;
            for (size_t n = 0; n < material.size(); ++n)
            {
                const bool inBurst = n >= burstStart && n < burstEnd;
                const double ours = broken.process (inBurst ? value : material.left[n]);
                ASSERT_EQ (ours, zeroed.process (inBurst ? 0.0 : material.left[n])) << "sample " << n;
                const double reference = clean.process (material.left[n]);
                if (n >= burstEnd + TruePeakMeter::kMaxTaps + 40)
                {
                    ASSERT_EQ (ours, reference) << "sample " << n;
                }
            }
        }
}

TEST (TruePeakMeter, ResetForgetsTheSignal)
{
    const auto material = signals::programme (48000.0, 0.1, 8u);
    TruePeakMeter used, fresh;
    used.prepare (48000.0);
    fresh.prepare (48000.0);
    for (float v : material.right)
        used.process (v);
    used.reset();
    for (float v : material.left)
        ASSERT_EQ (used.process (v), fresh.process (v));
}

INSTANTIATE_TEST_SUITE_P (TruePeakMeter, TruePeakKernel, testing::ValuesIn (kKernels), kernelName);

// Kernels that do the same arithmetic in other vectors agree bit for bit:
// the two with fused multiply-adds (AVX-512 and AVX2, sixteen and eight
// lanes), and the two without (SSE2 and plain loops). Blocks of several
// lengths, so that every lane of the wider vectors and the staging of the
// passes is crossed.
TEST (TruePeakMeter, KernelsWithTheSameArithmeticAgreeBitForBit)
{
    const std::pair<Implementation, Implementation> pairs[] = { { Implementation::avx512, Implementation::avx2 },
                                                               { Implementation::baseline, Implementation::portable } };
    for (const auto& [wide, narrow] : pairs)
    {
        if (! TruePeakMeter::isAvailable (wide) || ! TruePeakMeter::isAvailable (narrow))
        {
            std::printf ("[  SKIPPED ] %s against %s: not both available on this processor or in this build\n", nameOf (wide), nameOf (narrow));
            continue;
        }
        for (double rate : { 48000.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE (std::string (nameOf (wide)) + " against " + nameOf (narrow) + " at " + std::to_string ((int) rate));
            const auto material = signals::programme (rate, 0.5, 99u).right;
            TruePeakMeter a, b;
            a.prepare (rate, wide);
            b.prepare (rate, narrow);
            ASSERT_EQ (a.implementation(), wide);
            ASSERT_EQ (b.implementation(), narrow);

            std::vector<float> peaksA (material.size()), peaksB (material.size());
            size_t start = 0;
            for (int length : { 512, 37, 256, 3, 1000, 16, 8, 129 })
            {
                length = (int) std::min<size_t> ((size_t) length, material.size() - start);
                ASSERT_EQ (a.process (material.data() + start, length, peaksA.data() + start),
                           b.process (material.data() + start, length, peaksB.data() + start)) << "block at " << start;
                start += (size_t) length;
            }
            for (; start < material.size(); start += 512)
            {
                const int length = (int) std::min<size_t> (512, material.size() - start);
                a.process (material.data() + start, length, peaksA.data() + start);
                b.process (material.data() + start, length, peaksB.data() + start);
            }
            EXPECT_EQ (peaksA, peaksB);
        }
    }
}

// The fastest kernel is the widest the processor has; a kernel it lacks
// falls back to the SSE2 baseline, never to instructions it cannot run.
TEST (TruePeakMeter, FastestIsTheWidestAvailable)
{
    TruePeakMeter meter;
    meter.prepare (48000.0);
    const auto expected = TruePeakMeter::isAvailable (Implementation::avx512) ? Implementation::avx512
                          : TruePeakMeter::isAvailable (Implementation::avx2) ? Implementation::avx2
                                                                              : Implementation::baseline;
    EXPECT_EQ (meter.implementation(), expected) << nameOf (meter.implementation());

    for (auto implementation : kKernels)
    {
        meter.prepare (48000.0, implementation);
        EXPECT_EQ (meter.implementation(), TruePeakMeter::isAvailable (implementation) ? implementation : Implementation::baseline)
            << nameOf (implementation);
    }
}
