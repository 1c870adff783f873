// Cost of one delay-thread run, and of our FFT against FFTW on the same data
// in the same run. The delay thread runs every 2 s, so "pct_of_period" is one
// run's share of that. Every time is the benchmark thread's CPU time: slices
// lost to other work on a shared machine count for neither side of a ratio.

#include "DelaySignals.h"
#include "Summary.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include "dsp/DelayEstimator.h"
#include "dsp/Fft.h"
#include "dsp/FftCorrelation.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace olvo::bench;

// Divisor for the share figure: a run of 5 ms is 0.25 % of the period, and the 1 % target leaves
// 20 ms.
constexpr double kRunPeriodSeconds = 2.0;

/** The delay estimator tests' dark, music-like material: noise through two one-pole low-passes at 1 kHz. */
std::vector<float> filteredNoise (int length, double sampleRate, unsigned seed)
{
    return delaytest::makeMaterial (delaytest::Material::filteredNoise, length, sampleRate, seed);
}

// A full 3 s capture of a chain that adds 10 ms.
struct Capture
{
    std::vector<float> before, after;
    // In samples at the capture's rate; the benchmarks require estimateDelay() to return exactly
    // this lag.
    int delay;
};

// Cuts both sides from one source that is longer than the capture by the delay. AFTER starts at
// the source's beginning and BEFORE starts delay samples into it, so after[t + delay] equals
// before[t]. At 48 kHz the delay is 480 samples. The estimator must be prepared first, because its
// getMaxSamples() sets the length.
Capture captureOf (const ov::DelayEstimator& estimator, double rate)
{
    const int n = estimator.getMaxSamples();
    const int delay = (int) (0.01 * rate);
    const auto source = filteredNoise (n + delay, rate, 1);
    return { { source.begin() + delay, source.end() }, { source.begin(), source.begin() + n }, delay };
}

// Times estimateDelay() alone with the thread's CPU clock; building the capture and preparing the
// estimator stay outside the sum. The counters and the table row come from that sum, not from the
// library's own timing.
void BM_EstimateDelay (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    ov::DelayEstimator estimator;
    estimator.prepare (rate);
    const auto capture = captureOf (estimator, rate);
    const int n = estimator.getMaxSamples();

    int lag = -1;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        lag = estimator.estimateDelay (capture.before.data(), capture.after.data(), n, estimator.getRateSamples()).lag;
        seconds += threadSeconds() - start;
        benchmark::DoNotOptimize (lag);
    }
    // A time counts only if the answer is right. The lag starts at -1, so a loop that never ran
    // fails here as well.
    if (lag != capture.delay)
        state.SkipWithError ("wrong delay");

    const double secondsPerRun = seconds / (double) state.iterations();
    state.counters["ms_per_run"] = 1e3 * secondsPerRun;
    state.counters["pct_of_period"] = 100.0 * secondsPerRun / kRunPeriodSeconds;
    const double share = 100.0 * secondsPerRun / kRunPeriodSeconds;
    record ({ format ("delay-estimation run, 3 s capture, %.1f kHz", rate / 1000.0), format ("%.2f ms", 1e3 * secondsPerRun),
              format ("%.3f%% of its 2 s period", share), "<= 1 %", share <= 1.0 });
}
BENCHMARK (BM_EstimateDelay)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);

// The same capture with its last two seconds faded into the subnormal float
// range, against the plain one, run by run: a processor that takes a slow
// path on subnormals would show it in the ratio.
void BM_EstimateDelay_SubnormalTail (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    ov::DelayEstimator estimator;
    estimator.prepare (rate);
    const auto plain = captureOf (estimator, rate);
    auto faded = plain;
    // Index rate is the end of the first second, which stays at full level so that there is still
    // a signal to find the delay in. Beyond it a sample of 0.5 becomes 5e-40, below the smallest
    // normal float of about 1.18e-38.
    for (auto* side : { &faded.before, &faded.after })
        for (size_t t = (size_t) rate; t < side->size(); ++t)
            (*side)[t] *= 1.0e-39f;
    const int n = estimator.getMaxSamples();

    int plainLag = -1, fadedLag = -1;
    double plainSeconds = 0.0, fadedSeconds = 0.0;
    for (auto _ : state)
    {
        // The reading in the middle ends the plain run and starts the faded one, so both share an
        // iteration and see similar machine load.
        double start = threadSeconds();
        plainLag = estimator.estimateDelay (plain.before.data(), plain.after.data(), n, estimator.getRateSamples()).lag;
        const double middle = threadSeconds();
        fadedLag = estimator.estimateDelay (faded.before.data(), faded.after.data(), n, estimator.getRateSamples()).lag;
        plainSeconds += middle - start;
        fadedSeconds += threadSeconds() - middle;
    }
    // The fade scales both sides over the same indices and moves nothing in time, so both runs
    // must report the same delay.
    if (plainLag != plain.delay || fadedLag != plain.delay)
        state.SkipWithError ("wrong delay");

    const auto iterations = (double) state.iterations();
    state.counters["plain_ms"] = 1e3 * plainSeconds / iterations;
    state.counters["subnormal_ms"] = 1e3 * fadedSeconds / iterations;
    state.counters["subnormal/plain"] = fadedSeconds / plainSeconds;
}
BENCHMARK (BM_EstimateDelay_SubnormalTail)->Unit (benchmark::kMillisecond);

