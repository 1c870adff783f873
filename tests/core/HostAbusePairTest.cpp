/*
 * Puts BEFORE and AFTER processors through what a host can do to them and checks that the link
 * reports the trouble, the output stays finite and the pair recovers. The first test grows and
 * empties a crowd of instances and works out from its own list which status each AFTER must show
 * and whether the shared registry may still exist. The other two take an AbusedTrack through one
 * cycle: settle, check, disturb, undo, recover, check again. recover leaves the short meter window
 * set and expectDeltaNulls leaves the track on delta, so a further pass on the same track has to
 * set both again.
 */
#include <gtest/gtest.h>

#include "core/HostAbuseChecks.h"
#include "support/HostAbuseRig.h"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

using namespace olvo::test;

// What hosts do to the pair that the documentation of no host promises
// against: instances coming and going across all pairs, a partner that is
// removed, duplicated, stalls or runs late, garbage samples on either side.
// Odd calls from the host: HostAbuseTest.cpp.

//==============================================================================
TEST (HostAbuse, HundredInstancesComeAndGoAcrossAllPairs)
{
    constexpr int total = 100, block = 256;
    // The standard fixes this generator's sequence, and the code takes plain remainders instead of
    // library distributions, so seed 23 replays the same waves everywhere. The minimum counts at
    // the end rely on that.
    std::mt19937 random (23);

    struct Instance
    {
        std::unique_ptr<OlvoAudioProcessor> processor;
        bool before;
        int pair;
    };
    std::vector<Instance> alive;
    // Weak, so that the test can watch the registry without keeping it alive: only the instances
    // may do that.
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
                // processBlock works in place, so each instance needs a fresh copy; otherwise it
                // would be fed the output of the one before.
                buffer.makeCopyOf (input);
                instance.processor->processBlock (buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                    {
                        const auto out = buffer.getSample (c, i);
                        // An exact comparison without tolerance. A NaN differs from everything, so
                        // a BEFORE that put one out would count here and in nonFinite.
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
                // With two BEFOREs and two AFTERs on pair 3, n is 2 and both AFTERs must show a
                // duplicate. The number of AFTERs plays no part.
                const int expected = n == 0 ? ov::kLinkNoBefore : n == 1 ? ov::kLinked : ov::kLinkDuplicate;
                statusMismatches += instance.processor->engine.linkStatus() != expected ? 1 : 0;
                ++afterBlocks;
            }
    };

    // Waves up to a crowd and back down to nobody, so the registry is freed and made again several times.
    for (int wave = 0; created < total; ++wave)
    {
        // Even waves aim at 6 to 15 instances, odd ones at none.
        const auto crowd = wave % 2 == 0 ? 6 + static_cast<int> (random() % 10) : 0;

        // Once all 100 are created a crowd can only shrink, so a rising wave stops short of its
        // target while a falling one still drains to nobody.
        while ((int) alive.size() != crowd && (created < total || (int) alive.size() > crowd))
        {
            // Three steps in four go towards the target and one goes against it, so instances also
            // leave a growing crowd and join a shrinking one.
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
                    // The only claim allowed is the newcomer's own: 1 for a BEFORE, 0 for an
                    // AFTER.
                    EXPECT_EQ (claims, before ? 1 : 0);
                    if (fresh.reach() == ov::Registry::Reach::thisProcess)
                    {
                        EXPECT_EQ (touched, before ? 1 : 0);
                    }
                    // The shared pointer from acquire dies with this statement, so from here on
                    // the registry lives only as long as the instances hold it.
                    registry = ov::Registry::acquire();
                    ++freshRegistries;
                }
            }
            else if (! alive.empty())
            {
                // Also reached when growth was drawn but all 100 have been created.
                alive.erase (alive.begin() + static_cast<long> (random() % alive.size()));
                if (alive.empty())
                {
                    EXPECT_TRUE (registry.expired()) << "the last instance frees the registry";
                    ++emptied;
                }
            }

            for (auto& instance : alive)
                EXPECT_EQ (&instance.processor->getRegistry(), registry.lock().get());

            // Statuses are compared after every round, so they must be right from the first block
            // after an instance comes or goes.
            for (int b = 0; b < 4; ++b)
                processAll();
        }
    }

    // The last wave may end with instances still alive. Freeing them here does not add to emptied,
    // which is why freshRegistries can be one higher.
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
    // What the AFTER must show at the end of the trouble, and still show right after it is undone,
    // until a block runs.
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
            // A second BEFORE on the track's own pair 1, as when a host copies the plug-in with
            // its settings.
            case Trouble::duplicated: track.duplicates.push_back (insertProcessor (true, 1)); break;
            case Trouble::stalled: track.beforeProcessed = false; break;
            case Trouble::runsLate: track.afterFirst = true; break;
        }

        // All three listen modes keep sounding while the pair is in trouble.
        for (int listen : { ov::params::processed, ov::params::original, ov::params::delta })
        {
            track.setListen (listen);
            // The three modes share the time: 2.0 s gives each about 0.67 s, 6.5 s about 2.2 s.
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
        // The loop above ended on delta; the matched state is checked in processed mode.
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

// The value is captured by copy because the returned function outlives this call.
Spoil fill (float value)
{
    return [value] (float* const* channels, int n)
    {
        for (int c = 0; c < 2; ++c)
            std::fill_n (channels[c], n, value);
    };
}

// Spoils samples 0, 3, 6 and so on, leaving clean ones between them and the right channel whole.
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
        // One track takes all the spoils in turn, so damage left by one would show in the checks
        // of the next.
        AbusedTrack track;
        track.run (6.5);
        expectLinkedAndMatched (track, "before any spoiled input");

        for (const auto& [name, spoil] : spoils)
        {
            SCOPED_TRACE (name);
            track.clearCounts();
            // recover switched to the 3 s window, so without this the second and later spoils
            // would run with it.
            setPlain (*track.after, ov::params::window, 1.0f);
            (intoBefore ? track.spoilBefore : track.spoilAfter) = spoil;
            // processed comes twice so that the change back from delta also happens on spoiled
            // input, and the track is left in that mode for the recovery.
            for (int listen : { ov::params::processed, ov::params::original, ov::params::delta, ov::params::processed })
            {
                track.setListen (listen);
                track.run (0.5);
            }
            EXPECT_TRUE (saneReadings (*track.after));
            EXPECT_TRUE (saneReadings (*track.before));
            EXPECT_EQ (track.nonFiniteOutputs, 0) << "finite input, non-finite output";

            track.spoilBefore = track.spoilAfter = nullptr;
            // Longer than the 3 s window, so the readings compared next cover clean programme
            // only.
            recover (track, 5.0);
            expectLinkedAndMatched (track, "clean input again");
            // The BEFORE's own meter and the AFTER's reading of the BEFORE measure the same
            // signal, so they must agree.
            EXPECT_NEAR (track.before->beforeSide.shortTermLufs(), track.after->engine.beforeReadings().shortTermLufs.load(), 0.3);
            // Fails for a peak stuck low and for NaN too, as any comparison with NaN is false.
            EXPECT_GT (track.before->beforeSide.truePeakDb(), -20.0f);
            EXPECT_TRUE (saneReadings (*track.before));
            expectDeltaNulls (track);
            EXPECT_EQ (track.nonFiniteOutputs, 0);
            EXPECT_EQ (track.alteredBeforeSamples, 0) << "BEFORE passes even garbage through untouched";
        }
    }
}
