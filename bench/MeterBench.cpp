// Cost per frame of the loudness and true-peak meters, fed 512-frame blocks
// as the BEFORE role feeds them, next to libebur128 metering the same stereo
// signal (momentary, short-term, integrated and true peak) in the same run.

#include "dsp/LoudnessMeter.h"
#include "dsp/TruePeakMeter.h"

#include "Programme.h"
#include "Summary.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <vector>

using ov::LoudnessMeter;
using ov::TruePeakMeter;

namespace
{
using namespace olvo::bench;

// Block length in frames, not samples: a stereo block holds 1024 floats. Pass lengths need not be
// a multiple of it, so every loop below clips its last block.
constexpr int kBlockFrames = 512;

// Selects the signal level a benchmark plays, so that the cost of arithmetic on subnormal numbers
// can be compared with the cost on ordinary samples.
enum class Material { programme, denormal };

// The shared programme material, or the same scaled into the subnormal
// range of single precision.
const Programme& material (double sampleRate, Material kind)
{
    if (kind == Material::programme)
        return programme (sampleRate);

    // Scaled copies are kept per whole-number rate. Map nodes stay put when other rates are added,
    // so a returned reference remains valid for the rest of the run.
    static std::map<int, Programme> cache;
    auto& scaled = cache[(int) sampleRate];
    if (scaled.left.empty())
    {
        scaled = programme (sampleRate);
        // All three layouts are scaled, so planar and interleaved readers still see the same
        // signal. Single precision turns subnormal below about 1.18e-38: a sample of 0.5 becomes
        // 5e-40, small but not zero.
        for (auto* samples : { &scaled.left, &scaled.right, &scaled.interleaved })
            for (auto& x : *samples)
                x *= 1.0e-39f;
    }
    return scaled;
}

// Interleaved view for libebur128, which takes left and right alternating in one array; planar()
// serves the meters that take a pointer per channel.
const std::vector<float>& interleaved (double sampleRate, Material kind) { return material (sampleRate, kind).interleaved; }
const Programme& planar (double sampleRate, Material kind) { return material (sampleRate, kind); }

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

    // Plays one whole pass. Meter state and peak carry over from earlier calls, so repeated passes
    // act as one continuous stream.
    void run (const Programme& x)
    {
        for (size_t first = 0; first < x.frames(); first += kBlockFrames)
        {
            // At 48 kHz a pass of 96000 frames gives 187 full blocks, then one of 256 starting at
            // frame 95744; without the clip that block would read past the end of the channel.
            const int count = (int) std::min ((size_t) kBlockFrames, x.frames() - first);
            loudness.process (x.left.data() + first, x.right.data() + first, count);
            const double blockPeak = std::max (left.process (x.left.data() + first, count), right.process (x.right.data() + first, count));
            peak = std::max (peak, blockPeak);
        }
        // Making the results observable stops the compiler from discarding the metering as unused
        // work. Short-term loudness is read once per pass here, not per block.
        benchmark::DoNotOptimize (peak);
        benchmark::DoNotOptimize (loudness.shortTermLufs());
    }

    LoudnessMeter loudness;
    TruePeakMeter left, right;
    double peak = 0.0;
};

// Expects the total over all iterations, since the rate counter divides by the time of the whole
// run. A frame is one instant in time, whether the benchmark meters one channel or two.
void counters (benchmark::State& state, std::int64_t frames)
{
    state.SetItemsProcessed (frames);
    state.counters["frames/s"] = benchmark::Counter ((double) frames, benchmark::Counter::kIsRate);
}

void loudnessStereo (benchmark::State& state, Material material)
{
    const double rate = (double) state.range (0);
    // Fetched before the timed loop, so rendering or scaling the material on first use is not
    // counted.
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

// Meters the left channel alone, so its frame rate is per channel; a stereo signal needs this work
// twice.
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
    // Frames in 100 ms: 4410 at 44.1 kHz, 4800 at 48 kHz. Rounding guards against a product that
    // lands just below the whole number.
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
            // The offset counts floats, two per frame, while count is in frames.
            ebur128_add_frames_float (meter, x.data() + 2 * start, count);
            sinceReading += count;
            if (sinceReading >= hop)
            {
                // Subtracting keeps the remainder, so readings average one per 100 ms although
                // blocks do not divide it. At 48 kHz the first falls after 10 blocks (5120
                // frames), leaving 320, and the next after 9 more. One subtraction is enough
                // because a block is shorter than the hop at every rate used.
                sinceReading -= hop;
                ebur128_loudness_momentary (meter, &reading);
                ebur128_loudness_shortterm (meter, &reading);
                benchmark::DoNotOptimize (reading);
            }
        }
        frames += (std::int64_t) total;
    }
    // Read once, after the timed loop; the peak itself is tracked while frames are added.
    ebur128_true_peak (meter, 0, &reading);
    benchmark::DoNotOptimize (reading);
    ebur128_destroy (&meter);
    counters (state, frames);
}

// The BEFORE role and libebur128 on the same signal, both in 512-frame
// blocks, alternating within every iteration so that both see the same
// machine; the ratio of their times is the figure to watch.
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
        // Three clock readings split the iteration into two adjacent spans, each covering a full
        // pass, so reading the clock weighs little against the work.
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

    // Seconds summed over all iterations become nanoseconds per frame: 4.8 ms spent on 96000
    // frames is 50 ns/frame.
    const double ours = oursTime * 1.0e9 / (double) frames;
    const double theirs = theirsTime * 1.0e9 / (double) frames;
    state.counters["ours ns/frame"] = ours;
    state.counters["libebur128 ns/frame"] = theirs;
    state.counters["ratio"] = theirs / ours;
    // The ratio is libebur128's time over ours, so larger is better: 150 against 50 ns/frame gives
    // 3.00x and just meets the target. The rate in the name gives each rate its own row, while
    // repeated runs at one rate replace theirs.
    record ({ format ("BEFORE meters alone vs libebur128 (%.1f kHz)", rate / 1000.0), format ("%.1f ns/frame", ours),
              format ("%.2fx", theirs / ours), ">= 3x", theirs / ours >= 3.0 });
}

// Each value becomes the argument that the benchmarks read back as state.range (0).
void rates (benchmark::internal::Benchmark* b)
{
    for (int rate : { 44100, 48000, 96000, 192000 })
        b->Arg (rate);
}

BENCHMARK_CAPTURE (loudnessStereo, programme, Material::programme)->Apply (rates);
// Subnormal input is run at one rate only, to be set against the programme run at 48 kHz.
BENCHMARK_CAPTURE (loudnessStereo, denormal, Material::denormal)->Arg (48000);
BENCHMARK_CAPTURE (truePeakChannel, programme, Material::programme)->Apply (rates);
BENCHMARK_CAPTURE (truePeakChannel, denormal, Material::denormal)->Arg (48000);
BENCHMARK (beforeRole)->Apply (rates);
BENCHMARK (libebur128Stereo)->Apply (rates);
BENCHMARK (beforeRoleVsLibebur128)->Apply (rates)->Unit (benchmark::kMillisecond);
} // namespace
