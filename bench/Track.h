#pragma once

#include "Programme.h"
#include "Reference.h"
#include "Summary.h"

#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// A host's track: a BEFORE instance, an effect chain (64-sample delay at
// -3 dB) and the AFTER instance it feeds, on pair 1, 48 kHz, 512-sample
// blocks, with the chain's delay found and locked and MEASURE running.
namespace olvo::bench
{
constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr int kChainDelay = 64;

inline void setParameter (OlvoAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// What reading the thread clock itself costs, taken off every timed block so
// that the per-block timing does not weigh on the side with the shorter calls.
inline double timerOverhead()
{
    static const double overhead = [] {
        double best = 1.0;
        for (int i = 0; i < 2000; ++i)
        {
            const double a = threadSeconds();
            const double b = threadSeconds();
            best = std::min (best, b - a);
        }
        return best;
    }();
    return overhead;
}

class Track
{
public:
    Track()
    {
        for (auto* p : { &before, &after })
        {
            p->runDelayEstimationManually();
            p->setNonRealtime (false);
        }
        setParameter (before, ov::params::role, 0.0f);
        setParameter (after, ov::params::role, 1.0f);
        setParameter (after, ov::params::mode, 1.0f);
        for (auto* p : { &before, &after })
            p->prepareToPlay (kRate, kBlock);
        before.flushPendingUpdate();
        after.flushPendingUpdate();

        buffer.setSize (2, kBlock);
        chainLine.assign (2 * kChainDelay, 0.0f);

        // Three estimation runs lock the chain's delay; then MEASURE starts.
        // These blocks stay out of an instruction count.
        const auto& x = programme (kRate);
        for (int run = 0; run < 3; ++run)
        {
            playBlocks (x, nullptr, nullptr, false);
            after.runDelayEstimation();
        }
        after.startMeasure();
    }

    bool linkedAndMeasuring() const
    {
        return after.engine.linkStatus() == ov::kLinked && after.delayAnalysis.isLocked()
               && after.delayAnalysis.delaySamples() == kChainDelay && after.engine.isMeasuring();
    }

    struct Times
    {
        double before = 0.0, after = 0.0, reference = 0.0;
    };

    /** Plays the programme once; with `times`, each role's processBlock and the
        reference's work on the same block are timed. */
    void play (const Programme& x, Times* times, ReferenceMeter* reference = nullptr) { playBlocks (x, times, reference, true); }

    OlvoAudioProcessor before, after;

    // Out of line, so that an instruction counter can count inside one role
    // only, and only in the blocks played after the set-up.
    [[gnu::noinline]] void processBeforeBlock (juce::MidiBuffer& midi) { before.processBlock (buffer, midi); }
    [[gnu::noinline]] void processAfterBlock (juce::MidiBuffer& midi) { after.processBlock (buffer, midi); }

private:
    void playBlocks (const Programme& x, Times* times, ReferenceMeter* reference, bool counted)
    {
        juce::MidiBuffer midi;
        const double overhead = timerOverhead();

        for (size_t start = 0; start + kBlock <= x.frames(); start += kBlock)
        {
            buffer.copyFrom (0, 0, x.left.data() + start, kBlock);
            buffer.copyFrom (1, 0, x.right.data() + start, kBlock);

            const double t0 = threadSeconds();
            if (counted)
                processBeforeBlock (midi);
            else
                before.processBlock (buffer, midi);
            const double t1 = threadSeconds();

            passThroughChain();

            const double t2 = threadSeconds();
            if (counted)
                processAfterBlock (midi);
            else
                after.processBlock (buffer, midi);
            const double t3 = threadSeconds();

            if (times != nullptr)
            {
                times->before += t1 - t0 - overhead;
                times->after += t3 - t2 - overhead;
            }
            if (reference != nullptr)
            {
                const double t4 = threadSeconds();
                reference->add (x.interleaved.data() + 2 * start, kBlock);
                times->reference += threadSeconds() - t4 - overhead;
            }
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // The effect chain between the two instances: a 64-sample delay at −3 dB.
    void passThroughChain()
    {
        for (int c = 0; c < 2; ++c)
        {
            float* line = chainLine.data() + c * kChainDelay;
            float* samples = buffer.getWritePointer (c);
            for (int i = 0; i < kBlock; ++i)
            {
                const float delayed = line[chainPosition[c]];
                line[chainPosition[c]] = samples[i];
                chainPosition[c] = (chainPosition[c] + 1) % kChainDelay;
                samples[i] = 0.7071f * delayed;
            }
        }
    }

    juce::AudioBuffer<float> buffer;
    std::vector<float> chainLine;
    int chainPosition[2] {};
};

} // namespace olvo::bench
