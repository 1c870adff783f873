// The pair registry: a slot's claims, its stream and the reads of it, one
// registry per process, and the claim a BEFORE moves across slots, also with
// a reader or writer on another thread (in this process or over a segment).

#include <gtest/gtest.h>

#include "LinkTests.h"
#include "SharedSegments.h"
#include "link/Registry.h"
#include "link/SlotClaim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using linktest::writeSilence;

namespace
{
// A stream whose every sample names its position, so a copy from the wrong
// place (or a torn one) cannot pass for the right one. 2^20 > kRingSize keeps
// a sample and the one a full ring later distinct.
float leftAt (int64_t position) { return static_cast<float> (position & 0xFFFFF); }
float rightAt (int64_t position) { return -1.0f - static_cast<float> (position & 0xFFFFF); }

// BEFORE's audio thread: appends `count` ramp samples in blocks of `block`.
void writeRamp (ov::Slot& slot, int64_t count, int block)
{
    std::vector<float> l (static_cast<size_t> (block)), r (static_cast<size_t> (block));

    for (int64_t done = 0; done < count;)
    {
        const int n = static_cast<int> (std::min<int64_t> (block, count - done));
        const int64_t position = slot.writePosition.load();

        for (int i = 0; i < n; ++i)
        {
            l[static_cast<size_t> (i)] = leftAt (position + i);
            r[static_cast<size_t> (i)] = rightAt (position + i);
        }

        slot.write (l.data(), r.data(), n);
        done += n;
    }
}

// Number of samples in [end - n, end) that differ from the ramp.
int rampMismatches (const std::vector<float>& l, const std::vector<float>& r, int64_t end, int n)
{
    int bad = 0;
    for (int i = 0; i < n; ++i)
    {
        const int64_t position = end - n + i;
        bad += l[static_cast<size_t> (i)] != leftAt (position) || r[static_cast<size_t> (i)] != rightAt (position);
    }
    return bad;
}
} // namespace

//==============================================================================
TEST (RegistrySlot, FirstClaimAllocatesAndCountsAndLeavesOtherSlotsAlone)
{
    ov::Registry registry;
    auto& slot = registry.slot (2);

    EXPECT_FALSE (slot.allocated.load());
    slot.claim (44100.0);

    EXPECT_TRUE (slot.allocated.load());
    EXPECT_EQ (slot.writers(), 1);
    EXPECT_EQ (slot.generation.load(), 1);
    EXPECT_EQ (slot.writePosition.load(), 0);
    EXPECT_EQ (slot.slotSampleRate.load(), 44100.0);

    for (int i : { 0, 1, 3, 4, 5, 6, 7 })
    {
        EXPECT_FALSE (registry.slot (i).allocated.load()) << "slot " << i;
        EXPECT_EQ (registry.slot (i).writers(), 0) << "slot " << i;
    }
}

TEST (RegistrySlot, WriteBeforeAnyClaimIsIgnored)
{
    ov::Registry registry;
    auto& slot = registry.slot (0);
    writeSilence (slot, 512);

    EXPECT_EQ (slot.writePosition.load(), 0);
    float l[4], r[4];
    EXPECT_FALSE (slot.read (0, 1, l, r));
}

TEST (RegistrySlot, ReclaimRestartsTheStreamWithoutAddingAWriter)
{
    ov::Registry registry;
    auto& slot = registry.slot (0);
    slot.claim (48000.0);
    writeRamp (slot, 3000, 512);

    // What prepareToPlay does to a BEFORE that keeps its pair.
    slot.release();
    slot.claim (96000.0);

    EXPECT_EQ (slot.writers(), 1);
    EXPECT_EQ (slot.generation.load(), 2);
    EXPECT_EQ (slot.writePosition.load(), 0);
    EXPECT_EQ (slot.slotSampleRate.load(), 96000.0);

    // The old samples are still in the ring but no longer part of the stream.
    std::vector<float> l (1000), r (1000);
    EXPECT_FALSE (slot.read (1000, 1000, l.data(), r.data()));

    writeRamp (slot, 1000, 256);
    ASSERT_TRUE (slot.read (1000, 1000, l.data(), r.data()));
    EXPECT_EQ (rampMismatches (l, r, 1000, 1000), 0);
}

