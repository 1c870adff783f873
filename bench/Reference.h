#pragma once

#include "Programme.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <cmath>

// libebur128 metering one stereo stream as a real meter uses it: host-sized
// blocks, momentary and short-term read every 100 ms, integrated and true
// peak kept running. The reference every audio figure is set against.
namespace olvo::bench
{
class ReferenceMeter
{
public:
    explicit ReferenceMeter (double rate)
        : state (ebur128_init (2, (unsigned long) rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)),
          hop ((size_t) std::lround (0.1 * rate))
    {
    }

    ~ReferenceMeter() { ebur128_destroy (&state); }

    ReferenceMeter (const ReferenceMeter&) = delete;
    ReferenceMeter& operator= (const ReferenceMeter&) = delete;

    // Out of line, so that an instruction counter can count inside it only.
    [[gnu::noinline]] void add (const float* interleavedFrames, size_t count)
    {
        ebur128_add_frames_float (state, interleavedFrames, count);
        sinceReading += count;
        if (sinceReading >= hop)
        {
            sinceReading -= hop;
            double reading = 0.0;
            ebur128_loudness_momentary (state, &reading);
            ebur128_loudness_shortterm (state, &reading);
            benchmark::DoNotOptimize (reading);
        }
    }

    void play (const Programme& x, size_t blockFrames)
    {
        for (size_t start = 0; start < x.frames(); start += blockFrames)
            add (x.interleaved.data() + 2 * start, std::min (blockFrames, x.frames() - start));
    }

private:
    ebur128_state* state;
    size_t hop;
    size_t sinceReading = 0;
};
} // namespace olvo::bench
