// How close the true-peak meter reads programme-like material: periodic
// noise, programme and music-like tones (clipped and limited too), whose
// exact peak the trigonometric interpolation of one period gives, read in
// their steady state; and libebur128 as an outside reference. Test signals
// of known peak: TruePeakSignalsTest.cpp.

#include <gtest/gtest.h>

#include "dsp/Fft.h"
#include "dsp/Levels.h"
#include "dsp/Signals.h"
#include "dsp/TruePeakMeter.h"
#include "dsp/TruePeakReading.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using ov::TruePeakMeter;
using truepeaktest::bandOf;
using truepeaktest::kRates;
using truepeaktest::maximumDb;

namespace
{
using Implementation = TruePeakMeter::Implementation;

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
} // namespace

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