TEST (RegistrySlot, ReleaseNeverGoesBelowZero)
{
    ov::Registry registry;
    auto& slot = registry.slot (5);

    slot.release();
    EXPECT_EQ (slot.writers(), 0);

    slot.claim (48000.0);
    slot.claim (48000.0);
    slot.release();
    slot.release();
    slot.release();
    EXPECT_EQ (slot.writers(), 0);
    EXPECT_EQ (slot.generation.load(), 2); // releases never touch the stream
}

//==============================================================================
namespace
{
struct ReadCase
{
    const char* name;
    int64_t written; // ramp samples appended since the claim
    int block;       // BEFORE block size used to append them
    int64_t end;
    int n;
    bool ok;
};

void PrintTo (const ReadCase& c, std::ostream* os) { *os << c.name; }

constexpr int64_t kFull = ov::kRingSize + 4096; // the ring has wrapped

const ReadCase readCases[] = {
    { "CountZero", 1000, 512, 1000, 0, false },
    { "CountNegative", 1000, 512, 1000, -5, false },
    { "CountOneBeyondRing", kFull, 512, kFull, ov::kRingSize + 1, false },
    { "EndBeyondWritePosition", 1000, 512, 1001, 10, false },
    { "StartNegative", 1000, 512, 5, 10, false },
    { "WholeStreamSoFar", 1000, 512, 1000, 1000, true },
    { "LastRingfulJustWritten", kFull, 512, kFull, ov::kRingSize, true },
    { "OldestSurvivingSample", kFull, 512, kFull - ov::kRingSize + 10, 10, true },
    { "OneSampleAlreadyOverwritten", kFull, 512, kFull - ov::kRingSize + 9, 10, false },
    { "RangeAcrossTheRingWrap", ov::kRingSize + 100, 512, ov::kRingSize + 100, 300, true },
    { "BlockLongerThanTheRing", ov::kRingSize + 777, ov::kRingSize + 777, ov::kRingSize + 777, ov::kRingSize, true },
};

class RegistryRead : public ::testing::TestWithParam<ReadCase> {};
} // namespace

