// AFTER engines and BEFORE processes that meet through a shared segment:
// pairs that link across processes in lockstep, BEFORE processes that die,
// claims nobody runs any more, and slots that hold anything at all.

#include <gtest/gtest.h>

#include "EngineRig.h"
#include "link/SharedSegments.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <vector>

// A namespace of its own keeps these helpers and the using-directive away
// from the other test files of the same unity batch.
namespace crossprocesstest
{
using namespace sharedtest;

//==============================================================================
/** One AFTER engine fed block by block, with the delay estimation run every
    2 s of audio as the delay thread would, recording all it outputs. */
struct AfterSide
{
    AfterSide (double rate, int block, int pair) : delayThread (rate)
    {
        controls.pairIndex = pair;
        controls.listenIndex = ov::AfterEngine::kDelta;
        engine.prepare (rate, block);
    }

    void process (ov::Registry& registry, std::vector<float>& l, std::vector<float>& r)
    {
        float* channels[] { l.data(), r.data() };
        engine.processAfterBlock (registry, controls, channels, 2, (int) l.size(), false);
        statuses.push_back (engine.linkStatus());
        output.insert (output.end(), l.begin(), l.end());
        output.insert (output.end(), r.begin(), r.end());
        delayThread.followBlock (engine, (int) l.size());
    }

    /** Readings may be absent (−100) or, for absurd input, infinite, but never NaN; the gain is finite. */
    bool readingsAreNumbers() const
    {
        for (const auto* side : { &engine.beforeReadings(), &engine.afterReadings() })
            for (const auto* value : { &side->momentaryLufs, &side->shortTermLufs, &side->integratedLufs, &side->truePeakDbtp,
                                       &side->plrLu, &side->measuredLufs, &side->measuredTruePeakDbtp })
                if (std::isnan (value->load()))
                    return false;
        return std::isfinite (engine.appliedGainDb()) && std::isfinite (engine.compensationDb());
    }

    int nonFinite() const
    {
        int n = 0;
        for (const auto x : output)
            n += std::isfinite (x) ? 0 : 1;
        return n;
    }

    /** The statuses of the blocks from `from` on: `early` before the
        `switchBlock`th of them (counting from 1), `late` from it on. */
    void expectStatusesFrom (size_t from, int switchBlock, int early, int late) const
    {
        for (size_t b = from; b < statuses.size(); ++b)
            ASSERT_EQ (statuses[b], b - from + 1 < (size_t) switchBlock ? early : late) << "block " << b - from;
    }

    ov::AfterEngine engine;
    ov::AfterEngine::Controls controls;
    enginetest::DelayThread delayThread;
    std::vector<float> output;
    std::vector<int> statuses;
};

/** A track: programme into BEFORE, a chain (delay, gain, polarity), AFTER. */
struct Track
{
    static constexpr double kRate = 48000.0;
    static constexpr int kBlock = 512;
    static constexpr int kPair = 5;

    enginetest::Source programme = enginetest::lowPassedNoise (0.5f, 3000.0, kRate, (int64_t) (30 * kRate));
    enginetest::Chain chain { 480, enginetest::dbToGain (-4.0), true, false };
    int64_t time = 0;
    std::vector<float> beforeLeft, beforeRight, afterLeft, afterRight;

    /** Makes the next block's BEFORE input and the chain's output. */
    void next()
    {
        for (auto* v : { &beforeLeft, &beforeRight, &afterLeft, &afterRight })
            v->resize (kBlock);

        for (int i = 0; i < kBlock; ++i)
        {
            const auto t = time + i;
            beforeLeft[(size_t) i] = programme (t, 0);
            beforeRight[(size_t) i] = programme (t, 1);
            const auto source = t - chain.delay;
            const float gain = chain.invert ? -chain.gain : chain.gain;
            afterLeft[(size_t) i] = source < 0 ? 0.0f : gain * programme (source, 0);
            afterRight[(size_t) i] = source < 0 ? 0.0f : gain * programme (source, 1);
        }
        time += kBlock;
    }

    /** Hands this block's BEFORE input to a BEFORE process. */
    bool feed (BeforeProcess& before) const { return before.write (beforeLeft.data(), beforeRight.data(), kBlock); }

