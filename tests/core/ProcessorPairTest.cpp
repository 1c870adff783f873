#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "core/ParameterRules.h"

#include <deque>
#include <random>

// Two processors in one process, BEFORE then AFTER per block, as a host runs a
// track; the delay estimation runs every 2 s of audio, deterministically.
namespace
{
void setParameter (OlvoAudioProcessor& p, const char* id, float plainValue)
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

            auto runBefore = [&] { before.processBlock (buffer, midi); };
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
                after.processBlock (buffer, midi);
                before.processBlock (input, midi);
            }
            else
            {
                runBefore();
                runChain();
                after.processBlock (buffer, midi);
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

    OlvoAudioProcessor before, after;
    double sampleRate;
    int blockSize;
    Programme programme;
    Chain chains[2];
    int64_t samplesSinceEstimate = 0;
    int estimationRuns = 0;
};
} // namespace

TEST (ProcessorPair, DelayIsPublishedAfterTheSecondRunAndLockedAfterTheThird)
{
    Track track;
    track.setChain (64);

    track.runEstimations (1);
    EXPECT_EQ (track.after.engine.linkStatus.load(), ov::kLinked);
    EXPECT_EQ (track.after.delaySamples.load(), 0);
    EXPECT_FALSE (track.after.delayLocked.load());

    track.runEstimations (1);
    EXPECT_EQ (track.after.delaySamples.load(), 64);
    EXPECT_EQ (track.after.engine.delayCode.load(), 128);
    EXPECT_FALSE (track.after.delayLocked.load());

    track.runEstimations (1);
    EXPECT_TRUE (track.after.delayLocked.load());
}

TEST (ProcessorPair, InvertedChainCarriesTheFlagFromTheFirstPublication)
{
    Track track;
    track.setChain (64, true);
    track.runEstimations (2);
    EXPECT_EQ (track.after.engine.delayCode.load(), 129);
    EXPECT_TRUE (track.after.delayInverted.load());
}

TEST (ProcessorPair, OneSampleWobbleIsIgnoredAndARealMoveNeedsThreeRuns)
{
    Track track;
    track.setChain (64);
    track.runEstimations (3);
    ASSERT_EQ (track.after.delaySamples.load(), 64);

    track.setChain (65);
    track.runEstimations (3);
    EXPECT_EQ (track.after.delaySamples.load(), 64);

    track.setChain (128);
    track.runEstimations (2);
    EXPECT_EQ (track.after.delaySamples.load(), 64);
    track.runEstimations (1);
    EXPECT_EQ (track.after.delaySamples.load(), 128);
}

TEST (ProcessorPair, DelaysFoundExactly)
{
    for (const auto delay : { 0, 1, 480, 4800, 47999 })
    {
        SCOPED_TRACE (delay);
        Track track;
        track.setChain (delay);
        track.runEstimations (2);
        EXPECT_EQ (track.after.delaySamples.load(), delay);
    }
}

TEST (ProcessorPair, WrongOrderIsReportedAfterTwoRunsAndClears)
{
    // Processed first, AFTER meets BEFORE's previous block: it leads by one block.
    Track track;
    track.setChain (0);
    track.runEstimations (1, true);
    EXPECT_FALSE (track.after.orderWrong.load()) << "one run is not enough";
    track.runEstimations (1, true);
    EXPECT_TRUE (track.after.orderWrong.load());

    track.runEstimations (1);
    EXPECT_FALSE (track.after.orderWrong.load());
}

TEST (ProcessorPair, PairChangePublishesZeroAtOnceInAutomaticMode)
{
    Track track;
    track.setChain (64);
    track.runEstimations (3);
    ASSERT_EQ (track.after.delaySamples.load(), 64);

    setParameter (track.after, ov::params::pair, 2.0f);
    track.settle();
    track.after.runDelayEstimation();
    EXPECT_EQ (track.after.delaySamples.load(), 0);
    EXPECT_EQ (track.after.engine.delayCode.load(), 0);
    EXPECT_FALSE (track.after.delayLocked.load());
}

TEST (ProcessorPair, ManualDelayIsReadEveryBlock)
{
    struct Case { double rate; float ms; int samples; };
    for (const auto& c : { Case { 44100.0, 10.0f, 441 }, Case { 48000.0, 10.0f, 480 }, Case { 48000.0, 0.0f, 0 } })
    {
        Track track (c.rate);
        setParameter (track.after, ov::params::delayAuto, 0.0f);
        setParameter (track.after, ov::params::delayMs, c.ms);
        track.run (0.05);
        EXPECT_EQ (track.after.delaySamples.load(), c.samples);
        EXPECT_EQ (track.after.engine.delayCode.load(), 2 * c.samples);
        EXPECT_TRUE (track.after.delayLocked.load());
        EXPECT_FALSE (track.after.delayInverted.load());
    }
}

TEST (ProcessorPair, RateChangeRescalesTheDelayInPrepare)
{
    Track track;
    track.setChain (480, true);
    track.runEstimations (2);
    ASSERT_EQ (track.after.delaySamples.load(), 480);

    track.prepare (96000.0);
    EXPECT_EQ (track.after.delaySamples.load(), 960);
    EXPECT_EQ (track.after.engine.delayCode.load(), 1921);
    EXPECT_FALSE (track.after.delayLocked.load());
}

TEST (ProcessorPair, BeforePublishesItsReadingsAndRestartsItsPeak)
{
    Track track;
    EXPECT_EQ (track.before.beforeTruePeakDb.load(), -100.0f);
    track.run (3.1);
    EXPECT_GT (track.before.beforeShortTermLufs.load(), -40.0f);
    EXPECT_GT (track.before.beforeTruePeakDb.load(), -20.0f);

    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    track.before.processBlock (silence, midi); // lets the interpolators' delay lines drain

    track.before.beforePeakResetRequest = true;
    track.before.processBlock (silence, midi);
    EXPECT_EQ (track.before.beforeTruePeakDb.load(), -100.0f) << "the request clears the maximum before the block is metered";
    EXPECT_FALSE (track.before.beforePeakResetRequest.load());
}

TEST (ProcessorPair, EmptyBlocksDoNothing)
{
    Track track;
    juce::MidiBuffer midi;
    const auto written = track.before.getRegistry().slot (0).writePosition.load();

    juce::AudioBuffer<float> noSamples (2, 0);
    juce::AudioBuffer<float> noChannels (0, 512);
    for (auto* p : { &track.before, &track.after })
    {
        p->processBlock (noSamples, midi);
        p->processBlock (noChannels, midi);
    }
    EXPECT_EQ (track.before.getRegistry().slot (0).writePosition.load(), written);
}
