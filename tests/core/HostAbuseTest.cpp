#include <gtest/gtest.h>

#include "editor/EditorTestSupport.h"
#include "support/HostAbuseRig.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <utility>

using namespace olvo::test;

// What hosts do to plug-ins that the documentation of no host promises
// against: odd block lengths, preparation at any moment, state loads on
// other threads, instances coming and going, a partner that stops or runs
// late, garbage samples, automation from everywhere.
namespace
{
constexpr double kChainLossDb = -AbusedTrack::kChainGainDb; // BEFORE is this much louder than AFTER's input

void expectLinkedAndMatched (AbusedTrack& track, const char* when)
{
    SCOPED_TRACE (when);
    auto& after = *track.after;
    EXPECT_EQ (after.engine.linkStatus(), ov::kLinked);
    EXPECT_EQ (after.delayAnalysis.delaySamples(), AbusedTrack::kChainDelay);
    EXPECT_NEAR (after.engine.compensationDb(), kChainLossDb, 0.3);
    EXPECT_NEAR (after.engine.appliedGainDb(), kChainLossDb, 0.3);
    EXPECT_NEAR (after.engine.beforeReadings().shortTermLufs.load() - after.engine.afterReadings().shortTermLufs.load(), kChainLossDb, 0.3);
    EXPECT_TRUE (saneReadings (after));
}

/** Clean audio after trouble. The 3 s window forgets the trouble sooner than
    the default 10 s one: the readings are then compared over clean programme
    only, which makes the comparison tight. */
void recover (AbusedTrack& track, double seconds)
{
    setPlain (*track.after, ov::params::window, 0.0f);
    track.run (seconds);
}

/** DELTA of a level-matched, aligned pair is nearly silent: the strictest sign that everything recovered. */
void expectDeltaNulls (AbusedTrack& track)
{
    track.setListen (ov::params::delta);
    track.run (0.5);
    track.clearCounts();
    track.run (1.0);
    EXPECT_LT (track.outputToProgrammeDb(), -60.0);
}
} // namespace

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
TEST (HostAbuse, HundredInstancesComeAndGoAcrossAllPairs)
{
    constexpr int total = 100, block = 256;
    std::mt19937 random (23);

    struct Instance
    {
        std::unique_ptr<OlvoAudioProcessor> processor;
        bool before;
        int pair;
    };
    std::vector<Instance> alive;
    std::weak_ptr<ov::Registry> registry;
    int created = 0, emptied = 0, freshRegistries = 0;
    int64_t statusMismatches = 0, nonFinite = 0, alteredBefore = 0, afterBlocks = 0;

    juce::AudioBuffer<float> buffer (2, block), input (2, block);
    juce::MidiBuffer midi;
    Programme programme (Programme::Kind::quick, 48000.0, 29);

    auto processAll = [&]
    {
        for (int i = 0; i < block; ++i)
        {
            const auto x = programme.next();
            input.setSample (0, i, x);
            input.setSample (1, i, -x);
        }

        // A host runs each track's BEFORE ahead of its AFTER: all BEFOREs first.
        for (const bool roleBefore : { true, false })
            for (auto& instance : alive)
            {
                if (instance.before != roleBefore)
                    continue;
                buffer.makeCopyOf (input);
                instance.processor->processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                    {
                        const auto out = buffer.getSample (c, i);
                        alteredBefore += roleBefore && out != input.getSample (c, i) ? 1 : 0;
                        nonFinite += std::isfinite (out) ? 0 : 1;
                    }
            }

        std::map<int, int> beforesOnPair;
        for (auto& instance : alive)
            beforesOnPair[instance.pair] += instance.before ? 1 : 0;

        for (auto& instance : alive)
            if (! instance.before)
            {
                const int n = beforesOnPair[instance.pair];
                const int expected = n == 0 ? ov::kLinkNoBefore : n == 1 ? ov::kLinked : ov::kLinkDuplicate;
                statusMismatches += instance.processor->engine.linkStatus() != expected ? 1 : 0;
                ++afterBlocks;
            }
    };

    // Waves up to a crowd and back down to nobody, so the registry is freed and made again several times.
    for (int wave = 0; created < total; ++wave)
    {
        const auto crowd = wave % 2 == 0 ? 6 + static_cast<int> (random() % 10) : 0;

        while ((int) alive.size() != crowd && (created < total || (int) alive.size() > crowd))
        {
            const bool grow = (int) alive.size() < crowd ? random() % 4 != 0 : random() % 4 == 0;

            if (grow && created < total)
            {
                const bool wasEmpty = alive.empty();
                const bool before = random() % 2 == 0;
                const int pair = 1 + static_cast<int> (random() % 8);
                alive.push_back ({ insertProcessor (before, pair, 48000.0, block), before, pair });
                ++created;

                if (wasEmpty)
                {
                    // Nobody held the registry: this instance got a new one with no claim
                    // left over (save the one it may have just made itself). A registry of
                    // this process alone starts with every slot untouched; a shared
                    // segment keeps its streams for whoever maps it next.
                    EXPECT_TRUE (registry.expired());
                    const auto& fresh = alive.back().processor->getRegistry();
                    int claims = 0, touched = 0;
                    for (int k = 0; k < ov::kSlotCount; ++k)
                    {
                        claims += fresh.slot (k).writers();
                        touched += fresh.slot (k).generation.load();
                    }
                    EXPECT_EQ (claims, before ? 1 : 0);
                    if (fresh.reach() == ov::Registry::Reach::thisProcess)
                    {
                        EXPECT_EQ (touched, before ? 1 : 0);
                    }
                    registry = ov::Registry::acquire();
                    ++freshRegistries;
                }
            }
            else if (! alive.empty())
            {
                alive.erase (alive.begin() + static_cast<long> (random() % alive.size()));
                if (alive.empty())
                {
                    EXPECT_TRUE (registry.expired()) << "the last instance frees the registry";
                    ++emptied;
                }
            }

            for (auto& instance : alive)
                EXPECT_EQ (&instance.processor->getRegistry(), registry.lock().get());

            for (int b = 0; b < 4; ++b)
                processAll();
        }
    }

    alive.clear();
    EXPECT_TRUE (registry.expired());
    EXPECT_EQ (created, total);
    EXPECT_GE (emptied, 3);
    EXPECT_GE (freshRegistries, 4);
    EXPECT_GT (afterBlocks, 1000);
    EXPECT_EQ (statusMismatches, 0);
    EXPECT_EQ (nonFinite, 0);
    EXPECT_EQ (alteredBefore, 0);
}

