#pragma once

#include "Programme.h"
#include "Reference.h"
#include "Summary.h"

#include "common/DelayChain.h"
#include "core/BusLayouts.h"
#include "common/PairTrack.h"

#include <benchmark/benchmark.h>

#include <algorithm>

// A host's track: a BEFORE instance, an effect chain (64-sample delay at
// -3 dB) and the AFTER instance it feeds, on pair 1, 48 kHz, 512-sample
// blocks, with the chain's delay found and locked and MEASURE running.
namespace olvo::bench
{
constexpr int kBlock = 512;
constexpr double kRate = 48000.0;
constexpr int kChainDelay = 64;

using common::setPlain;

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

class Track : public common::PairTrack
{
public:
    explicit Track (ov::LayoutId layout = ov::LayoutId::stereo) : PairTrack (kRate)
    {
        common::insertLive (before, common::Role::before);
        common::insertLive (after, common::Role::after);
        setPlain (after, ov::params::mode, 1.0f);
        const auto set = ov::buses::channelSetOf (layout);
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (set);
        buses.outputBuses.add (set);
        for (auto* p : { &before, &after })
        {
            p->setBusesLayout (buses);
            p->prepareToPlay (kRate, kBlock);
        }
        before.flushPendingUpdate();
        after.flushPendingUpdate();

        channels = std::max (2, set.size());
        setChannels (channels, channels);
        input.setSize (channels, kBlock);
        chain.set (kChainDelay, false, 0.7071f);

        // Three estimation runs lock the chain's delay; then MEASURE starts.
        // These blocks stay out of an instruction count. The blocks measured
        // afterwards run no estimation in between: the delay thread's work is
        // none of processBlock's.
        const auto& x = programme (kRate);
        while (estimationRuns < 3)
            playBlocks (x, nullptr, nullptr, false);
        estimateDelay = false;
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
    [[gnu::noinline]] void processBeforeBlock (juce::AudioBuffer<float>& block) { before.processBlock (block, midi); }
    [[gnu::noinline]] void processAfterBlock (juce::AudioBuffer<float>& block) { after.processBlock (block, midi); }

private:
    OlvoAudioProcessor* beforeInstance() override { return &before; }
    OlvoAudioProcessor* afterInstance (int index) override { return index == 0 ? &after : nullptr; }
    void runChain (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, int n) override { chain.process (in, out, n); }

    void process (OlvoAudioProcessor& p, juce::AudioBuffer<float>& block) override
    {
        const double t0 = threadSeconds();
        if (! counted)
            PairTrack::process (p, block);
        else if (&p == &before)
            processBeforeBlock (block);
        else
            processAfterBlock (block);
        const double spent = threadSeconds() - t0 - timerOverhead();

        if (times != nullptr)
            (&p == &before ? times->before : times->after) += spent;
    }

    void playBlocks (const Programme& x, Times* t, ReferenceMeter* reference, bool countedCalls)
    {
        times = t;
        counted = countedCalls;

        for (size_t start = 0; start + kBlock <= x.frames(); start += kBlock)
        {
            input.copyFrom (0, 0, x.left.data() + start, kBlock);
            input.copyFrom (1, 0, x.right.data() + start, kBlock);
            // Further channels play the same programme from elsewhere in it.
            for (int c = 2; c < channels; ++c)
            {
                const auto& from = c % 2 == 0 ? x.left : x.right;
                const size_t shifted = (start + (size_t) c * 4801u) % (x.frames() - kBlock);
                input.copyFrom (c, 0, from.data() + shifted, kBlock);
            }
            cycle (input, kBlock);

            if (reference != nullptr)
            {
                const double t4 = threadSeconds();
                reference->add (x.interleaved.data() + 2 * start, kBlock);
                times->reference += threadSeconds() - t4 - timerOverhead();
            }
        }
        benchmark::DoNotOptimize (input.getReadPointer (0));
    }

    int channels = 2;
    juce::AudioBuffer<float> input;
    common::DelayChain chain;
    Times* times = nullptr;
    bool counted = false;
};

} // namespace olvo::bench
