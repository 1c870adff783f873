// Per-sample cost of one linked AFTER engine (stereo, MEASURE running so all
// six loudness meters and four true-peak meters work, BEFORE fed through the
// registry) next to libebur128 metering one stereo stream (momentary,
// short-term, integrated, true peak) in the same run. The engine meters two
// streams with 8x true peak, libebur128 one with 4x: a ratio of 1 or more
// means the whole AFTER role costs no more than one reference meter.

#include "core/Registry.h"
#include "dsp/AfterEngine.h"
#include "dsp/DelayCode.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr int kEngineBlock = 512;

// CPU time of this thread: on a loaded machine, wall time also counts the
// moments either side spent descheduled, which swamps the ratio.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}
constexpr int kChainDelay = 64;

// Two seconds of programme-like stereo material: noise through a gentle
// low-pass under a slow level envelope.
struct Programme
{
    std::vector<float> left, right, interleaved;
};

const Programme& programme (double sampleRate)
{
    static std::map<int, Programme> cache;
    auto& p = cache[(int) sampleRate];
    if (! p.left.empty())
        return p;

    const int frames = (int) (2.0 * sampleRate);
    p.left.resize ((size_t) frames);
    p.right.resize ((size_t) frames);
    p.interleaved.resize ((size_t) frames * 2);
    std::uint32_t state = 0x2468ace1u;
    float smoothed[2] {};
    for (int n = 0; n < frames; ++n)
    {
        const double envelope = 0.3 * (1.2 + std::sin (2.0 * M_PI * 0.7 * n / sampleRate));
        for (int c = 0; c < 2; ++c)
        {
            state = state * 1664525u + 1013904223u;
            const float white = (float) ((double) state / 4294967296.0 * 2.0 - 1.0);
            smoothed[c] += 0.3f * (white - smoothed[c]);
            const auto value = (float) (envelope * smoothed[c]);
            (c == 0 ? p.left : p.right)[(size_t) n] = value;
            p.interleaved[(size_t) (2 * n + c)] = value;
        }
    }
    return p;
}

/** A BEFORE instance, a chain (64-sample delay, −3 dB) and a linked AFTER engine. */
struct LinkedPair
{
    explicit LinkedPair (double rate) : engine (std::make_unique<ov::AfterEngine>())
    {
        registry.slot (0).claim (rate);
        engine->prepare (rate, kEngineBlock);
        engine->delayCode = ov::encodeDelayCode (kChainDelay, false);
        engine->measureMode = ov::AfterEngine::kMeasure;
        engine->measureResetRequest = true;
        engine->measuring = true;
        engine->setWindowSeconds (10);

        const auto& x = programme (rate);
        chainLeft.assign (x.left.size(), 0.0f);
        chainRight.assign (x.right.size(), 0.0f);
        for (size_t i = kChainDelay; i < x.left.size(); ++i)
        {
            chainLeft[i] = 0.7f * x.left[i - kChainDelay];
            chainRight[i] = 0.7f * x.right[i - kChainDelay];
        }
        workLeft.resize (kEngineBlock);
        workRight.resize (kEngineBlock);
    }

    /** Plays the programme once, BEFORE's writes and the chain's copies included
        (about 1 ns per frame, counted against the engine). */
    void play (double rate)
    {
        const auto& x = programme (rate);
        float* channels[2] = { workLeft.data(), workRight.data() };

        for (size_t start = 0; start < x.left.size(); start += kEngineBlock)
        {
            const int n = (int) std::min<size_t> (kEngineBlock, x.left.size() - start);
            registry.slot (0).write (x.left.data() + start, x.right.data() + start, n);
            std::copy_n (chainLeft.data() + start, n, workLeft.data());
            std::copy_n (chainRight.data() + start, n, workRight.data());
            engine->processAfterBlock (registry, channels, 2, n, false);
        }
        benchmark::DoNotOptimize (workLeft.data());
    }

    ov::Registry registry;
    std::unique_ptr<ov::AfterEngine> engine;
    std::vector<float> chainLeft, chainRight, workLeft, workRight;
};

/** libebur128 as a real meter uses it: 512-frame blocks, momentary and
    short-term read every 100 ms, integrated and true peak kept running. */
struct ReferenceMeter
{
    explicit ReferenceMeter (double rate)
        : state (ebur128_init (2, (unsigned long) rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)),
          hop ((size_t) std::lround (0.1 * rate))
    {
    }

    ~ReferenceMeter() { ebur128_destroy (&state); }

    void play (double rate)
    {
        const auto& x = programme (rate);
        const size_t total = x.left.size();
        double reading = 0.0;
        for (size_t start = 0; start < total; start += kEngineBlock)
        {
            const size_t count = std::min<size_t> (kEngineBlock, total - start);
            ebur128_add_frames_float (state, x.interleaved.data() + 2 * start, count);
            sinceReading += count;
            if (sinceReading >= hop)
            {
                sinceReading -= hop;
                ebur128_loudness_momentary (state, &reading);
                ebur128_loudness_shortterm (state, &reading);
                benchmark::DoNotOptimize (reading);
            }
        }
    }

    ebur128_state* state;
    size_t hop;
    size_t sinceReading = 0;
};

struct RatioSummary
{
    std::map<int, double> ratios;

    ~RatioSummary()
    {
        for (const auto& [rate, ratio] : ratios)
            std::printf ("%d Hz: AFTER engine per sample (two streams, MEASURE, 8x true peak) ratio vs libebur128 (one stream, 4x): %.2f (target >= 1)\n",
                         rate, ratio);
    }
};

RatioSummary summary;

// Both alternate within every iteration so that they see the same machine
// load; the ratio of their times is the figure to watch.
void afterEngineVsLibebur128 (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto frames = (std::int64_t) programme (rate).left.size();

    LinkedPair pair (rate);
    ReferenceMeter reference (rate);
    double oursTime = 0.0, theirsTime = 0.0;
    std::int64_t played = 0;

    for (auto _ : state)
    {
        const double start = threadSeconds();
        pair.play (rate);
        const double middle = threadSeconds();
        reference.play (rate);
        const double end = threadSeconds();

        oursTime += middle - start;
        theirsTime += end - middle;
        played += frames;
    }

    if (pair.engine->linkStatus.load() != ov::kLinked || ! ov::hasLevel (pair.engine->afterReadings.measuredLufs.load()))
        state.SkipWithError ("engine not linked or not measuring");

    const double ours = oursTime * 1.0e9 / (double) played;
    const double theirs = theirsTime * 1.0e9 / (double) played;
    state.counters["engine ns/frame"] = ours;
    state.counters["libebur128 ns/frame"] = theirs;
    state.counters["ratio"] = theirs / ours;
    summary.ratios[(int) rate] = theirs / ours;
}

BENCHMARK (afterEngineVsLibebur128)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
} // namespace
