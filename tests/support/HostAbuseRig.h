#pragma once

#include "support/TestHelpers.h"
#include "support/TrackRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

// A track as a careless host runs it: instances inserted and removed at any
// time, blocks of any length, a BEFORE that stalls or runs late, spoiled
// samples on either side. It records what the plug-in must never do (a
// BEFORE that changes its audio, a non-finite AFTER output for finite input)
// instead of stopping at the first block.
namespace olvo::test
{
inline bool finiteLufs (double v) { return std::isfinite (v) && (v == ov::kNoLevel || (v > -130.0 && v < 40.0)); }
inline bool finiteDbtp (double v) { return std::isfinite (v) && (v == ov::kNoLevel || (v > -100.0 && v < 60.0)); }

/** Every reading a user or a saved project can see is a number in its range. */
inline testing::AssertionResult saneReadings (const OlvoAudioProcessor& p)
{
    auto failure = [] (const char* what, double v) { return testing::AssertionFailure() << what << " = " << v; };

    for (const auto* side : { &p.engine.beforeReadings(), &p.engine.afterReadings() })
    {
        const char* name = side == &p.engine.beforeReadings() ? "BEFORE " : "AFTER ";
        if (! finiteLufs (side->momentaryLufs.load())) return failure (name, side->momentaryLufs.load()) << " momentary";
        if (! finiteLufs (side->shortTermLufs.load())) return failure (name, side->shortTermLufs.load()) << " short-term";
        if (! finiteLufs (side->integratedLufs.load())) return failure (name, side->integratedLufs.load()) << " integrated";
        if (! finiteLufs (side->measuredLufs.load())) return failure (name, side->measuredLufs.load()) << " measured";
        if (! finiteDbtp (side->truePeakDbtp.load())) return failure (name, side->truePeakDbtp.load()) << " true peak";
        if (! finiteDbtp (side->measuredTruePeakDbtp.load())) return failure (name, side->measuredTruePeakDbtp.load()) << " measured true peak";
        if (! std::isfinite (side->plrLu.load())) return failure (name, side->plrLu.load()) << " PLR";
    }

    const auto gain = p.engine.appliedGainDb();
    const auto compensation = p.engine.compensationDb();
    const auto difference = p.engine.levelDifferenceDb();
    if (! (std::abs (gain) <= 36.0)) return failure ("applied gain", gain);
    if (! (std::abs (compensation) <= 24.0)) return failure ("compensation", compensation);
    if (! (std::isnan (difference) || std::isfinite (difference))) return failure ("level difference", difference);
    if (const auto s = p.engine.linkStatus(); s < ov::kLinked || s >= ov::kLinkStatusCount) return failure ("link status", s);
    if (p.delayAnalysis.delaySamples() < 0) return failure ("delay", p.delayAnalysis.delaySamples());
    if (p.engine.delayCode() < 0) return failure ("delay code", p.engine.delayCode());
    if (! finiteLufs (p.beforeSide.shortTermLufs())) return failure ("BEFORE view short-term", p.beforeSide.shortTermLufs());
    if (! finiteDbtp (p.beforeSide.truePeakDb())) return failure ("BEFORE view true peak", p.beforeSide.truePeakDb());
    return testing::AssertionSuccess();
}

/** BEFORE at the start of a chain (a delay with a gain), AFTER at its end, on
    pair 1 (the shared pair track, common/PairTrack.h); further BEFORE
    instances (duplicates) run on audio of their own. */
class AbusedTrack : public common::PairTrack
{
public:
    static constexpr int kChainDelay = 480; // 10 ms at 48 kHz
    static constexpr float kChainGainDb = -6.0f;

    explicit AbusedTrack (double rate = 48000.0, int block = 512)
        : PairTrack (rate), blockSize (block), programme (Programme::Kind::quick, rate)
    {
        before = insertProcessor (true, 1, rate, block);
        after = insertProcessor (false, 1, rate, block);
        setChain (kChainDelay);
    }

    void setChain (int delay) { chain.set (delay, false, std::pow (10.0f, kChainGainDb / 20.0f)); }

    /** Prepares every instance again, as a host does on a rate or block size change. */
    void prepare (double rate, int block)
    {
        sampleRate = rate;
        blockSize = block;
        for (auto* p : instances())
            p->prepareToPlay (rate, block);
        settle();
    }

    void settle()
    {
        for (auto* p : instances())
            p->flushPendingUpdate();
    }

    std::vector<OlvoAudioProcessor*> instances()
    {
        std::vector<OlvoAudioProcessor*> all;
        for (auto* p : { before.get(), after.get() })
            if (p != nullptr)
                all.push_back (p);
        for (auto& p : duplicates)
            all.push_back (p.get());
        return all;
    }

    void setListen (int listen) { setPlain (*after, ov::params::listen, static_cast<float> (listen)); }

    /** Runs at least `seconds` of audio; every 2 s of it, one delay-estimation run on AFTER. */
    void run (double seconds)
    {
        const auto target = static_cast<int64_t> (seconds * sampleRate);
        for (int64_t done = 0; done < target;)
        {
            const int n = nextBlockSize != nullptr ? nextBlockSize() : blockSize;
            playBlock (n);
            done += std::max (n, 1);
        }
    }

    /** Forgets what earlier runs measured about the output. */
    void clearCounts()
    {
        nonFiniteOutputs = alteredBeforeSamples = 0;
        programmeEnergy = outputEnergy = 0.0;
    }

    double outputToProgrammeDb() const { return 10.0 * std::log10 ((outputEnergy + 1.0e-30) / (programmeEnergy + 1.0e-30)); }

    std::unique_ptr<OlvoAudioProcessor> before, after;
    std::vector<std::unique_ptr<OlvoAudioProcessor>> duplicates;