TEST_P (RegistryRead, AcceptsOnlyWrittenAndSurvivingRanges)
{
    const auto& c = GetParam();
    auto registry = std::make_unique<ov::Registry>();
    auto& slot = registry->slot (1);
    slot.claim (48000.0);
    writeRamp (slot, c.written, c.block);
    ASSERT_EQ (slot.writePosition.load(), c.written);

    const auto size = static_cast<size_t> (std::max (c.n, 1));
    std::vector<float> l (size), r (size);
    const bool ok = slot.read (c.end, c.n, l.data(), r.data());

    ASSERT_EQ (ok, c.ok);
    if (ok)
    {
        EXPECT_EQ (rampMismatches (l, r, c.end, c.n), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Registry, RegistryRead, ::testing::ValuesIn (readCases), linktest::caseName);

//==============================================================================
namespace
{
/** The threaded tests run on a registry of this process and on one in a
    shared segment, where the same two threads may as well be two processes. */
class RegistryConcurrency : public ::testing::TestWithParam<bool>
{
protected:
    std::shared_ptr<ov::Registry> makeRegistry()
    {
        if (! GetParam())
            return std::make_shared<ov::Registry>();

        auto shared = ov::Registry::open (segment.scope());
        EXPECT_EQ (shared->reach(), ov::Registry::Reach::allProcesses);
        return shared;
    }

    sharedtest::ScopedSegmentName segment;
};
} // namespace

INSTANTIATE_TEST_SUITE_P (Registry, RegistryConcurrency, ::testing::Bool(),
                          [] (const auto& info) { return std::string (info.param ? "SharedSegment" : "ThisProcess"); });

TEST_P (RegistryConcurrency, ReadsNearTheOverwriteEdgeAreExactOrRejected)
{
    // BEFORE appends at full speed while an AFTER reads ranges straddling the
    // oldest ring entries, which the writer is overwriting right now. A read
    // must never return a range that mixes in newer samples.
    auto registry = makeRegistry();
    auto& slot = registry->slot (3);
    slot.claim (48000.0);
    writeRamp (slot, ov::kRingSize, 4096);

    std::atomic<bool> stop { false };
    std::thread writer ([&] {
        int step = 0;
        while (! stop.load (std::memory_order_relaxed))
            writeRamp (slot, 4096, 32 + (step++ * 97) % 480);
    });

    constexpr int kReads = 50000;
    constexpr int kLength = 256;
    std::vector<float> l (kLength), r (kLength);
    int accepted = 0, rejected = 0, rejectedAfterCopy = 0, wrongSamples = 0;

    for (int k = 0; k < kReads; ++k)
    {
        const int64_t seen = slot.writePosition.load();
        // From a little past the edge to a little inside it.
        const int64_t start = seen - ov::kRingSize + (k * 61) % 1536 - 256;
        const int64_t end = start + kLength;

        if (slot.read (end, kLength, l.data(), r.data()))
        {
            ++accepted;
            wrongSamples += rampMismatches (l, r, end, kLength);
        }
        else
        {
            ++rejected;
            rejectedAfterCopy += start >= seen - ov::kRingSize;
        }
    }

    stop.store (true);
    writer.join();

    std::printf ("edge reads: %d accepted, %d rejected (%d of them in range when asked)\n",
                 accepted, rejected, rejectedAfterCopy);
    EXPECT_EQ (wrongSamples, 0);
    EXPECT_GT (accepted, kReads / 10);
    EXPECT_GT (rejected, kReads / 10);
}

TEST_P (RegistryConcurrency, AReadAcrossAReclaimWithAnotherCountIsRefused)
{
    // The BEFORE's thread switches its stream between 6 and 12 channels and
    // writes each (the 12-channel one tagged) in small blocks, while an AFTER
    // reads 6 channels near the start of the stream, where a restarted
    // stream soon writes past the range being copied: an accepted read is
    // always all of the 6-channel stream.
    auto registry = makeRegistry();
    auto& slot = registry->slot (4);
    ASSERT_TRUE (slot.claim (48000.0, 12)); // every ring there before the race
    ASSERT_TRUE (slot.claim (48000.0, 6));

    std::atomic<bool> stop { false };
    std::atomic<int> restarts { 0 };
    std::thread before ([&] {
        linktest::ChannelStream six (6), twelve (12);
        for (int round = 0; ! stop.load (std::memory_order_relaxed); ++round)
        {
            const bool wide = round % 2 == 1;
            slot.release();
            slot.claim (48000.0, wide ? 12 : 6);
            (wide ? twelve : six).write (slot, 1024, 32, wide);
            restarts.fetch_add (1, std::memory_order_relaxed);
        }
    });

    // Until enough of both happened (the threads may take turns on one core), or for 20 s at most.
    linktest::ChannelStream reader (6);
    int accepted = 0, wrong = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    for (int k = 0; (accepted < 20000 || restarts.load() < 2000) && std::chrono::steady_clock::now() < deadline; ++k)
    {
        const int64_t end = std::min<int64_t> (slot.writePosition.load(), 96 + k % 160);
        const int n = 32 + k % 64;
        if (end < n)
            continue;
        const int bad = reader.readMismatches (slot, end, n);
        accepted += bad >= 0;
        wrong += std::max (bad, 0);
    }
    stop.store (true);
    before.join();

    std::printf ("reads across re-claims: %d accepted, %d restarts\n", accepted, restarts.load());
    EXPECT_EQ (wrong, 0);
    EXPECT_GT (accepted, 0);
}

//==============================================================================
TEST (RegistryAcquire, OneRegistryWhileHeldAFreshOneAfterTheLastHolder)
{
    auto first = ov::Registry::acquire();
    auto second = ov::Registry::acquire();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first, second);

    first->slot (4).claim (48000.0);
    std::weak_ptr<ov::Registry> watcher = first;

    first.reset();
    EXPECT_FALSE (watcher.expired()); // second still holds it
    EXPECT_TRUE (ov::Registry::acquire()->slot (4).allocated.load());

    second.reset();
    EXPECT_TRUE (watcher.expired());

    auto fresh = ov::Registry::acquire();
    ASSERT_NE (fresh, nullptr);
    EXPECT_FALSE (fresh->slot (4).allocated.load());
    EXPECT_EQ (fresh->slot (4).writers(), 0);
}

TEST (RegistryAcquire, OutOfRangeIndicesStayInsideTheArray)
{
    ov::Registry registry;
    EXPECT_EQ (&registry.slot (-3), &registry.slot (0));
    EXPECT_EQ (&registry.slot (8), &registry.slot (7));
    EXPECT_EQ (&registry.slot (1000), &registry.slot (7));
}

//==============================================================================
TEST (RegistryClaim, MovesDropsAndReclaims)
{
    ov::Registry registry;
    ov::SlotClaim claim;
    EXPECT_EQ (claim.publishedSlotIndex(), -1);

    claim.update (registry, false, 0, 48000.0, true); // an AFTER never claims
    EXPECT_FALSE (claim.isHeld());
    EXPECT_FALSE (registry.slot (0).allocated.load());

    claim.update (registry, true, 0, 48000.0, true);
    EXPECT_TRUE (claim.isHeld());
    EXPECT_EQ (claim.publishedSlotIndex(), 0);
    EXPECT_EQ (registry.slot (0).writers(), 1);
    EXPECT_EQ (registry.slot (0).generation.load(), 1);

    claim.update (registry, true, 0, 48000.0, false); // asynchronous update with nothing changed
    EXPECT_EQ (registry.slot (0).generation.load(), 1);

    claim.update (registry, true, 0, 96000.0, true); // prepareToPlay again
    EXPECT_EQ (registry.slot (0).writers(), 1);
    EXPECT_EQ (registry.slot (0).generation.load(), 2);
    EXPECT_EQ (registry.slot (0).slotSampleRate.load(), 96000.0);

    claim.update (registry, true, 1, 96000.0, false); // pair 1 → pair 2
    EXPECT_EQ (registry.slot (0).writers(), 0);
    EXPECT_EQ (registry.slot (1).writers(), 1);
    EXPECT_EQ (claim.heldIndex(), 1);
    EXPECT_EQ (claim.publishedSlotIndex(), 1);

    claim.update (registry, false, 1, 96000.0, false); // became AFTER, or destroyed
    EXPECT_FALSE (claim.isHeld());
    EXPECT_EQ (claim.publishedSlotIndex(), -1);
    EXPECT_EQ (registry.slot (1).writers(), 0);

    claim.update (registry, false, 1, 96000.0, false); // nothing held, nothing wanted
    EXPECT_EQ (registry.slot (1).writers(), 0);
    EXPECT_EQ (registry.slot (1).generation.load(), 1);

    claim.update (registry, true, 12, 48000.0, false);
    EXPECT_EQ (claim.publishedSlotIndex(), 7);
    EXPECT_EQ (registry.slot (7).writers(), 1);
}

TEST_P (RegistryConcurrency, AudioThreadOnlySeesAClaimedSlot)
{
    // The audio thread appends to whatever index is published while the
    // message thread moves the claim across slots that were never claimed, so
    // each first claim spends a while allocating before it may publish.
    const auto owned = makeRegistry();
    auto& registry = *owned;
    ov::SlotClaim claim;
    std::atomic<bool> stop { false };
    int unclaimedWrites = 0, writes = 0;

    std::thread audio ([&] {
        const std::vector<float> block (64, 0.5f);
        while (! stop.load())
        {
            const int k = claim.publishedSlotIndex();
            if (k < 0)
                continue;

            auto& slot = registry.slot (k);
            unclaimedWrites += ! slot.allocated.load() || slot.generation.load() == 0;
            slot.write (block.data(), block.data(), 64);
            ++writes;
        }
    });

    for (int pair : { 0, 3, 1, 6 })
        claim.update (registry, true, pair, 48000.0, false);
    claim.update (registry, false, 6, 48000.0, false);

    stop.store (true);
    audio.join();

    EXPECT_EQ (unclaimedWrites, 0) << "of " << writes << " writes";
}
