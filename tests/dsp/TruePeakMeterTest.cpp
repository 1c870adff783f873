// The true-peak meter's workings: its stages at every rate, every kernel
// against a plain double-precision transcription of the estimator and
// against each other, blocks against single samples, and input no signal
// should hold (silence, subnormals, NaN, infinity). How close it reads the
// true peak: TruePeakSignalsTest.cpp and TruePeakProgrammeTest.cpp.

#include <gtest/gtest.h>

#include "dsp/Levels.h"
#include "dsp/Signals.h"
#include "dsp/TruePeakMeter.h"
#include "dsp/TruePeakReading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using ov::TruePeakMeter;
using truepeaktest::kRates;
using truepeaktest::maximumDb;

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

// Found by argument-dependent lookup, so in the meter's own namespace.
namespace ov
{
void PrintTo (TruePeakMeter::Implementation implementation, std::ostream* os)
{
    *os << nameOf (implementation);
}
} // namespace ov

namespace
{
// The estimator step by step, in double precision and plain code: the
// reference the vector kernels are compared with. The same stages at every
// rate: a 256-tap Hann-windowed sinc half-way interpolator (2x), then three
// 16-tap fractional-delay sets (4x), then the parabola through each local
// maximum of magnitude.
class PlainTruePeak
{
public:
    static constexpr int kTaps = 256, kPhases = 4;

    PlainTruePeak() : first ((size_t) kTaps, 0.0), second (16, 0.0)
    {
        const int half = kTaps / 2;
        double sum = 0.0;
        for (int i = 0; i < kTaps; ++i)
        {
            const double x = (i - half + 0.5) * signals::kPi;
            c.push_back ((0.5 + 0.5 * std::cos (x / half)) * std::sin (x) / x);
            sum += c.back();
        }
        for (auto& v : c)
            v /= sum;

        g.resize ((size_t) kPhases);
        for (int p = 1; p < kPhases; ++p)
        {
            const double f = (double) p / kPhases;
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
        first.pop_front();
        first.push_back (s);
        double y = 0.0;
        for (int i = 0; i < kTaps; ++i)
            y += c[(size_t) i] * first[(size_t) i];
        secondStage (first[(size_t) (kTaps / 2 - 1)]);
        secondStage (y);
        return result;
    }

private:
    void secondStage (double v)
    {
        second.pop_front();
        second.push_back (v);
        detect (second[7]);
        for (int p = 1; p < kPhases; ++p)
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

    std::vector<double> c;
    std::vector<std::vector<double>> g;
    std::deque<double> first, second;
    double beforeLast = 0.0, last = 0.0, result = 0.0;
};
} // namespace

// The same stages at every rate: 256-tap first stage, 4 phases in the
// second, so that every rate reads the same samples the same way.
TEST (TruePeakMeter, StagesAreTheSameAtEveryRate)
{
    const auto material = signals::programme (48000.0, 0.5, 12u).left;
    std::vector<float> reference;
    for (double rate : { 44100.0, 48000.0, 50000.0, 50001.0, 88200.0, 96000.0, 100000.0, 100001.0, 176400.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        TruePeakMeter meter;
        meter.prepare (rate);
        EXPECT_TRUE (meter.upsamplesTwice());
        EXPECT_EQ (meter.tapCount(), 256);
        EXPECT_EQ (meter.phaseCount(), 4);

        std::vector<float> peaks (material.size(), 0.0f);
        meter.process (material.data(), (int) material.size(), peaks.data());
        if (reference.empty())
            reference = peaks;
        EXPECT_EQ (peaks, reference);
    }
}

// Every kernel against the plain double-precision transcription of the
// estimator, value by value.
TEST_P (TruePeakKernel, MatchesAPlainDoublePrecisionEstimator)
{
    const auto implementation = GetParam();
    for (double rate : kRates)
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " " + nameOf (implementation));
        const auto material = signals::programme (rate, 1.0, 4242u);
        TruePeakMeter meter;
        meter.prepare (rate, implementation);
        PlainTruePeak reference;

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