// Shared by the plain transform and the correlation benchmark. The latter needs room for 2 * 18000
// - 1 = 35999 distinct lags, which fit without wrapping round.
constexpr int kFftSize = 65536;

std::vector<std::complex<double>> fftInput()
{
    std::mt19937 rng (2);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<std::complex<double>> x (kFftSize);
    for (auto& v : x)
        v = { u (rng), u (rng) };
    return x;
}

// Our complex transform in natural order against FFTW's estimate plan of
// the same size: both in the same iteration, on the same data, each timed
// alone. Arg 1 forces our SSE2 variant.
void BM_Fft65536_OursVsFftw (benchmark::State& state)
{
    const auto input = fftInput();
    const auto implementation = state.range (0) != 0 ? ov::Fft::Implementation::baseline : ov::Fft::Implementation::fastest;

    ov::Fft ours (kFftSize, implementation);
    std::vector<std::complex<double>> oursBuffer (kFftSize);

    // FFTW's allocator returns memory aligned for its SIMD code, and fftw_free must release it.
    // The plan below is in place: input and output are the same buffer.
    auto* fftwBuffer = fftw_alloc_complex (kFftSize);
    const fftw_plan plan = fftw_plan_dft_1d (kFftSize, fftwBuffer, fftwBuffer, FFTW_FORWARD, FFTW_ESTIMATE);

    double oursSeconds = 0.0, fftwSeconds = 0.0;
    for (auto _ : state)
    {
        // Both transforms overwrite their buffer, so the input is loaded again for each iteration;
        // otherwise the next one would transform the previous spectrum and the values would keep
        // growing. The copies are made before the clock starts.
        std::memcpy (oursBuffer.data(), input.data(), sizeof (double) * 2 * kFftSize);
        std::memcpy (fftwBuffer, input.data(), sizeof (double) * 2 * kFftSize);

        const double t0 = threadSeconds();
        ours.forward (oursBuffer.data());
        const double t1 = threadSeconds();
        fftw_execute (plan);
        const double t2 = threadSeconds();

        oursSeconds += t1 - t0;
        fftwSeconds += t2 - t1;
        benchmark::DoNotOptimize (oursBuffer.data());
        benchmark::DoNotOptimize (fftwBuffer);
        benchmark::ClobberMemory();
    }

    // |X| is about 256 here; double rounding leaves differences near 1e-12.
    double maxDifference = 0.0;
    // Compares the spectra of the last iteration, bin by bin. Neither side is rescaled, so our
    // forward transform must keep FFTW's unnormalised convention and its bin order. This has to
    // happen before the FFTW buffer is freed.
    for (int k = 0; k < kFftSize; ++k)
        maxDifference = std::max (maxDifference, std::abs (oursBuffer[(size_t) k] - std::complex<double> (fftwBuffer[k][0], fftwBuffer[k][1])));

    fftw_destroy_plan (plan);
    fftw_free (fftwBuffer);

    if (maxDifference > 1e-10)
        state.SkipWithError ("transforms disagree");

    const auto iterations = (double) state.iterations();
    state.counters["ours_us"] = 1e6 * oursSeconds / iterations;
    state.counters["fftw_us"] = 1e6 * fftwSeconds / iterations;
    state.counters["ours/fftw"] = oursSeconds / fftwSeconds;
    state.counters["avx"] = ours.usesAvx() ? 1.0 : 0.0;
    // Only the fastest variant is held to the 2x target. The forced baseline is recorded with an
    // empty target and -1, the value used for rows without a verdict.
    const bool fastest = implementation == ov::Fft::Implementation::fastest;
    record ({ std::string ("FFT, 65536 complex points, vs FFTW estimate plan") + (ours.usesAvx() ? " (AVX2)" : " (SSE2)"),
              format ("%.0f us", 1e6 * oursSeconds / iterations), format ("%.2fx FFTW's time", oursSeconds / fftwSeconds),
              fastest ? "<= 2x" : "", fastest ? (oursSeconds <= 2.0 * fftwSeconds ? 1 : 0) : -1 });
}
BENCHMARK (BM_Fft65536_OursVsFftw)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

