// Cost per frame of the loudness and true-peak meters, fed 512-frame blocks
// as the BEFORE role feeds them, next to libebur128 metering the same stereo
// signal (momentary, short-term, integrated and true peak) in the same run.

#include "dsp/LoudnessMeter.h"
#include "dsp/TruePeakMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int kBlockFrames = 512;
constexpr double kPi = 3.14159265358979323846;

enum class Material { programme, denormal };

// Two seconds of stereo programme-like material: noise through a gentle
// low-pass with a slow level envelope, or the same scaled into the
// subnormal range of single precision.
const std::vector<float>& interleaved (double sampleRate, Material material)
{
    static std::map<std::pair<int, int>, std::vector<float>> cache;
    auto& signal = cache[{ (int) sampleRate, (int) material }];
    if (! signal.empty())
        return signal;

    const int frames = (int) (2.0 * sampleRate);
    signal.resize ((size_t) frames * 2);
    std::uint32_t state = 0x12345678u;
    float smoothed[2] {};
    for (int n = 0; n < frames; ++n)
    {
        const double envelope = 0.3 * (1.2 + std::sin (2.0 * kPi * 0.7 * n / sampleRate));
        for (int c = 0; c < 2; ++c)
        {
            state = state * 1664525u + 1013904223u;
            const float white = (float) ((double) state / 4294967296.0 * 2.0 - 1.0);
            smoothed[c] += 0.3f * (white - smoothed[c]);
            const float value = (float) (envelope * smoothed[c]);
            signal[(size_t) (2 * n + c)] = material == Material::denormal ? value * 1.0e-39f : value;
        }
    }
    return signal;
}

struct Planar
{
    std::vector<float> left, right;
    size_t frames() const { return left.size(); }
};

// The same material with each channel in its own array, as a host hands it over.
const Planar& planar (double sampleRate, Material material)
{
    static std::map<std::pair<int, int>, Planar> cache;
    auto& channels = cache[{ (int) sampleRate, (int) material }];
    if (! channels.left.empty())
        return channels;

    const auto& x = interleaved (sampleRate, material);
    for (size_t i = 0; i < x.size(); i += 2)
    {
        channels.left.push_back (x[i]);
        channels.right.push_back (x[i + 1]);
    }
    return channels;
}

// What the BEFORE role does with each host block: the stereo loudness meter
// and a true-peak meter on each channel, every meter over the whole block.
struct BeforeMeters
{
    explicit BeforeMeters (double rate)
    {
        loudness.prepare (rate);
        left.prepare (rate);
        right.prepare (rate);
    }

    void run (const Planar& x)
    {
        for (size_t first = 0; first < x.frames(); first += kBlockFrames)
        {
            const int count = (int) std::min ((size_t) kBlockFrames, x.frames() - first);
            loudness.process (x.left.data() + first, x.right.data() + first, count);
            const double blockPeak = std::max (left.process (x.left.data() + first, count), right.process (x.right.data() + first, count));
            peak = std::max (peak, blockPeak);
        }
        benchmark::DoNotOptimize (peak);
        benchmark::DoNotOptimize (loudness.shortTermLufs());
    }

    LoudnessMeter loudness;
    TruePeakMeter left, right;
    double peak = 0.0;
};

void counters (benchmark::State& state, std::int64_t frames)
{
    state.SetItemsProcessed (frames);
    state.counters["frames/s"] = benchmark::Counter ((double) frames, benchmark::Counter::kIsRate);
}

void loudnessStereo (benchmark::State& state, Material material)
{
    const double rate = (double) state.range (0);
    const auto& x = planar (rate, material);
    LoudnessMeter meter;
    meter.prepare (rate);
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        for (size_t first = 0; first < x.frames(); first += kBlockFrames)
            meter.process (x.left.data() + first, x.right.data() + first, (int) std::min ((size_t) kBlockFrames, x.frames() - first));
        frames += (std::int64_t) x.frames();
        benchmark::DoNotOptimize (meter.shortTermLufs());
    }
    counters (state, frames);
}

void truePeakChannel (benchmark::State& state, Material material)
{
    const double rate = (double) state.range (0);
    const auto& x = planar (rate, material);
    TruePeakMeter meter;
    meter.prepare (rate);
    float peak = 0.0f;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        for (size_t first = 0; first < x.frames(); first += kBlockFrames)
            peak = std::max (peak, meter.process (x.left.data() + first, (int) std::min ((size_t) kBlockFrames, x.frames() - first)));
        frames += (std::int64_t) x.frames();
        benchmark::DoNotOptimize (peak);
    }
    counters (state, frames);
}

