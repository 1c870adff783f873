// Both roles measured as a host runs them: processBlock of a BEFORE instance
// and of the AFTER instance it feeds (MEASURE running, 512-sample blocks,
// delay found and locked), each block also given to libebur128 metering the
// same stereo stream, timed block by block in the same loop; once with the
// pair in this process, once with it in a shared-memory segment. Then the
// memory an instance holds after prepareToPlay (an AFTER once its delay
// thread has sized the estimator), and what one claimed registry slot and the
// shared segment cost.

#include "Track.h"

#include "link/Registry.h"
#include "link/RegistrySegment.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace olvo::bench;

struct FrameTimes
{
    double before = 0.0, after = 0.0, reference = 0.0; // ns per stereo frame
};

// Plays the programme through the track for as long as the benchmark runs,
// libebur128 metering each block in the same loop; also set as counters.
FrameTimes playAndTime (benchmark::State& state, Track& track)
{
    const auto& x = programme (kRate);
    ReferenceMeter reference (kRate);

    Track::Times times;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        track.play (x, &times, &reference);
        frames += (std::int64_t) (x.frames() / kBlock * kBlock);
    }

    const auto perFrame = [&] (double seconds) { return seconds * 1.0e9 / (double) frames; };
    const FrameTimes t { perFrame (times.before), perFrame (times.after), perFrame (times.reference) };
    state.counters["BEFORE ns/frame"] = t.before;
    state.counters["AFTER ns/frame"] = t.after;
    state.counters["libebur128 ns/frame"] = t.reference;
    return t;
}

void processBlockVsLibebur128 (benchmark::State& state)
{
    auto track = std::make_unique<Track>();
    const auto [before, after, theirs] = playAndTime (state, *track);

    if (! track->linkedAndMeasuring())
    {
        state.SkipWithError ("the pair is not linked, locked and measuring");
        return;
    }

    record ({ "BEFORE processBlock vs libebur128 (48 kHz, 512)", format ("%.1f ns/frame", before),
              format ("%.2fx", theirs / before), ">= 3x", theirs / before >= 3.0 });
    record ({ "AFTER processBlock, MEASURE, vs libebur128 (48 kHz, 512)", format ("%.1f ns/frame", after),
              format ("%.2fx", theirs / after), ">= 1x", theirs / after >= 1.0 });
    record ({ "libebur128, M/S/I + true peak, one stereo stream", format ("%.1f ns/frame", theirs), "", "", -1 });
}

// The same track with its pair in a shared-memory segment, as the plug-in
// links whatever the host's process layout. The processors take the
// registry they find, so this track gets the segment only when no other
// track is alive.
void processBlockThroughSharedMemory (benchmark::State& state)
{
    const auto segment = ov::Registry::uniqueSegmentName ("bench");
    ov::Registry::setScope (ov::RegistryScope::segment (segment));
    auto track = std::make_unique<Track>();
    ov::Registry::setScope (ov::RegistryScope::thisProcess());

    if (track->before.getRegistry().reach() != ov::Registry::Reach::allProcesses)
        state.SkipWithError ("the track's pair is not in shared memory");

    const auto [before, after, theirs] = playAndTime (state, *track);
    if (! track->linkedAndMeasuring())
        state.SkipWithError ("the pair is not linked, locked and measuring");

    record ({ "BEFORE processBlock, pair in shared memory, vs libebur128", format ("%.1f ns/frame", before),
              format ("%.2fx", theirs / before), ">= 3x", theirs / before >= 3.0 });
    record ({ "AFTER processBlock, pair in shared memory, vs libebur128", format ("%.1f ns/frame", after),
              format ("%.2fx", theirs / after), ">= 1x", theirs / after >= 1.0 });

    track.reset();
    ov::Registry::removeSegment (segment);
}

// Bytes the C library hands out, small blocks and mapped ones alike.
std::int64_t bytesInUse()
{
    const auto info = mallinfo2();
    return (std::int64_t) info.uordblks + (std::int64_t) info.hblkhd;
}

std::string mebibytes (std::int64_t bytes)
{
    return format ("%.2f MiB", (double) bytes / (1024.0 * 1024.0));
}

void memoryPerInstance (benchmark::State& state)
{
    std::int64_t afterBytes48 = 0, afterBytes192 = 0, beforeBytes48 = 0, slotBytes = 0;
    for (auto _ : state)
    {
        // An AFTER instance alone first, so the registry it creates counts with it
        // but no slot's rings do (only a BEFORE claims a slot).
        const auto afterAt = [] (double rate) {
            const auto start = bytesInUse();
            auto after = std::make_unique<OlvoAudioProcessor>();
            after->runDelayEstimationManually();
            setPlain (*after, ov::params::role, 1.0f);
            after->prepareToPlay (rate, kBlock);
            after->flushPendingUpdate();
            after->runDelayEstimation(); // the delay thread's first run sizes its estimator
            return bytesInUse() - start;
        };
        afterBytes48 = afterAt (48000.0);
        afterBytes192 = afterAt (192000.0);

        {
            ov::Registry registry;
            const auto start = bytesInUse();
            registry.slot (3).claim (48000.0);
            slotBytes = bytesInUse() - start;
            registry.slot (3).release();
        }

        // A BEFORE instance next to an AFTER that keeps the registry alive,
        // the rings of the slot it claims included.
        auto keeper = std::make_unique<OlvoAudioProcessor>();
        keeper->runDelayEstimationManually();
        setPlain (*keeper, ov::params::role, 1.0f);
        const auto start = bytesInUse();
        auto before = std::make_unique<OlvoAudioProcessor>();
        before->runDelayEstimationManually();
        setPlain (*before, ov::params::role, 0.0f);
        before->prepareToPlay (48000.0, kBlock);
        before->flushPendingUpdate();
        beforeBytes48 = bytesInUse() - start;
    }

    state.counters["AFTER@48k bytes"] = (double) afterBytes48;
    state.counters["AFTER@192k bytes"] = (double) afterBytes192;
    state.counters["slot bytes"] = (double) slotBytes;
    record ({ "memory: AFTER instance after prepareToPlay and a delay run, 48 kHz", mebibytes (afterBytes48), "", "", -1 });
    record ({ "memory: AFTER instance after prepareToPlay and a delay run, 192 kHz", mebibytes (afterBytes192), "", "", -1 });
    // Until it becomes AFTER, a BEFORE holds its slot's rings and little else.
    const auto beforeOwnBytes = beforeBytes48 - slotBytes;
    record ({ "memory: BEFORE instance after prepareToPlay, 48 kHz (with its slot)", mebibytes (beforeBytes48),
              format ("slot + %.2f MiB", (double) beforeOwnBytes / (1024.0 * 1024.0)), "<= slot + 1 MiB",
              beforeOwnBytes <= 1024 * 1024 });
    record ({ "memory: one claimed registry slot", mebibytes (slotBytes), "", "", -1 });
    record ({ "memory: the shared pair segment (eight slots, once per user)", mebibytes ((std::int64_t) ov::segment::kSegmentBytes), "", "", -1 });
}

BENCHMARK (processBlockVsLibebur128)->Unit (benchmark::kMillisecond);
BENCHMARK (processBlockThroughSharedMemory)->Unit (benchmark::kMillisecond);
BENCHMARK (memoryPerInstance)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