    // How the host behaves, besides the pair track's own switches.
    std::function<int()> nextBlockSize;      // block lengths; blockSize when empty
    std::function<void (float* const*, int)> spoilBefore; // on BEFORE's input; the chain removes it again
    std::function<void (float* const*, int)> spoilAfter;  // on AFTER's input
    std::function<void()> beforeEachBlock;   // e.g. automation from the audio thread
    /** Wraps every processBlock call, e.g. to count what the audio thread does. */
    std::function<void (const std::function<void()>&)> audio = [] (const std::function<void()>& f) { f(); };

    // What happened since clearCounts.
    int64_t nonFiniteOutputs = 0;    // AFTER output samples not finite where its input was
    int64_t alteredBeforeSamples = 0; // BEFORE output samples that differ from its input (bit for bit)
    double programmeEnergy = 0.0, outputEnergy = 0.0;

    int blockSize;

private:
    void playBlock (int n)
    {
        if (beforeEachBlock != nullptr)
            beforeEachBlock();

        for (auto* b : { &clean, &other, &beforeIo, &beforeIn })
            b->setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            const auto x = programme.next();
            clean.setSample (0, i, x);
            clean.setSample (1, i, 0.9f * x);
            const auto y = duplicateProgramme.next();
            other.setSample (0, i, y);
            other.setSample (1, i, -y);
        }

        // BEFORE's input: the programme, spoiled when asked. BEFORE must hand it on bit for bit.
        beforeIo.makeCopyOf (clean, true);
        if (spoilBefore != nullptr)
            spoilBefore (beforeIo.getArrayOfWritePointers(), n);
        beforeIn.makeCopyOf (beforeIo, true);

        cycle (beforeIo, n);
    }

    OlvoAudioProcessor* beforeInstance() override { return before.get(); }
    OlvoAudioProcessor* afterInstance (int index) override { return index == 0 ? after.get() : nullptr; }

    void playBefore (juce::AudioBuffer<float>& block, int n) override
    {
        if (before != nullptr && beforeProcessed)
        {
            process (*before, block);
            alteredBeforeSamples += differingSamples (block, beforeIn, n);
        }
        for (auto& d : duplicates)
            process (*d, other);
    }

    // The chain gets the clean programme: it removed whatever spoiled BEFORE's input.
    void runChain (const juce::AudioBuffer<float>&, juce::AudioBuffer<float>& out, int n) override
    {
        chain.process (clean, out, n);
        if (spoilAfter != nullptr)
            spoilAfter (out.getArrayOfWritePointers(), n);
    }

    void afterPlayed (int, const juce::AudioBuffer<float>& output, int n) override
    {
        const auto& input = afterInput();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const auto in = input.getSample (c, i), out = output.getSample (c, i);
                if (std::isfinite (in) && ! std::isfinite (out))
                    ++nonFiniteOutputs;
                if (std::isfinite (out))
                    outputEnergy += (double) out * out;
                programmeEnergy += (double) in * in;
            }
    }

    void process (OlvoAudioProcessor& p, juce::AudioBuffer<float>& block) override
    {
        audio ([&] { PairTrack::process (p, block); });
    }

    static int64_t differingSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int n)
    {
        int64_t count = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                count += std::memcmp (a.getReadPointer (c, i), b.getReadPointer (c, i), sizeof (float)) != 0 ? 1 : 0;
        return count;
    }

    Programme programme, duplicateProgramme { Programme::Kind::quick, 48000.0, 99 };
    common::DelayChain chain;
    juce::AudioBuffer<float> clean, other, beforeIo, beforeIn;
};
} // namespace olvo::test

namespace olvo::test
{
/** Valid saved states for a role: every other parameter, the pair (from
    `pairs`), the scale (sometimes out of range), the render choice and the
    frozen compensation varied, from a seed. */
inline std::vector<juce::MemoryBlock> variedStates (bool before, int count, unsigned seed, std::vector<int> pairs = { 1 })
{
    std::mt19937 random (seed);
    auto uniform = [&random] (float lo, float hi) { return std::uniform_real_distribution<float> (lo, hi) (random); };
    auto pick = [&random] (int n) { return static_cast<int> (random() % (unsigned) n); };

    OlvoAudioProcessor source;
    std::vector<juce::MemoryBlock> states;

    for (int k = 0; k < count; ++k)
    {
        setPlain (source, ov::params::role, before ? 0.0f : 1.0f);
        setPlain (source, ov::params::pair, static_cast<float> (pairs[(size_t) pick ((int) pairs.size())]));
        setPlain (source, ov::params::listen, static_cast<float> (pick (3)));
        setPlain (source, ov::params::mode, static_cast<float> (pick (2)));
        setPlain (source, ov::params::window, static_cast<float> (pick (3)));
        setPlain (source, ov::params::freeze, static_cast<float> (pick (2)));
        setPlain (source, ov::params::trim, uniform (-12.0f, 12.0f));
        setPlain (source, ov::params::delayAuto, static_cast<float> (pick (2)));
        setPlain (source, ov::params::delayMs, uniform (0.0f, 1000.0f));
        source.setRenderCompensated (pick (2) == 1);
        source.uiScale = uniform (0.5f, 2.5f);

        auto block = save (source);
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        xml->setAttribute ("fixedDb", uniform (-30.0f, 30.0f));
        block.reset();
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        states.push_back (block);
    }

    return states;
}

/** The state of a freshly inserted instance of a role on pair 1. */
inline juce::MemoryBlock freshState (bool before)
{
    OlvoAudioProcessor source;
    setPlain (source, ov::params::role, before ? 0.0f : 1.0f);
    return save (source);
}
} // namespace olvo::test
