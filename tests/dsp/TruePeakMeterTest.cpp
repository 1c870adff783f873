#include <gtest/gtest.h>

#include "dsp/Fft.h"
#include "dsp/Levels.h"
#include "dsp/Signals.h"
#include "dsp/TruePeakMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iterator>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

using ov::TruePeakMeter;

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

// The exact peak of a periodic signal's band-limited reconstruction, its
// trigonometric interpolation x(t) = (1/N) sum X[k] e^(2 pi i k t / N) (the
// Nyquist bin as a cosine): 16x FFT upsampling finds every maximum's
// neighbourhood (the grid misses a peak by at most 0.04 dB), and a
// golden-section search on the exact sum refines each one within 0.05 dB of
// the grid's largest. `x` holds one period, a power of two long.
double exactPeriodicPeak (const std::vector<double>& x)
{
    const int n = (int) x.size();
    constexpr int kUp = 16;
    const int m = n * kUp;

    ov::Fft small (n), large (m);
    std::vector<std::complex<double>> spectrum (x.begin(), x.end());
    small.forward (spectrum.data());

    // The zero-padded spectrum: the Nyquist bin split between +n/2 and -n/2.
    std::vector<std::complex<double>> fine ((size_t) m);
    for (int k = 0; k < n / 2; ++k)
        fine[(size_t) k] = spectrum[(size_t) k];
    for (int k = n / 2 + 1; k < n; ++k)
        fine[(size_t) (m - n + k)] = spectrum[(size_t) k];
    fine[(size_t) (n / 2)] = fine[(size_t) (m - n / 2)] = 0.5 * spectrum[(size_t) (n / 2)];
    large.inverse (fine.data());
    std::vector<double> grid ((size_t) m);
    double coarse = 0.0;
    for (int i = 0; i < m; ++i)
        coarse = std::max (coarse, std::abs (grid[(size_t) i] = fine[(size_t) i].real() / n));

    const auto exact = [&] (double t)
    {
        const std::complex<double> step = std::polar (1.0, 2.0 * signals::kPi * t / n);
        std::complex<double> turn = 1.0;
        double sum = spectrum[0].real();
        for (int k = 1; k < n / 2; ++k)
        {
            turn *= step;
            sum += 2.0 * (spectrum[(size_t) k] * turn).real();
        }
        sum += spectrum[(size_t) (n / 2)].real() * std::cos (signals::kPi * t);
        return std::abs (sum / n);
    };

    double best = coarse;
    for (int i = 0; i < m; ++i)
    {
        const double here = std::abs (grid[(size_t) i]);
        if (here < coarse * 0.995 || here < std::abs (grid[(size_t) ((i + m - 1) % m)]) || here < std::abs (grid[(size_t) ((i + 1) % m)]))
            continue;
        const double golden = (std::sqrt (5.0) - 1.0) / 2.0;
        double a = (i - 1.0) / kUp, b = (i + 1.0) / kUp;
        double c = b - golden * (b - a), d = a + golden * (b - a), fc = exact (c), fd = exact (d);
        for (int step = 0; step < 40; ++step)
        {
            if (fc > fd)
            {
                b = d, d = c, fd = fc;
                c = b - golden * (b - a), fc = exact (c);
            }
            else
            {
                a = c, c = d, fc = fd;
                d = a + golden * (b - a), fd = exact (d);
            }
        }
        best = std::max ({ best, fc, fd });
    }
    return best;
}

// The periodic signal with every bin above `band` (a fraction of the rate)
// removed: band-limited as a converter or a resampler leaves it.
std::vector<double> bandLimited (const std::vector<double>& x, double band)
{
    const int n = (int) x.size();
    ov::Fft fft (n);
    std::vector<std::complex<double>> spectrum (x.begin(), x.end());
    fft.forward (spectrum.data());
    for (int k = 0; k < n; ++k)
        if (std::min (k, n - k) > band * n)
            spectrum[(size_t) k] = 0.0;
    fft.inverse (spectrum.data());
    std::vector<double> out ((size_t) n);
    for (int i = 0; i < n; ++i)
        out[(size_t) i] = spectrum[(size_t) i].real() / n;
    return out;
}

// The meter's reading of a periodic signal in its steady state: the signal
// repeated, the estimates read over one whole period once the filters hold
// nothing but the signal (the onset of a signal switched on from silence is
// a signal of its own, with a peak of its own).
double steadyReadingDb (const std::vector<double>& period, double rate, Implementation implementation = Implementation::fastest)
{
    TruePeakMeter meter;
    meter.prepare (rate, implementation);
    const size_t n = period.size();
    const size_t warm = ((TruePeakMeter::kMaxTaps + 64 + n - 1) / n) * n;
    std::vector<float> samples (warm + n);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) period[i % n];
    std::vector<float> peaks (samples.size(), 0.0f);
    meter.process (samples.data(), (int) samples.size(), peaks.data());
    return ov::peakToDb (*std::max_element (peaks.begin() + (long) warm, peaks.end()));
}

