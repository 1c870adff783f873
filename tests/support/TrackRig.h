#pragma once

#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"

#include <deque>
#include <functional>
#include <random>

// Two processors in one process, BEFORE then AFTER per block, as a host runs a
// track; the delay estimation runs every 2 s of audio, deterministically.
namespace olvo::test
{
inline void setParameter (OlvoAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** Programme-like material: noise through a gentle low-pass with a slow level envelope. */
class Programme
{
public:
    explicit Programme (double rate, unsigned seed = 7) : random (seed), sampleRate (rate) {}

    float next()
    {
        const auto white = noise (random);
        state = 0.8f * state + 0.2f * white;
        const auto t = static_cast<double> (n++) / sampleRate;
        const auto envelope = 0.3 + 0.25 * std::sin (2.0 * 3.14159265 * 0.7 * t) + 0.15 * std::sin (2.0 * 3.14159265 * 3.1 * t);
        return static_cast<float> (envelope) * state;
    }

private:
    std::mt19937 random;
    std::normal_distribution<float> noise { 0.0f, 0.5f };
    float state = 0.0f;
    double sampleRate;
    int64_t n = 0;
};

/** The chain between BEFORE and AFTER: a pure delay with optional inversion and gain. */
class Chain
{
public:
    void set (int delaySamples, bool invert = false, float gain = 1.0f)
    {
        delay = delaySamples;
        sign = invert ? -1.0f : 1.0f;
        this->gain = gain;
    }

    float process (float x)
    {
        line.push_back (x);
        float y = 0.0f;
        if ((int) line.size() > delay)
        {
            y = line.front();
            line.pop_front();
        }
        while ((int) line.size() > delay)
            line.pop_front();
        return sign * gain * y;
    }

private:
    std::deque<float> line;
    int delay = 0;
    float sign = 1.0f, gain = 1.0f;
};

class Track
{
public:
    explicit Track (double rate = 48000.0, int block = 512) : sampleRate (rate), blockSize (block), programme (rate)
    {
        for (auto* p : { &before, &after })
        {
            p->runDelayEstimationManually();
            p->setNonRealtime (false);
        }
        setParameter (before, ov::params::role, 0.0f);
        setParameter (after, ov::params::role, 1.0f);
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
    void run (double seconds, bool afterFirst = false)
    {
        const auto blocks = static_cast<int> (seconds * sampleRate / blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto x = programme.next();
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, 0.9f * x);
            }

            auto runBefore = [&] { audio ([&] { before.processBlock (buffer, midi); }); };
            auto runChain = [&] {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (c, i, chains[c].process (buffer.getSample (c, i)));
            };

            if (afterFirst)
            {
                // A host that processes the AFTER instance before the BEFORE instance.
                juce::AudioBuffer<float> input (buffer);
                runChain();
                audio ([&] { after.processBlock (buffer, midi); });
                audio ([&] { before.processBlock (input, midi); });
            }
            else
            {
                if (beforeProcessed)
                    runBefore();
                runChain();
                audio ([&] { after.processBlock (buffer, midi); });
            }

            samplesSinceEstimate += blockSize;
            if (samplesSinceEstimate >= static_cast<int64_t> (2.0 * sampleRate))
            {
                samplesSinceEstimate = 0;
                after.runDelayEstimation();
                ++estimationRuns;
            }
        }
    }

    /** Runs audio until `count` more estimation runs have happened. */
    void runEstimations (int count, bool afterFirst = false)
    {
        const auto target = estimationRuns + count;
        while (estimationRuns < target)
            run (0.1, afterFirst);
    }

    void setChain (int delay, bool invert = false)
    {
        for (auto& c : chains)
            c.set (delay, invert);
    }

    /** Wraps every processBlock call, e.g. to count what the audio thread does. */
    std::function<void (const std::function<void()>&)> audio = [] (const std::function<void()>& f) { f(); };
    /** False: the host stops processing BEFORE (bypassed or frozen track). */
    bool beforeProcessed = true;

    OlvoAudioProcessor before, after;
    double sampleRate;
    int blockSize;
    Programme programme;
    Chain chains[2];
    int64_t samplesSinceEstimate = 0;
    int estimationRuns = 0;
};
} // namespace olvo::test