void beforeRole (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto& x = planar (rate, Material::programme);
    BeforeMeters meters (rate);
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        meters.run (x);
        frames += (std::int64_t) x.frames();
    }
    counters (state, frames);
}

// libebur128 as a real meter uses it: 512-frame blocks, momentary and
// short-term read every 100 ms, integrated and true peak kept running.
void libebur128Stereo (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto& x = interleaved (rate, Material::programme);
    ebur128_state* meter = ebur128_init (2, (unsigned long) rate,
                                         EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    const size_t hop = (size_t) std::lround (0.1 * rate);
    size_t sinceReading = 0;
    double reading = 0.0;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        const size_t total = x.size() / 2;
        for (size_t start = 0; start < total; start += kBlockFrames)
        {
            const size_t count = std::min ((size_t) kBlockFrames, total - start);
            ebur128_add_frames_float (meter, x.data() + 2 * start, count);
            sinceReading += count;
            if (sinceReading >= hop)
            {
                sinceReading -= hop;
                ebur128_loudness_momentary (meter, &reading);
                ebur128_loudness_shortterm (meter, &reading);
                benchmark::DoNotOptimize (reading);
            }
        }
        frames += (std::int64_t) total;
    }
    ebur128_true_peak (meter, 0, &reading);
    benchmark::DoNotOptimize (reading);
    ebur128_destroy (&meter);
    counters (state, frames);
}

// Processor time of this thread, so that time slices lost to other work on
// a shared machine count for neither side.
double threadSeconds()
{
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
#else
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
#endif
}

// The BEFORE role and libebur128 on the same signal, both in 512-frame
// blocks, alternating within every iteration so that both see the same
// machine; the ratio of their times is the figure to watch.
struct RatioSummary
{
    std::map<int, double> ratios;

    ~RatioSummary()
    {
        for (const auto& [rate, ratio] : ratios)
            std::printf ("%d Hz: BEFORE per frame (stereo loudness + 2 true-peak) ratio vs libebur128: %.2f (target >= 3)\n",
                         rate, ratio);
    }
};

RatioSummary summary;

void beforeRoleVsLibebur128 (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto& x = interleaved (rate, Material::programme);
    const size_t total = x.size() / 2;

    const auto& channels = planar (rate, Material::programme);
    BeforeMeters meters (rate);
    ebur128_state* reference = ebur128_init (2, (unsigned long) rate,
                                             EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    const size_t hop = (size_t) std::lround (0.1 * rate);

    double reading = 0.0;
    size_t sinceReading = 0;
    double oursTime = 0.0, theirsTime = 0.0;
    std::int64_t frames = 0;

    for (auto _ : state)
    {
        const double start = threadSeconds();
        meters.run (channels);
        const double middle = threadSeconds();

        for (size_t first = 0; first < total; first += kBlockFrames)
        {
            const size_t count = std::min ((size_t) kBlockFrames, total - first);
            ebur128_add_frames_float (reference, x.data() + 2 * first, count);
            sinceReading += count;
            if (sinceReading >= hop)
            {
                sinceReading -= hop;
                ebur128_loudness_momentary (reference, &reading);
                ebur128_loudness_shortterm (reference, &reading);
                benchmark::DoNotOptimize (reading);
            }
        }
        const double end = threadSeconds();

        oursTime += middle - start;
        theirsTime += end - middle;
        frames += (std::int64_t) total;
    }
    ebur128_destroy (&reference);

    const double ours = oursTime * 1.0e9 / (double) frames;
    const double theirs = theirsTime * 1.0e9 / (double) frames;
    state.counters["ours ns/frame"] = ours;
    state.counters["libebur128 ns/frame"] = theirs;
    state.counters["ratio"] = theirs / ours;
    summary.ratios[(int) rate] = theirs / ours;
}

void rates (benchmark::internal::Benchmark* b)
{
    for (int rate : { 44100, 48000, 96000, 192000 })
        b->Arg (rate);
}

BENCHMARK_CAPTURE (loudnessStereo, programme, Material::programme)->Apply (rates);
BENCHMARK_CAPTURE (loudnessStereo, denormal, Material::denormal)->Arg (48000);
BENCHMARK_CAPTURE (truePeakChannel, programme, Material::programme)->Apply (rates);
BENCHMARK_CAPTURE (truePeakChannel, denormal, Material::denormal)->Arg (48000);
BENCHMARK (beforeRole)->Apply (rates);
BENCHMARK (libebur128Stereo)->Apply (rates);
BENCHMARK (beforeRoleVsLibebur128)->Apply (rates)->Unit (benchmark::kMillisecond);
} // namespace
