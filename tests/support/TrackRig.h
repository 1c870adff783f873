#pragma once

#include "common/DelayChain.h"
#include "common/PairTrack.h"
#include "common/Programme.h"
#include "support/TestHelpers.h"

#include <functional>
#include <memory>

// Two processors in one process, BEFORE then AFTER per block, as a host runs a
// track (the shared pair track, common/PairTrack.h); the delay estimation runs
// every 2 s of audio, deterministically.
namespace olvo::test
{
using common::Programme;

/** A processor as a host inserts one: role and pair set, prepared, its
    asynchronous update run; the test drives its delay estimation. */
inline std::unique_ptr<OlvoAudioProcessor> insertProcessor (bool before, int pair, double rate = 48000.0, int maxBlock = 512)
{
    auto p = std::make_unique<OlvoAudioProcessor>();
    common::insertLive (*p, before ? common::Role::before : common::Role::after);
    setPlain (*p, ov::params::pair, static_cast<float> (pair));
    p->prepareToPlay (rate, maxBlock);
    p->flushPendingUpdate();
    return p;
}

/** A track's BEFORE and AFTER instances, inserted live; every processBlock
    call goes through `audio`. The subclass plays the chain. */
class InstancePair : public common::PairTrack
{
public:
    explicit InstancePair (double rate) : PairTrack (rate)
    {
        common::insertLive (before, common::Role::before);
        common::insertLive (after, common::Role::after);
    }

    /** Wraps every processBlock call, e.g. to count what the audio thread does. */
    std::function<void (const std::function<void()>&)> audio = [] (const std::function<void()>& f) { f(); };

    OlvoAudioProcessor before, after;

protected:
    OlvoAudioProcessor* beforeInstance() override { return &before; }
    OlvoAudioProcessor* afterInstance (int index) override { return index == 0 ? &after : nullptr; }
    void process (OlvoAudioProcessor& p, juce::AudioBuffer<float>& block) override
    {
        audio ([&] { PairTrack::process (p, block); });
    }
};

/** BEFORE, a chain (a delay, with a polarity and a gain) and AFTER on pair 1,
    playing one channel of programme into BEFORE, the right channel a scaled
    copy of the left. */
class Track : public InstancePair
{
public:
    /** What enters BEFORE. */
    struct Material
    {
        Programme programme;
        float rightGain;
    };

    explicit Track (double rate = 48000.0, int block = 512)
        : Track (rate, block, { Programme (Programme::Kind::quick, rate), 0.9f })
    {
    }

    Track (double rate, int block, Material what) : InstancePair (rate), blockSize (block), material (what)
    {
        input.setSize (2, blockSize);
        prepare (rate);
    }

    void prepare (double rate)
    {
        sampleRate = rate;
        for (auto* p : { &before, &after })
            p->prepareToPlay (rate, blockSize);
        settle();
    }

    /** Runs the asynchronous updates (slot claims) as the message thread would. */
    void settle()
    {
        before.flushPendingUpdate();
        after.flushPendingUpdate();
    }

    /** Runs audio; every 2 s of it, one delay-estimation run on the AFTER instance. */
    void run (double seconds)
    {
        const auto blocks = static_cast<int> (seconds * sampleRate / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto x = material.programme.next();
                input.setSample (0, i, x);
                input.setSample (1, i, material.rightGain * x);
            }
            cycle (input, blockSize);
        }
    }

    /** Runs audio until `count` more estimation runs have happened. */
    void runEstimations (int count)
    {
        const auto target = estimationRuns + count;
        while (estimationRuns < target)
            run (0.1);
    }

    void setChain (int delay, bool invert = false, float gain = 1.0f) { chain.set (delay, invert, gain); }

    const int blockSize;

private:
    void runChain (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, int n) override { chain.process (in, out, n); }

    Material material;
    common::DelayChain chain;
    juce::AudioBuffer<float> input;
};
} // namespace olvo::test