//==============================================================================
namespace
{
enum class Trouble { removed, duplicated, stalled, runsLate };

struct TroubleCase
{
    Trouble trouble;
    const char* name;
    int statusDuring;
    double seconds; // long enough for the trouble to show
};

const TroubleCase troubleCases[] {
    { Trouble::removed, "BEFORE removed", ov::kLinkNoBefore, 2.0 },
    { Trouble::duplicated, "BEFORE duplicated", ov::kLinkDuplicate, 2.0 },
    { Trouble::stalled, "BEFORE no longer processed", ov::kLinkStalled, 2.0 },
    // Not visible in the slot's counters; the delay estimator reports it.
    { Trouble::runsLate, "BEFORE processed after AFTER", ov::kLinked, 6.5 },
};
} // namespace

TEST (HostAbuse, AfterSurvivesAndRecoversFromATroubledBefore)
{
    for (const auto& c : troubleCases)
    {
        SCOPED_TRACE (c.name);
        AbusedTrack track;
        track.run (6.5);
        expectLinkedAndMatched (track, "before the trouble");
        track.clearCounts();

        switch (c.trouble)
        {
            case Trouble::removed: track.before.reset(); break;
            case Trouble::duplicated: track.duplicates.push_back (insertProcessor (true, 1)); break;
            case Trouble::stalled: track.beforeProcessed = false; break;
            case Trouble::runsLate: track.afterFirst = true; break;
        }

        // All three listen modes keep sounding while the pair is in trouble.
        for (int listen : { ov::params::processed, ov::params::original, ov::params::delta })
        {
            track.setListen (listen);
            track.run (c.seconds / 3.0);
        }
        EXPECT_EQ (track.after->engine.linkStatus(), c.statusDuring);
        EXPECT_EQ (track.after->delayAnalysis.isOrderWrong(), c.trouble == Trouble::runsLate);
        EXPECT_TRUE (saneReadings (*track.after));
        EXPECT_EQ (track.nonFiniteOutputs, 0);

        switch (c.trouble)
        {
            case Trouble::removed: track.before = insertProcessor (true, 1); break;
            case Trouble::duplicated: track.duplicates.clear(); break;
            case Trouble::stalled: track.beforeProcessed = true; break;
            case Trouble::runsLate: track.afterFirst = false; break;
        }

        EXPECT_EQ (track.after->engine.linkStatus(), c.statusDuring) << "nothing changes before the next block";
        track.setListen (ov::params::processed);
        recover (track, 6.5);
        expectLinkedAndMatched (track, "recovered");
        EXPECT_FALSE (track.after->delayAnalysis.isOrderWrong());
        expectDeltaNulls (track);
        EXPECT_EQ (track.nonFiniteOutputs, 0);
        EXPECT_EQ (track.alteredBeforeSamples, 0);
    }
}

