// Per-sample cost of one linked AFTER engine (stereo, MEASURE running so all
// six loudness meters and four true-peak meters work, BEFORE fed through the
// registry) next to libebur128 metering one stereo stream (momentary,
// short-term, integrated, true peak) in the same run. The engine meters two
// streams with 8x true peak, libebur128 one with 4x: a ratio of 1 or more
// means the whole AFTER role costs no more than one reference meter.

#include "link/LinkStatus.h"
#include "link/Registry.h"
#include "engine/AfterEngine.h"
#include "engine/DelayCode.h"

#include "Programme.h"
#include "Reference.h"
#include "Summary.h"

#include <benchmark/benchmark.h>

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
using namespace olvo::bench;

constexpr int kEngineBlock = 512;
constexpr int kChainDelay = 64;

/** A BEFORE instance, a chain (64-sample delay, −3 dB) and a linked AFTER
    engine, meeting in a registry of this process unless given another. */
struct LinkedPair
{
    explicit LinkedPair (double rate, std::shared_ptr<ov::Registry> where = std::make_shared<ov::Registry>())
        : registryHolder (std::move (where)), registry (*registryHolder), engine (std::make_unique<ov::AfterEngine>())
    {
        registry.slot (0).claim (rate);
        engine->prepare (rate, kEngineBlock);
        engine->setDelayCode (ov::encodeDelayCode (kChainDelay, false));
        controls.measureMode = ov::AfterEngine::kMeasure;
        engine->requestMeasure();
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
            engine->processAfterBlock (registry, controls, channels, 2, n, false);
        }
        benchmark::DoNotOptimize (workLeft.data());
    }

    std::shared_ptr<ov::Registry> registryHolder;
    ov::Registry& registry;
    ov::AfterEngine::Controls controls;
    std::unique_ptr<ov::AfterEngine> engine;
    std::vector<float> chainLeft, chainRight, workLeft, workRight;
};

// Both alternate within every iteration so that they see the same machine
// load; the ratio of their times is the figure to watch.
void afterEngineVsLibebur128 (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const auto frames = (std::int64_t) programme (rate).frames();

    LinkedPair pair (rate);
    ReferenceMeter reference (rate);
    double oursTime = 0.0, theirsTime = 0.0;
    std::int64_t played = 0;

    for (auto _ : state)
    {
        const double start = threadSeconds();
        pair.play (rate);
        const double middle = threadSeconds();
        reference.play (programme (rate), kEngineBlock);
        const double end = threadSeconds();

        oursTime += middle - start;
        theirsTime += end - middle;
        played += frames;
    }

    if (pair.engine->linkStatus() != ov::kLinked || ! ov::hasLevel (pair.engine->afterReadings().measuredLufs.load()))
        state.SkipWithError ("engine not linked or not measuring");

    const double ours = oursTime * 1.0e9 / (double) played;
    const double theirs = theirsTime * 1.0e9 / (double) played;
    state.counters["engine ns/frame"] = ours;
    state.counters["libebur128 ns/frame"] = theirs;
    state.counters["ratio"] = theirs / ours;
    record ({ format ("AFTER engine alone vs libebur128 (%.1f kHz)", rate / 1000.0), format ("%.1f ns/frame", ours),
              format ("%.2fx", theirs / ours), ">= 1x", theirs / ours >= 1.0 });
}

// The same pair with its slot in a shared-memory segment, where BEFORE and
// AFTER may be in different processes: what linking across processes costs
// the audio threads. Both registries alternate within every iteration.
void sharedSegmentVsThisProcess (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    const auto frames = (std::int64_t) programme (rate).frames();
    const auto segment = ov::Registry::uniqueSegmentName ("bench");

    {
        auto shared = ov::Registry::open (ov::RegistryScope::segment (segment));
        if (shared->reach() != ov::Registry::Reach::allProcesses)
        {
            state.SkipWithError ("no shared memory here");
            ov::Registry::removeSegment (segment);
            return;
        }

        LinkedPair local (rate), across (rate, shared);
        double localTime = 0.0, acrossTime = 0.0;
        std::int64_t played = 0;

        for (auto _ : state)
        {
            const double start = threadSeconds();
            local.play (rate);
            const double middle = threadSeconds();
            across.play (rate);
            const double end = threadSeconds();

            localTime += middle - start;
            acrossTime += end - middle;
            played += frames;
        }

        if (across.engine->linkStatus() != ov::kLinked)
            state.SkipWithError ("the pair in shared memory did not link");

        const double inProcess = localTime * 1.0e9 / (double) played;
        const double acrossProcesses = acrossTime * 1.0e9 / (double) played;
        state.counters["this process ns/frame"] = inProcess;
        state.counters["shared segment ns/frame"] = acrossProcesses;
        record ({ "BEFORE write + AFTER engine, pair in shared memory (48 kHz)", format ("%.1f ns/frame", acrossProcesses),
                  format ("%.3fx", acrossProcesses / inProcess), "<= 1.05x", acrossProcesses / inProcess <= 1.05 });
    }
    ov::Registry::removeSegment (segment);
}

BENCHMARK (afterEngineVsLibebur128)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (sharedSegmentVsThisProcess)->Unit (benchmark::kMillisecond);
} // namespace
