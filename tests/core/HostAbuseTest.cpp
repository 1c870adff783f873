#include <gtest/gtest.h>

#include "core/HostAbuseChecks.h"
#include "editor/EditorTestSupport.h"
#include "support/HostAbuseRig.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace olvo::test;

// What hosts do to plug-ins that the documentation of no host promises
// against, as the host calls them: odd block lengths, preparation at any
// moment, state loads on other threads, automation from everywhere. What
// befalls the pair (instances coming and going, a partner that stops or runs
// late, garbage samples): HostAbusePairTest.cpp.

//==============================================================================
TEST (HostAbuse, BlocksOfAnyLengthUpToTwiceTheAnnouncedMaximumWhileMeasuring)
{
    constexpr int announced = 512;
    AbusedTrack track (48000.0, announced);
    std::mt19937 random (17);

    // Mostly random lengths, with the edges a host can reach every few blocks.
    int64_t blocks = 0;
    track.nextBlockSize = [&]
    {
        ++blocks;
        switch (random() % 8)
        {
            case 0: return 0;
            case 1: return 2 * announced;
            case 2: return announced + 1;
            case 3: return 1;
            default: return static_cast<int> (random() % (2 * announced + 1));
        }
    };

    setPlain (*track.after, ov::params::mode, static_cast<float> (ov::params::measure));
    track.settle();
    track.run (4.5); // the delay is found on the second estimation run
    track.after->startMeasure();

    for (int listen : { ov::params::processed, ov::params::original, ov::params::delta, ov::params::processed })
    {
        track.setListen (listen);
        track.run (2.0);
        EXPECT_TRUE (saneReadings (*track.after));
        EXPECT_TRUE (saneReadings (*track.before));
    }

    EXPECT_GT (blocks, 500);
    EXPECT_EQ (track.alteredBeforeSamples, 0);
    EXPECT_EQ (track.nonFiniteOutputs, 0);
    EXPECT_EQ (track.after->engine.linkStatus(), ov::kLinked);
    EXPECT_EQ (track.after->delayAnalysis.delaySamples(), AbusedTrack::kChainDelay);

    // The measurement saw the same programme on both sides, block lengths notwithstanding.
    const auto& engine = track.after->engine;
    EXPECT_NEAR (engine.beforeReadings().measuredLufs.load() - engine.afterReadings().measuredLufs.load(), kChainLossDb, 0.1);
    EXPECT_NEAR (engine.beforeReadings().measuredTruePeakDbtp.load() - engine.afterReadings().measuredTruePeakDbtp.load(), kChainLossDb, 0.1);
    EXPECT_NEAR (engine.beforeReadings().integratedLufs.load(), track.before->beforeSide.shortTermLufs(), 3.0);

    track.after->stopMeasure();
    track.run (2.0);
    EXPECT_NEAR (engine.compensationDb(), kChainLossDb, 0.1);
    expectDeltaNulls (track);
}

//==============================================================================
class HostAbuseWithEditors : public olvo::editortest::EditorTest {};