//==============================================================================
namespace
{
using Spoil = std::function<void (float* const*, int)>;

Spoil fill (float value)
{
    return [value] (float* const* channels, int n)
    {
        for (int c = 0; c < 2; ++c)
            std::fill_n (channels[c], n, value);
    };
}

void nanEveryThirdLeftSample (float* const* channels, int n)
{
    for (int i = 0; i < n; i += 3)
        channels[0][i] = std::numeric_limits<float>::quiet_NaN();
}

void shrinkToDenormals (float* const* channels, int n)
{
    // Programme at about -750 dBFS: mostly subnormal floats.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            channels[c][i] *= 1.0e-37f;
}

const std::pair<const char*, Spoil> spoils[] {
    { "NaN", fill (std::numeric_limits<float>::quiet_NaN()) },
    { "+Inf", fill (std::numeric_limits<float>::infinity()) },
    { "-Inf", fill (-std::numeric_limits<float>::infinity()) },
    { "NaN in every third left sample", nanEveryThirdLeftSample },
    { "denormals", shrinkToDenormals },
};
} // namespace

// One spoiled stretch after another on the same pair, each followed by clean
// programme: each time the pair must come back to what it measured before.
TEST (HostAbuse, MetersAndOutputRecoverFromNonFiniteAndDenormalInput)
{
    for (const bool intoBefore : { true, false })
    {
        SCOPED_TRACE (intoBefore ? "into BEFORE's input" : "into AFTER's input");
        AbusedTrack track;
        track.run (6.5);
        expectLinkedAndMatched (track, "before any spoiled input");

        for (const auto& [name, spoil] : spoils)
        {
            SCOPED_TRACE (name);
            track.clearCounts();
            setPlain (*track.after, ov::params::window, 1.0f);
            (intoBefore ? track.spoilBefore : track.spoilAfter) = spoil;
            for (int listen : { ov::params::processed, ov::params::original, ov::params::delta, ov::params::processed })
            {
                track.setListen (listen);
                track.run (0.5);
            }
            EXPECT_TRUE (saneReadings (*track.after));
            EXPECT_TRUE (saneReadings (*track.before));
            EXPECT_EQ (track.nonFiniteOutputs, 0) << "finite input, non-finite output";

            track.spoilBefore = track.spoilAfter = nullptr;
            recover (track, 5.0);
            expectLinkedAndMatched (track, "clean input again");
            EXPECT_NEAR (track.before->beforeSide.shortTermLufs(), track.after->engine.beforeReadings().shortTermLufs.load(), 0.3);
            EXPECT_GT (track.before->beforeSide.truePeakDb(), -20.0f);
            EXPECT_TRUE (saneReadings (*track.before));
            expectDeltaNulls (track);
            EXPECT_EQ (track.nonFiniteOutputs, 0);
            EXPECT_EQ (track.alteredBeforeSamples, 0) << "BEFORE passes even garbage through untouched";
        }
    }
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