// Programme-like periodic material, one period of `n` samples at `rate`.
enum class Material { noise, programme, clippedProgramme, music, clippedMusic, limitedMusic };

const char* nameOf (Material m)
{
    switch (m)
    {
        case Material::noise: return "white noise";
        case Material::programme: return "programme";
        case Material::clippedProgramme: return "programme clipped 6 dB";
        case Material::music: return "music-like tones";
        case Material::clippedMusic: return "music-like tones clipped 4 dB";
        default: return "music-like tones limited 6 dB";
    }
}

std::vector<double> periodicMaterial (Material kind, double rate, int n, std::uint32_t seed)
{
    std::vector<double> x ((size_t) n);
    signals::Noise noise (seed);
    if (kind == Material::noise)
    {
        for (auto& v : x)
            v = 0.5 * noise.next();
        return x;
    }

    if (kind == Material::programme || kind == Material::clippedProgramme)
    {
        // signals::programme's two noise bands, run over the period twice so
        // that the filters' state wraps round.
        const double warmCoefficient = 1.0 - std::exp (-2.0 * signals::kPi * 2000.0 / rate);
        const double airCoefficient = 1.0 - std::exp (-2.0 * signals::kPi * 14000.0 / rate);
        std::vector<double> white ((size_t) n);
        for (auto& v : white)
            v = noise.next();
        double warm = 0.0, air1 = 0.0, air2 = 0.0;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < n; ++i)
            {
                warm += warmCoefficient * (white[(size_t) i] - warm);
                air1 += airCoefficient * (white[(size_t) i] - air1);
                air2 += airCoefficient * (air1 - air2);
                x[(size_t) i] = 0.5 * (3.0 * warm + 0.8 * air2);
            }
        if (kind == Material::clippedProgramme)
            for (auto& v : x)
                v = std::clamp (2.0 * v, -0.5, 0.5);
        return x;
    }

    // Three notes with their harmonics up to 20 kHz (whole cycles per
    // period), over a quieter programme noise, peaking at 0.5.
    const double cycleHz = rate / n;
    double largest = 0.0;
    for (int i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (int note : { 13, 17, 22 })
            for (int h = 1; h <= 40 && note * h * 7 * cycleHz <= std::min (20000.0, 0.45 * rate); ++h)
                v += 0.3 / h * std::sin (2.0 * signals::kPi * note * h * 7 * i / n + 0.7 * h + note);
        x[(size_t) i] = v + 0.2 * noise.next();
        largest = std::max (largest, std::abs (x[(size_t) i]));
    }
    for (auto& v : x)
        v *= 0.5 / largest;
    if (kind == Material::clippedMusic)
        for (auto& v : x)
            v = std::clamp (1.6 * v, -0.5, 0.5);
    if (kind == Material::limitedMusic)
    {
        // A sample-peak limiter at 0.5: instant attack, 30 ms release, run
        // until its gain repeats with the period.
        std::vector<double> loud = x;
        for (auto& v : loud)
            v *= 2.0;
        double gain = 1.0;
        const double release = std::exp (-1.0 / (0.03 * rate));
        for (int pass = 0; pass < 3; ++pass)
            for (int i = 0; i < n; ++i)
            {
                const double size = std::abs (loud[(size_t) i]);
                gain = std::min (1.0 - (1.0 - gain) * release, size > 0.5 ? 0.5 / size : 1.0);
                x[(size_t) i] = loud[(size_t) i] * gain;
            }
    }
    return x;
}

// The band each rate's figures cover: 20 kHz where half the rate is barely
// above it, 0.45 x rate above.
double bandOf (double rate)
{
    return rate < 50000.0 ? 20000.0 / rate : 0.45;
}

constexpr double kRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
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

// The exact reconstruction is what the test computes, so check it on a
// periodic sine first: its peak is its amplitude, wherever the samples fall.
TEST (TruePeakMeter, TheExactPeriodicPeakOfASineIsItsAmplitude)
{
    std::vector<double> x (1024);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.7 * std::cos (2.0 * signals::kPi * 461.0 * (double) i / 1024.0 + 0.4);
    EXPECT_NEAR (exactPeriodicPeak (x), 0.7, 1.0e-9);
    // At half the rate only the cosine remains: samples +-0.7 cos(0.4).
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.7 * std::cos (signals::kPi * (double) i + 0.4);
    EXPECT_NEAR (exactPeriodicPeak (x), 0.7 * std::cos (0.4), 1.0e-9);
}