    static int blocksIn (double seconds) { return (int) std::ceil (seconds * kRate / kBlock); }

    /** Blocks until a BEFORE that stopped writing counts as stalled: half a second, then one block more at most. */
    static constexpr int kStallBlocks = (int) ((int64_t) (0.5 * kRate) / kBlock) + 1;
};

/** The AFTER plays on while nothing writes to its pair. */
void playWithoutBefore (AfterSide& after, ov::Registry& registry, Track& track, double seconds)
{
    for (int b = 0; b < Track::blocksIn (seconds); ++b)
    {
        track.next();
        after.process (registry, track.afterLeft, track.afterRight);
    }
}

// A sandboxing host runs BEFORE in one process and AFTER in another and moves
// them block by block. AFTER must hear, measure and output exactly what it
// does when both share a process: every output sample, the delay and
// polarity found, the compensation.
TEST (CrossProcess, LockstepAcrossProcessesIsSampleForSampleTheOneProcessRun)
{
    constexpr double seconds = 9.0;

    // One process, the registry of this process.
    Track local;
    ov::Registry registry;
    AfterSide alone (Track::kRate, Track::kBlock, Track::kPair);
    registry.slot (Track::kPair).claim (Track::kRate);
    for (int b = 0; b < Track::blocksIn (seconds); ++b)
    {
        local.next();
        registry.slot (Track::kPair).write (local.beforeLeft.data(), local.beforeRight.data(), Track::kBlock);
        alone.process (registry, local.afterLeft, local.afterRight);
    }

    // BEFORE in a child process, pairs in a shared segment.
    const OwnSegment segment;
    ASSERT_TRUE (segment.isShared());
    Track remote;
    AfterSide split (Track::kRate, Track::kBlock, Track::kPair);
    BeforeProcess before (segment.name(), Track::kPair, Track::kRate);
    ASSERT_TRUE (before.isRunning());
    for (int b = 0; b < Track::blocksIn (seconds); ++b)
    {
        remote.next();
        ASSERT_TRUE (remote.feed (before));
        split.process (*segment.registry, remote.afterLeft, remote.afterRight);
    }

    const auto& found = alone.delayThread.tracker;
    EXPECT_EQ (found.getDelay(), 480);
    EXPECT_TRUE (found.isInverted());
    EXPECT_TRUE (found.isLocked());
    EXPECT_EQ (alone.statuses.back(), ov::kLinked);
    EXPECT_NEAR (alone.engine.compensationDb(), 4.0, 0.2);

    EXPECT_EQ (split.delayThread.tracker.getDelay(), found.getDelay());
    EXPECT_EQ (split.delayThread.tracker.isInverted(), found.isInverted());
    EXPECT_EQ (split.delayThread.tracker.isLocked(), found.isLocked());
    EXPECT_EQ (split.engine.compensationDb(), alone.engine.compensationDb());
    EXPECT_EQ (split.engine.levelDifferenceDb(), alone.engine.levelDifferenceDb());
    EXPECT_EQ (split.statuses, alone.statuses);
    ASSERT_EQ (split.output.size(), alone.output.size());
    EXPECT_EQ (std::memcmp (split.output.data(), alone.output.data(), sizeof (float) * alone.output.size()), 0)
        << "the output differs from the one-process run";
}

// The BEFORE's process is killed in the middle of a run. AFTER reports the
// stall within half a second of its own audio, outputs nothing but finite
// samples meanwhile, and links to the next BEFORE process at once, which
// finds the dead claim freed rather than a duplicate.
TEST (CrossProcess, KilledBeforeStallsWithinTheStallTimeAndANewProcessLinksAgain)
{
    const OwnSegment segment;
    ASSERT_TRUE (segment.isShared());
    auto& registry = *segment.registry;
    const auto& slot = registry.slot (Track::kPair);

    Track track;
    AfterSide after (Track::kRate, Track::kBlock, Track::kPair);
    after.controls.listenIndex = ov::AfterEngine::kOriginal; // the BEFORE audio itself is what goes missing

    auto first = std::make_unique<BeforeProcess> (segment.name(), Track::kPair, Track::kRate);
    ASSERT_TRUE (first->isRunning());
    for (int b = 0; b < Track::blocksIn (3.0); ++b)
    {
        track.next();
        ASSERT_TRUE (track.feed (*first));
        after.process (registry, track.afterLeft, track.afterRight);
    }
    ASSERT_EQ (after.statuses.back(), ov::kLinked);

    first->kill();
    EXPECT_EQ (slot.writers(), 1) << "nobody released the dead process's claim";
    EXPECT_FALSE (track.feed (*first));

    const auto killedAt = after.statuses.size();
    playWithoutBefore (after, registry, track, 2.0);
    {
        SCOPED_TRACE ("after the kill");
        after.expectStatusesFrom (killedAt, Track::kStallBlocks, ov::kLinked, ov::kLinkStalled);
    }

    auto second = std::make_unique<BeforeProcess> (segment.name(), Track::kPair, Track::kRate);
    ASSERT_TRUE (second->isRunning());
    EXPECT_EQ (slot.writers(), 1) << "the dead claim was not freed";
    const auto relinkedAt = after.statuses.size();
    for (int b = 0; b < Track::blocksIn (1.0); ++b)
    {
        track.next();
        ASSERT_TRUE (track.feed (*second));
        after.process (registry, track.afterLeft, track.afterRight);
    }
    for (size_t b = relinkedAt; b < after.statuses.size(); ++b)
        ASSERT_EQ (after.statuses[b], ov::kLinked) << "block " << b - relinkedAt << " after the new BEFORE started";

    EXPECT_EQ (after.nonFinite(), 0);
}

// Two BEFORE processes on one pair are a duplicate, as two BEFOREs in one
// process are. When one of them dies, its claim stops counting once it has
// been quiet for the stall time, and any later claim frees it.
TEST (CrossProcess, DuplicateAcrossProcessesUntilOneDies)
{
    const OwnSegment segment;
    ASSERT_TRUE (segment.isShared());
    auto& registry = *segment.registry;

    Track track;
    AfterSide after (Track::kRate, Track::kBlock, Track::kPair);
    BeforeProcess one (segment.name(), Track::kPair, Track::kRate), other (segment.name(), Track::kPair, Track::kRate);
    ASSERT_TRUE (one.isRunning() && other.isRunning());

    // Another process's claim counts once its heartbeat has moved under the
    // AFTER's eyes: from the second block on.
    for (int b = 0; b < Track::blocksIn (1.0); ++b)
    {
        track.next();
        ASSERT_TRUE (track.feed (one));
        ASSERT_TRUE (track.feed (other));
        after.process (registry, track.afterLeft, track.afterRight);
        ASSERT_EQ (after.statuses.back(), b == 0 ? ov::kLinked : ov::kLinkDuplicate) << "block " << b;
    }

    other.kill();
    const auto killedAt = after.statuses.size();
    for (int b = 0; b < Track::blocksIn (1.0); ++b)
    {
        track.next();
        ASSERT_TRUE (track.feed (one));
        after.process (registry, track.afterLeft, track.afterRight);
    }
    {
        SCOPED_TRACE ("after the kill");
        after.expectStatusesFrom (killedAt, Track::kStallBlocks, ov::kLinkDuplicate, ov::kLinked);
    }

    // The dead claim as a process of another PID namespace leaves it (its id
    // means nothing here, so only its quiet heartbeat tells): the survivor
    // restarting its stream must not bring the duplicate back.
    auto& slot = registry.slot (Track::kPair);
    EXPECT_EQ (slot.writers(), 2);
    segment.moveToNamespace (Track::kPair, other.pid, +1);

    ASSERT_TRUE (one.claimAgain());
    EXPECT_EQ (slot.writers(), 2);
    for (int b = 0; b < Track::blocksIn (1.0); ++b)
    {
        track.next();
        ASSERT_TRUE (track.feed (one));
        after.process (registry, track.afterLeft, track.afterRight);
        ASSERT_EQ (after.statuses.back(), ov::kLinked) << "block " << b << " after the survivor restarted its stream";
    }

    // Any claim in the namespace of the dead process frees its record.
    segment.moveToNamespace (Track::kPair, other.pid, -1);
    slot.releaseClaimsOfDeadProcesses();
    EXPECT_EQ (slot.writers(), 1);
    EXPECT_EQ (after.nonFinite(), 0);
}

// A BEFORE process dies and nobody claims its pair again. Once the claims
// of dead processes are swept (the plug-in does it on its message thread),
// the AFTER sees no BEFORE at its next block; a claim of another PID
// namespace, whose process cannot be looked up from here, is no BEFORE once
// its heartbeat has been quiet for the stall time.
TEST (CrossProcess, ADeadBeforesClaimLeavesNoBeforeOnThePair)
{
    const struct
    {
        const char* name;
        bool otherNamespace;
        int blocksToNoBefore; // after the kill and the sweep
    } cases[] { { "ThisPidNamespace", false, 1 }, { "AnotherPidNamespace", true, Track::kStallBlocks } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const OwnSegment segment;
        ASSERT_TRUE (segment.isShared());
        auto& registry = *segment.registry;

        Track track;
        AfterSide after (Track::kRate, Track::kBlock, Track::kPair);
        BeforeProcess before (segment.name(), Track::kPair, 44100.0); // another rate: no BEFORE must not read as a rate mismatch
        ASSERT_TRUE (before.isRunning());
        for (int b = 0; b < Track::blocksIn (1.0); ++b)
        {
            track.next();
            ASSERT_TRUE (track.feed (before));
            after.process (registry, track.afterLeft, track.afterRight);
        }
        ASSERT_EQ (after.statuses.back(), ov::kLinkRateMismatch);

        if (c.otherNamespace)
            segment.moveToNamespace (Track::kPair, before.pid, +1);

        before.kill();
        registry.releaseClaimsOfDeadProcesses();
        EXPECT_EQ (registry.slot (Track::kPair).writers(), c.otherNamespace ? 1 : 0);

        const auto killedAt = after.statuses.size();
        playWithoutBefore (after, registry, track, 2.0);
        SCOPED_TRACE ("after the kill");
        after.expectStatusesFrom (killedAt, c.blocksToNoBefore, ov::kLinkRateMismatch, ov::kLinkNoBefore);
    }
}

// A claim that nobody runs any more (a host that stopped its BEFORE, a
// process of another namespace that died) never passes for a second BEFORE,
// not even for a moment: not when an AFTER starts to follow the pair, and not
// when it comes to the pair from another one.
TEST (CrossProcess, AStaleClaimIsNeverADuplicateWhenAnAfterStartsOrChangesPair)
{
    const OwnSegment segment;
    ASSERT_TRUE (segment.isShared());
    auto& registry = *segment.registry;

    // A stale claim on pair 6, as a process of another namespace left it.
    const auto self = ov::segment::currentProcess();
    constexpr int kStalePair = Track::kPair + 1;
    auto& stale = segment.state (kStalePair).claims[5];
    stale.startTime.store (12345);
    stale.pidNamespace.store (self.pidNamespace + 1);
    stale.heartbeat.store (777);
    stale.owner.store (((uint64_t) 4242 << 32) | (9u << 8) | 1u);

    // This process's BEFOREs on both pairs.
    for (const int pair : { Track::kPair, kStalePair })
        registry.slot (pair).claim (Track::kRate);

    const struct
    {
        const char* name;
        int blocksOnTheOtherPair; // before the AFTER comes to the stale claim's pair
    } cases[] { { "Starts", 0 }, { "ChangesPair", Track::blocksIn (1.0) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Track track;
        AfterSide after (Track::kRate, Track::kBlock, c.blocksOnTheOtherPair > 0 ? Track::kPair : kStalePair);
        for (int b = 0; b < c.blocksOnTheOtherPair + Track::blocksIn (1.0); ++b)
        {
            if (b == c.blocksOnTheOtherPair)
                after.controls.pairIndex = kStalePair;

            track.next();
            for (const int pair : { Track::kPair, kStalePair })
                registry.slot (pair).write (track.beforeLeft.data(), track.beforeRight.data(), Track::kBlock);
            after.process (registry, track.afterLeft, track.afterRight);
            ASSERT_EQ (after.statuses.back(), ov::kLinked) << "block " << b;
        }
    }
}

//==============================================================================
struct Scribble
{
    const char* name;
    std::function<void (RawSegment&, std::mt19937&)> apply;
    bool noBefore; // the AFTER must then see no BEFORE on any pair
};

void fillRandom (unsigned char* p, size_t n, std::mt19937& random)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = (unsigned char) random();
}

void setPositions (RawSegment& raw, int64_t position)
{
    for (int k = 0; k < ov::kSlotCount; ++k)
    {
        auto* state = std::launder (reinterpret_cast<ov::SlotState*> (raw.state (k)));
        state->writePosition.store (position);
        state->pendingWritePosition.store (position);
    }
}

const Scribble scribbles[] = {
    { "RandomCountersAndClaims", [] (RawSegment& raw, std::mt19937& random) { fillRandom (raw.state (0), ov::segment::kStatesBytes, random); }, false },
    { "GarbageAudioAtBelievablePositions",
      [] (RawSegment& raw, std::mt19937& random) {
          // Random bytes are NaNs, infinities, denormals and huge values as often as not.
          for (int k = 0; k < ov::kSlotCount; ++k)
              for (int side = 0; side < 2; ++side)
                  fillRandom (reinterpret_cast<unsigned char*> (raw.ring (k, side)), 4 * 32768, random);
          setPositions (raw, 30000);
      },
      false },
    { "HugePositions", [] (RawSegment& raw, std::mt19937&) { setPositions (raw, std::numeric_limits<int64_t>::max()); }, true },
    { "NegativePositions", [] (RawSegment& raw, std::mt19937&) { setPositions (raw, std::numeric_limits<int64_t>::min()); }, true },
    { "PositionsJustBeyondBelief", [] (RawSegment& raw, std::mt19937&) { setPositions (raw, ov::kMaxStreamPosition + 1); }, true },
};

// Whatever another process leaves in the slots, an AFTER following them
// outputs finite samples and a link status it knows, and a BEFORE writing into
// them stays inside its rings.
TEST (SharedRegistry, GarbageInTheSlotsNeverReachesTheOutput)
{
    for (const auto& scribble : scribbles)
    {
        SCOPED_TRACE (scribble.name);
        OwnSegment segment;
        ASSERT_TRUE (segment.isShared());
        auto& registry = *segment.registry;
        auto& raw = segment.raw;

        // Every pair claimed first, so the garbage lands on streams in use
        // and only what it says decides the link.
        for (int k = 0; k < ov::kSlotCount; ++k)
            registry.slot (k).claim (48000.0);
        std::mt19937 random (7);
        scribble.apply (raw, random);

        const auto programme = enginetest::noise (0.3f);
        for (int listen : { ov::AfterEngine::kProcessed, ov::AfterEngine::kOriginal, ov::AfterEngine::kDelta })
        {
            // Every pair in turn, ten blocks each, with a delay to read behind the stream.
            AfterSide after (48000.0, 256, 0);
            after.controls.listenIndex = listen;
            std::vector<float> l (256), r (256);
            std::vector<int> pairs;
            for (int b = 0; b < 10 * ov::kSlotCount; ++b)
            {
                const int pair = b / 10;
                after.controls.pairIndex = pair;
                after.engine.setDelayCode (ov::encodeDelayCode (100 * pair, pair % 2 == 1));
                pairs.push_back (pair);

                for (int i = 0; i < 256; ++i)
                {
                    l[(size_t) i] = programme (b * 256 + i, 0);
                    r[(size_t) i] = programme (b * 256 + i, 1);
                }
                registry.slot (0).write (l.data(), r.data(), 256); // the BEFORE of this process goes on
                after.process (registry, l, r);
                if (b % 5 == 0)
                    scribble.apply (raw, random);
            }
            after.delayThread.estimateNow (after.engine); // the delay thread's copy of whatever the AFTER took in

            EXPECT_EQ (after.nonFinite(), 0);
            EXPECT_TRUE (after.readingsAreNumbers());
            for (size_t b = 0; b < after.statuses.size(); ++b)
            {
                const auto status = after.statuses[b];
                ASSERT_GE (status, ov::kLinked);
                ASSERT_LE (status, ov::kLinkStatusCount - 1);
                if (scribble.noBefore && pairs[b] != 0)
                {
                    ASSERT_EQ (status, ov::kLinkNoBefore) << "pair " << pairs[b];
                }
            }
        }
    }
}
} // namespace crossprocesstest
