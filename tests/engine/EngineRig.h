#pragma once

// A BEFORE instance, a model effect chain and an AFTER engine in one host
// cycle, without a plug-in host: each cycle the BEFORE appends its input to
// its registry slot, the chain turns that input into the AFTER's input, and
// the engine processes it in place. Signals are functions of the sample's
// time, so any block split produces the same audio.

#include "support/AllocationCounter.h"
#include "dsp/DelayEstimator.h"
#include "engine/AfterEngine.h"
#include "engine/DelayCode.h"
#include "engine/DelayTracker.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace enginetest
{
using Source = std::function<float (int64_t time, int channel)>;

inline uint64_t mix (uint64_t x)
{
    // splitmix64 finaliser
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

/** Independent white noise on each channel, uniform in ±level. */
inline Source noise (float level, uint64_t seed = 1)
{
    return [=] (int64_t t, int c) {
        const uint64_t h = mix ((uint64_t) t * 2 + (uint64_t) c + (seed << 40));
        return level * (float) ((double) (h >> 11) / 9007199254740992.0 * 2.0 - 1.0);
    };
}

/** Noise through two one-pole low-passes, precomputed for `length` samples (silence after). */
inline Source lowPassedNoise (float level, double cutoff, double sampleRate, int64_t length, uint64_t seed = 2)
{
    auto samples = std::make_shared<std::vector<float>> ((size_t) (2 * length));
    const auto white = noise (1.0f, seed);
    const double k = 1.0 - std::exp (-2.0 * std::numbers::pi * cutoff / sampleRate);
    double state[2][2] {};
    for (int64_t t = 0; t < length; ++t)
        for (int c = 0; c < 2; ++c)
        {
            state[c][0] += k * (white (t, c) - state[c][0]);
            state[c][1] += k * (state[c][0] - state[c][1]);
            (*samples)[(size_t) (2 * t + c)] = level * (float) state[c][1];
        }

    return [samples, length] (int64_t t, int c) { return t >= 0 && t < length ? (*samples)[(size_t) (2 * t + c)] : 0.0f; };
}

inline Source sine (double frequency, float amplitude, double sampleRate, double rightPhase = 0.0)
{
    return [=] (int64_t t, int c) {
        return amplitude * (float) std::sin (2.0 * std::numbers::pi * frequency * (double) t / sampleRate + (c == 1 ? rightPhase : 0.0));
    };
}

inline Source silence()
{
    return [] (int64_t, int) { return 0.0f; };
}

/** What the chain between BEFORE and AFTER does. */
struct Chain
{
    int delay = 0;
    float gain = 1.0f;
    bool invert = false;
    bool mute = false;
};

inline float dbToGain (double db)
{
    return (float) std::pow (10.0, db / 20.0);
}

/** Names the cases of a TEST_P table after their `name` member. */
inline constexpr auto caseName = [] (const auto& info) { return std::string (info.param.name); };

/** What the delay thread does for an AFTER engine: every 2 s of audio it
    copies the capture, estimates the delay, tracks it and hands the engine
    the tracked delay and polarity. */
class DelayThread
{
public:
    explicit DelayThread (double rate) : sampleRate (rate), beforeCopy ((size_t) (3.0 * rate)), afterCopy (beforeCopy.size())
    {
        estimator.prepare (rate);
    }

    /** After each AFTER block of n samples. */
    void followBlock (ov::AfterEngine& engine, int n)
    {
        sinceEstimate += n;
        if (sinceEstimate >= (int64_t) (2.0 * sampleRate))
            estimateNow (engine);
    }

    void estimateNow (ov::AfterEngine& engine)
    {
        sinceEstimate = 0;
        if (const auto n = engine.copyCapture (beforeCopy.data(), afterCopy.data(), (int) beforeCopy.size()); n > 0)
            tracker.update (estimator.estimateDelay (beforeCopy.data(), afterCopy.data(), n, estimator.getRateSamples()));
        if (tracker.hasDelay())
            engine.setDelayCode (ov::encodeDelayCode (tracker.getDelay(), tracker.isInverted()));
    }

    ov::DelayTracker tracker;

private:
    double sampleRate;
    ov::DelayEstimator estimator;
    std::vector<float> beforeCopy, afterCopy;
    int64_t sinceEstimate = 0;
};

class Rig
{
public:
    Rig (double rate, int announcedBlock, int slotIndex = 0)
        : sampleRate (rate), slot (slotIndex), engine (std::make_unique<ov::AfterEngine>())
    {
        controls.pairIndex = slotIndex;
        engine->prepare (rate, announcedBlock);
        claim();
    }

    /** The BEFORE instance claims its slot (a new stream) and starts writing. */
    void claim()
    {
        registry.slot (slot).claim (sampleRate);
        claimed = true;
    }

    /** The BEFORE instance is removed. */
    void release()
    {
        registry.slot (slot).release();
        claimed = false;
    }

    /** MEASURE as the processor passes it on: measure mode, FREEZE off, a new measurement. */
    void pressMeasure()
    {
        controls.measureMode = ov::AfterEngine::kMeasure;
        controls.frozen = false;
        engine->requestMeasure();
    }

    /** STOP as the processor passes it on: the measurement fixed, FREEZE on. */
    void pressStop()
    {
        engine->requestStop();
        controls.frozen = true;
    }

    /** One host cycle of n samples: BEFORE, then the chain, then AFTER. */
    void cycle (int n)
    {
        beforeLeft.resize ((size_t) n);
        beforeRight.resize ((size_t) n);
        left.resize ((size_t) n);
        right.resize ((size_t) n);

        for (int i = 0; i < n; ++i)
        {
            const int64_t t = time + i;
            beforeLeft[(size_t) i] = source (t, 0);
            beforeRight[(size_t) i] = source (t, 1);
            left[(size_t) i] = chainOutput (t, 0);
            right[(size_t) i] = channels == 1 ? 0.0f : chainOutput (t, 1);
        }

        if (claimed && beforeWrites)
            registry.slot (slot).write (beforeLeft.data(), beforeRight.data(), n);

        if (record)
        {
            inLeft.insert (inLeft.end(), left.begin(), left.end());
            inRight.insert (inRight.end(), right.begin(), right.end());
        }

        float* ch[2] = { left.data(), right.data() };
        {
            const testing_support::AllocationScope scope;
            engine->processAfterBlock (registry, controls, ch, channels, n, offline);
            engineAllocations += scope.allocations();
        }

        if (record)
        {
            outLeft.insert (outLeft.end(), left.begin(), left.end());
            outRight.insert (outRight.end(), right.begin(), right.end());
        }

        time += n;
    }

    /** Cycles of `block` samples (the last one shorter) for `samples` samples. */
    void run (int64_t samples, int block)
    {
        while (samples > 0)
        {
            const int n = (int) std::min<int64_t> (block, samples);
            cycle (n);
            samples -= n;
        }
    }

    void runSeconds (double seconds, int block = 512) { run ((int64_t) std::llround (seconds * sampleRate), block); }

    float chainOutput (int64_t t, int channel) const
    {
        if (chain.mute || t - chain.delay < 0)
            return 0.0f;
        const float x = source (t - chain.delay, channel);
        return (chain.invert ? -chain.gain : chain.gain) * x;
    }

    /** The BEFORE signal as the engine should see it aligned at `delay`. */
    float beforeAt (int64_t t, int channel, int delay) const
    {
        return t - delay < 0 ? 0.0f : source (t - delay, channel);
    }

    double sampleRate;
    int slot;
    ov::Registry registry;
    std::unique_ptr<ov::AfterEngine> engine;
    ov::AfterEngine::Controls controls; // what the processor would hand the engine

    Source source = silence();
    Chain chain;
    int channels = 2;
    bool offline = false;
    bool claimed = false;
    bool beforeWrites = true; // false: the BEFORE holds its claim but is no longer processed
    bool record = false;
    int64_t engineAllocations = 0; // heap allocations made inside processAfterBlock

    int64_t time = 0;
    std::vector<float> inLeft, inRight, outLeft, outRight;

private:
    std::vector<float> beforeLeft, beforeRight, left, right;
};
} // namespace enginetest