// The estimator's job, correlating two real signals of 18000 points
// zero-padded to 65536: our packed transform and half-size inverse against
// FFTW's real-to-complex and complex-to-real estimate plans doing the same
// (two forward transforms, the cross-spectrum, one inverse). Each side's
// time includes loading the signals.
void BM_Correlation65536_OursVsFftw (benchmark::State& state)
{
    constexpr int count = 18000;
    const auto b = filteredNoise (count, 48000.0, 3);
    const auto a = filteredNoise (count, 48000.0, 4);

    ov::FftCorrelation ours;
    ours.prepare (kFftSize);

    // A real signal's spectrum is conjugate-symmetric, so FFTW's real transform stores just bins 0
    // to N/2, here 32769.
    constexpr int bins = kFftSize / 2 + 1;
    double* const inB = fftw_alloc_real (kFftSize);
    double* const inA = fftw_alloc_real (kFftSize);
    double* const out = fftw_alloc_real (kFftSize);
    fftw_complex* const specB = fftw_alloc_complex (bins);
    fftw_complex* const specA = fftw_alloc_complex (bins);
    const fftw_plan forwardB = fftw_plan_dft_r2c_1d (kFftSize, inB, specB, FFTW_ESTIMATE);
    const fftw_plan forwardA = fftw_plan_dft_r2c_1d (kFftSize, inA, specA, FFTW_ESTIMATE);
    // Reads specA, because the loop writes the cross-spectrum over A's spectrum. A complex-to-real
    // transform may also destroy its input; forwardA fills specA afresh in each iteration.
    const fftw_plan inverse = fftw_plan_dft_c2r_1d (kFftSize, specA, out, FFTW_ESTIMATE);

    double oursSeconds = 0.0, fftwSeconds = 0.0;
    for (auto _ : state)
    {
        const double t0 = threadSeconds();
        // B goes into the real parts and A into the imaginary parts, so one complex buffer carries
        // both signals. The zeros after count keep the circular correlation from folding distant
        // lags onto each other.
        auto* const z = ours.signals();
        for (int t = 0; t < count; ++t)
            z[t] = { b[(size_t) t], a[(size_t) t] };
        std::fill (z + count, z + kFftSize, std::complex<double> {});
        ours.compute();
        const double t1 = threadSeconds();

        std::copy (b.begin(), b.end(), inB);
        std::fill (inB + count, inB + kFftSize, 0.0);
        std::copy (a.begin(), a.end(), inA);
        std::fill (inA + count, inA + kFftSize, 0.0);
        fftw_execute (forwardB);
        fftw_execute (forwardA);
        for (int k = 0; k < bins; ++k)
        {
            // All four parts are read before specA is overwritten. The product is conj(B) * A,
            // which makes out[lag] the sum of b[t] * a[t + lag], so a positive lag means that A is
            // later. The division is needed because an FFTW forward and inverse pair scales by the
            // transform size.
            const double br = specB[k][0], bi = specB[k][1], ar = specA[k][0], ai = specA[k][1];
            specA[k][0] = (br * ar + bi * ai) / kFftSize;
            specA[k][1] = (br * ai - bi * ar) / kFftSize;
        }
        fftw_execute (inverse);
        const double t2 = threadSeconds();

        oursSeconds += t1 - t0;
        fftwSeconds += t2 - t1;
        benchmark::DoNotOptimize (out);
        benchmark::ClobberMemory();
    }

    double maxDifference = 0.0;
    // FFTW's output is circular, so negative lags sit at its end: lag -1 is out[65535] and lag
    // -17999 is out[47537]. Our at() takes the signed lag directly.
    for (int lag = -(count - 1); lag < count; ++lag)
        maxDifference = std::max (maxDifference, std::abs (ours.at (lag) - out[lag < 0 ? lag + kFftSize : lag]));

    fftw_destroy_plan (forwardB);
    fftw_destroy_plan (forwardA);
    fftw_destroy_plan (inverse);
    for (void* p : { (void*) inB, (void*) inA, (void*) out, (void*) specB, (void*) specA })
        fftw_free (p);

    if (maxDifference > 1e-9)
        state.SkipWithError ("correlations disagree");

    const auto iterations = (double) state.iterations();
    state.counters["ours_us"] = 1e6 * oursSeconds / iterations;
    state.counters["fftw_us"] = 1e6 * fftwSeconds / iterations;
    state.counters["ours/fftw"] = oursSeconds / fftwSeconds;
    // Recorded for information, with no target and hence no verdict.
    record ({ "correlation of two real 18000-point signals (the estimator's job) vs FFTW", format ("%.0f us", 1e6 * oursSeconds / iterations),
              format ("%.2fx FFTW's time", oursSeconds / fftwSeconds), "", -1 });
}
BENCHMARK (BM_Correlation65536_OursVsFftw)->Unit (benchmark::kMicrosecond);
} // namespace
