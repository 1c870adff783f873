// Cost of one delay-thread run and of our FFT against FFTW on the same data.
// The delay thread runs every 2 s, so "period%" is one run's share of that.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include "dsp/DelayEstimator.h"
#include "dsp/Fft.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr double kRunPeriodSeconds = 2.0;

std::vector<float> filteredNoise (int length, double sampleRate, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> g (0.0, 1.0);
    const double k = 1.0 - std::exp (-2.0 * 3.141592653589793 * 1000.0 / sampleRate);
    double y1 = 0.0, y2 = 0.0;
    std::vector<float> x ((size_t) length);
    for (auto& v : x)
    {
        y1 += k * (g (rng) - y1);
        y2 += k * (y1 - y2);
        v = (float) (1.5 * y2);
    }
    return x;
}

void BM_EstimateDelay (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    ov::DelayEstimator estimator;
    estimator.prepare (rate);

    // A full 3 s capture of a chain that adds 10 ms.
    const int n = estimator.getMaxSamples();
    const int delay = (int) (0.01 * rate);
    const auto source = filteredNoise (n + delay, rate, 1);
    std::vector<float> before (source.begin() + delay, source.end());
    std::vector<float> after (source.begin(), source.begin() + n);

    int lag = -1;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        const auto r = estimator.estimateDelay (before.data(), after.data(), n, estimator.getRateSamples());
        lag = r.lag;
        benchmark::DoNotOptimize (lag);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (lag != delay)
        state.SkipWithError ("wrong delay");

    const double secondsPerRun = elapsed.count() / (double) state.iterations();
    state.counters["ms_per_run"] = 1e3 * secondsPerRun;
    state.counters["pct_of_period"] = 100.0 * secondsPerRun / kRunPeriodSeconds;
}
BENCHMARK (BM_EstimateDelay)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();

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

// Both transforms in the same iteration, on the same data, each timed alone.
void BM_Fft65536_OursVsFftw (benchmark::State& state)
{
    const auto input = fftInput();

    ov::Fft ours (kFftSize);
    std::vector<std::complex<double>> oursBuffer (kFftSize);

    auto* fftwBuffer = fftw_alloc_complex (kFftSize);
    const fftw_plan plan = fftw_plan_dft_1d (kFftSize, fftwBuffer, fftwBuffer, FFTW_FORWARD, FFTW_ESTIMATE);

    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0.0, fftwSeconds = 0.0;

    for (auto _ : state)
    {
        std::memcpy (oursBuffer.data(), input.data(), sizeof (double) * 2 * kFftSize);
        std::memcpy (fftwBuffer, input.data(), sizeof (double) * 2 * kFftSize);

        auto t0 = Clock::now();
        ours.forward (oursBuffer.data());
        auto t1 = Clock::now();
        fftw_execute (plan);
        auto t2 = Clock::now();

        oursSeconds += std::chrono::duration<double> (t1 - t0).count();
        fftwSeconds += std::chrono::duration<double> (t2 - t1).count();
        benchmark::DoNotOptimize (oursBuffer.data());
        benchmark::DoNotOptimize (fftwBuffer);
        benchmark::ClobberMemory();
    }

    double maxDifference = 0.0;
    for (int k = 0; k < kFftSize; ++k)
        maxDifference = std::max (maxDifference, std::abs (oursBuffer[(size_t) k] - std::complex<double> (fftwBuffer[k][0], fftwBuffer[k][1])));

    fftw_destroy_plan (plan);
    fftw_free (fftwBuffer);

    if (maxDifference > 1e-8)
        state.SkipWithError ("transforms disagree");

    const auto iterations = (double) state.iterations();
    state.counters["ours_us"] = 1e6 * oursSeconds / iterations;
    state.counters["fftw_us"] = 1e6 * fftwSeconds / iterations;
    state.counters["ours/fftw"] = oursSeconds / fftwSeconds;
}
BENCHMARK (BM_Fft65536_OursVsFftw)->Unit (benchmark::kMicrosecond);
} // namespace