// Programme-like material band-limited as a converter or a resampler
// leaves it (to 20 kHz at 44.1 and 48 kHz, to 0.45 x rate above): noise,
// noise-like programme, the same clipped, music-like tones, clipped and
// sample-peak limited. Each periodic, so that its exact peak is known; each
// read in its steady state. Within 0.1 dB (the design: 0.01 dB).
TEST (TruePeakMeter, BandLimitedProgrammeReadsTheExactPeak)
{
    for (double rate : kRates)
        for (auto kind : { Material::noise, Material::programme, Material::clippedProgramme, Material::music,
                           Material::clippedMusic, Material::limitedMusic })
            for (std::uint32_t seed : { 1u, 2u })
            {
                SCOPED_TRACE (std::string (nameOf (kind)) + " at " + std::to_string ((int) rate) + ", seed " + std::to_string (seed));
                const auto x = bandLimited (periodicMaterial (kind, rate, 4096, seed), bandOf (rate));
                EXPECT_NEAR (steadyReadingDb (x, rate), ov::peakToDb (exactPeriodicPeak (x)), 0.1);
            }
}

// The same material left as clipping and limiting make it, with content up
// to half the rate. What lies within the last hundredth below half the rate
// no filter of practical length reconstructs exactly: an interpolator of 512
// taps per phase misses the exact peak of such noise by up to 0.16 dB, and
// this meter reads all of these within 0.14 dB. Within 0.2 dB.
TEST (TruePeakMeter, FullBandProgrammeReadsNearTheExactPeak)
{
    for (double rate : kRates)
        for (auto kind : { Material::noise, Material::programme, Material::clippedProgramme, Material::music,
                           Material::clippedMusic, Material::limitedMusic })
            for (std::uint32_t seed : { 1u, 2u })
            {
                SCOPED_TRACE (std::string (nameOf (kind)) + " at " + std::to_string ((int) rate) + ", seed " + std::to_string (seed));
                const auto x = periodicMaterial (kind, rate, 4096, seed);
                EXPECT_NEAR (steadyReadingDb (x, rate), ov::peakToDb (exactPeriodicPeak (x)), 0.2);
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

// libebur128 (4x with a 49-tap filter below 96 kHz, 2x to 192 kHz, none
// above) as an outside reference, where it reads the exact peak itself:
// steady sines (faded in and out over 20 ms) and band-limited programme
// (four periods, faded in and out over one). Wherever its reading is within
// 0.1 dB of the exact peak, this meter's is within 0.1 dB of its reading.
TEST (TruePeakMeter, AgreesWithLibebur128WhereItReadsTheExactPeak)
{
    const auto libebur128Db = [] (const std::vector<float>& x, double rate)
    {
        ebur128_state* reference = ebur128_init (1, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
        ebur128_add_frames_float (reference, x.data(), x.size());
        double peak = 0.0;
        ebur128_true_peak (reference, 0, &peak);
        ebur128_destroy (&reference);
        return 20.0 * std::log10 (peak);
    };

    int compared = 0, cases = 0;
    const auto compare = [&] (const std::vector<float>& x, double rate, double exactDb, const std::string& what)
    {
        ++cases;
        const double theirs = libebur128Db (x, rate);
        if (std::abs (theirs - exactDb) > 0.1)
            return;
        ++compared;
        EXPECT_NEAR (maximumDb (x, rate), theirs, 0.1) << what << " at " << rate << " Hz; exact " << exactDb;
    };

    for (double rate : kRates)
    {
        for (double frequency : { 100.0, 1000.0, 5000.0, 10000.0, 12000.0, 15000.0, 17000.0, 19000.0, 20000.0, 0.3 * rate, 0.4 * rate, 0.45 * rate })
        {
            if (frequency > bandOf (rate) * rate + 1.0)
                continue;
            auto x = signals::sine (rate, frequency, 0.5, (int) (0.5 * rate), 30.0);
            signals::fade (x, rate, 0.02);
            compare (x, rate, 20.0 * std::log10 (0.5), std::to_string ((int) frequency) + " Hz");
        }
        for (auto kind : { Material::noise, Material::programme, Material::clippedMusic, Material::limitedMusic })
        {
            const auto period = bandLimited (periodicMaterial (kind, rate, 4096, 5u), bandOf (rate));
            std::vector<float> x (4 * period.size());
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = (float) period[i % period.size()];
            signals::fade (x, rate, (double) period.size() / rate);
            compare (x, rate, ov::peakToDb (exactPeriodicPeak (period)), nameOf (kind));
        }
    }
    std::printf ("[   INFO   ] libebur128 within 0.1 dB of the exact peak in %d of %d cases\n", compared, cases);
    EXPECT_GE (compared, cases / 2);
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