TEST_F (HostAbuseWithEditors, PrepareAtChangingRatesWhileStatesLoadOnAnotherThread)
{
    AbusedTrack track;

    // Mostly states of the instance's own role; some swap the roles, so that
    // slot claims move and the editors change their layout under the loads.
    auto statesFor = [] (bool before, unsigned seed)
    {
        auto states = variedStates (before, 9, seed, { 1, 2 });
        for (auto& swapped : variedStates (! before, 3, seed + 100, { 1, 2 }))
            states.push_back (swapped);
        return states;
    };
    const auto beforeStates = statesFor (true, 1);
    const auto afterStates = statesFor (false, 2);

    std::unique_ptr<juce::AudioProcessorEditor> beforeEditor (track.before->createEditorIfNeeded());
    std::unique_ptr<juce::AudioProcessorEditor> afterEditor (track.after->createEditorIfNeeded());
    ASSERT_NE (beforeEditor, nullptr);
    ASSERT_NE (afterEditor, nullptr);

    auto tickEditors = [&]
    {
        for (auto* editor : { beforeEditor.get(), afterEditor.get() })
            if (auto* olvo = dynamic_cast<OlvoAudioProcessorEditor*> (editor))
                olvo->timerCallback();
    };

    // A host restoring presets from a thread of its own, at any moment.
    std::atomic<bool> loading { true };
    std::atomic<int> loads { 0 };
    std::thread loader ([&]
    {
        std::mt19937 random (5);
        while (loading.load())
        {
            const bool toBefore = (random() & 1) != 0;
            const auto& states = toBefore ? beforeStates : afterStates;
            load (toBefore ? *track.before : *track.after, states[random() % states.size()]);
            ++loads;
            std::this_thread::yield();
        }
    });

    std::mt19937 random (3);
    std::vector<double> rates { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const int blockSizes[] { 64, 256, 512, 1024 };

    for (int round = 0; round < 3; ++round)
    {
        std::shuffle (rates.begin(), rates.end(), random);
        for (const auto rate : rates)
        {
            SCOPED_TRACE (rate);
            track.prepare (rate, blockSizes[random() % 4]);
            track.run (0.1);
            dispatchPendingMessages();
            tickEditors();
            track.after->setRenderCompensated (random() % 2 == 0); // the editor's render option, clicked
            track.run (0.1);

            const auto saved = save (*track.after); // hosts save while they load, too
            EXPECT_GT (saved.getSize(), 8u);
            EXPECT_TRUE (saneReadings (*track.after));
            EXPECT_TRUE (saneReadings (*track.before));
        }
    }

    loading = false;
    loader.join();
    dispatchPendingMessages();
    EXPECT_GT (loads.load(), 0);
    EXPECT_EQ (track.nonFiniteOutputs, 0);

    // A known session again: both on pair 1, automatic delay, at 48 kHz.
    load (*track.before, freshState (true));
    load (*track.after, freshState (false));
    track.prepare (48000.0, 512);
    track.clearCounts();
    recover (track, 8.5); // the delay the storm left is in use until the second estimation run
    tickEditors();
    expectLinkedAndMatched (track, "after the storm");
    expectDeltaNulls (track);
    EXPECT_EQ (track.alteredBeforeSamples, 0);
}

//==============================================================================
TEST (HostAbuse, ProcessingAfterReleaseResourcesOrBeforeAnyPrepare)
{
    // Never prepared: both roles leave the audio as it came, and link nothing.
    {
        auto before = std::make_unique<OlvoAudioProcessor>();
        auto after = std::make_unique<OlvoAudioProcessor>();
        setPlain (*before, ov::params::role, 0.0f);
        before->flushPendingUpdate();

        juce::AudioBuffer<float> buffer (2, 700), original (2, 700);
        Programme programme (Programme::Kind::quick, 48000.0);
        for (int i = 0; i < 700; ++i)
            for (int c = 0; c < 2; ++c)
                original.setSample (c, i, programme.next());

        for (auto* p : { before.get(), after.get() })
        {
            buffer.makeCopyOf (original);
            juce::MidiBuffer midi;
            p->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), 700 * sizeof (float)), 0);
        }
        EXPECT_EQ (before->getRegistry().slot (0).writers(), 0);
        EXPECT_EQ (after->engine.linkStatus(), ov::kLinkNoBefore);
    }

    // releaseResources keeps nothing from working: processing goes on as before it.
    AbusedTrack track;
    track.run (4.5);
    for (auto* p : track.instances())
        p->releaseResources();
    track.run (6.5);
    EXPECT_EQ (track.alteredBeforeSamples, 0);
    EXPECT_EQ (track.nonFiniteOutputs, 0);
    expectLinkedAndMatched (track, "processing after releaseResources");

    // A later prepareToPlay at another rate and block size: the delay in use follows the rate.
    for (auto* p : track.instances())
        p->releaseResources();
    track.prepare (44100.0, 256);
    EXPECT_EQ (track.after->delayAnalysis.delaySamples(), 441);
    track.setChain (441);
    track.run (6.5);
    EXPECT_EQ (track.after->engine.linkStatus(), ov::kLinked);
    EXPECT_EQ (track.after->delayAnalysis.delaySamples(), 441);
    EXPECT_NEAR (track.after->engine.compensationDb(), kChainLossDb, 0.3);
    expectDeltaNulls (track);
}

//==============================================================================
TEST (HostAbuse, EveryParameterAutomatedEveryBlockFromTheAudioAndTheMessageThread)
{
    AbusedTrack track;
    track.estimateDelay = false; // a thread of its own does it, as the delay thread would

    const char* const ids[] { ov::params::role, ov::params::pair, ov::params::listen,
                              ov::params::mode, ov::params::window, ov::params::freeze,
                              ov::params::trim, ov::params::delayAuto, ov::params::delayMs };

    auto automate = [&ids] (OlvoAudioProcessor& p, std::mt19937& random)
    {
        for (auto* id : ids)
            p.apvts.getParameter (id)->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
    };

    std::mt19937 audioRandom (41);
    track.beforeEachBlock = [&]
    {
        automate (*track.before, audioRandom);
        automate (*track.after, audioRandom);
    };

    std::atomic<bool> audioDone { false };
    std::thread audio ([&]
    {
        track.run (5.0);
        audioDone = true;
    });
    std::thread delay ([&]
    {
        while (! audioDone.load())
        {
            track.after->runDelayEstimation();
            track.before->runDelayEstimation();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    std::mt19937 messageRandom (43);
    int messageRounds = 0;
    while (! audioDone.load())
    {
        auto& p = messageRandom() % 2 == 0 ? *track.before : *track.after;
        automate (p, messageRandom);
        switch (messageRandom() % 4)
        {
            case 0: p.startMeasure(); break;
            case 1: p.stopMeasure(); break;
            case 2: p.setFreeze (messageRandom() % 2 == 0); break;
            default: p.engine.requestReset(); break;
        }
        dispatchPendingMessages();
        ++messageRounds;
    }
    audio.join();
    delay.join();
    dispatchPendingMessages();

    EXPECT_GT (messageRounds, 0);
    EXPECT_EQ (track.nonFiniteOutputs, 0);
    EXPECT_TRUE (saneReadings (*track.after));
    EXPECT_TRUE (saneReadings (*track.before));

    // The session is sound again once the automation stops.
    track.beforeEachBlock = nullptr;
    track.estimateDelay = true;
    load (*track.before, freshState (true));
    load (*track.after, freshState (false));
    track.settle();
    track.after->engine.requestReset();
    track.clearCounts();
    track.run (8.5);
    EXPECT_EQ (track.after->engine.linkStatus(), ov::kLinked);
    EXPECT_EQ (track.after->delayAnalysis.delaySamples(), AbusedTrack::kChainDelay);
    EXPECT_TRUE (saneReadings (*track.after));
    EXPECT_EQ (track.alteredBeforeSamples, 0);
}
