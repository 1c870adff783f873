#include "link/Slot.h"

#include "link/RegistrySegment.h"

#include <algorithm>
#include <new>

namespace ov
{
namespace
{
void storeRun (float* ring, int64_t position, const float* source, int n) noexcept
{
    // At most two contiguous runs: up to the end of the ring, then from its start.
    const auto index = static_cast<int> (position & kRingMask);
    const int first = std::min (n, kRingSize - index);

    for (int i = 0; i < first; ++i)
        std::atomic_ref<float> (ring[index + i]).store (source[i], std::memory_order_relaxed);

    for (int i = first; i < n; ++i)
        std::atomic_ref<float> (ring[i - first]).store (source[i], std::memory_order_relaxed);
}

void loadRun (float* ring, int64_t position, float* destination, int n) noexcept
{
    const auto index = static_cast<int> (position & kRingMask);
    const int first = std::min (n, kRingSize - index);

    for (int i = 0; i < first; ++i)
        destination[i] = std::atomic_ref<float> (ring[index + i]).load (std::memory_order_relaxed);

    for (int i = first; i < n; ++i)
        destination[i] = std::atomic_ref<float> (ring[i - first]).load (std::memory_order_relaxed);
}
// The owner word of a claim record.
constexpr uint64_t kClaimsMask = 0xFF;
constexpr int kMaxClaimsPerRecord = 255;

int32_t pidOf (uint64_t owner) noexcept { return (int32_t) (owner >> 32); }
int claimsOf (uint64_t owner) noexcept { return (int) (owner & kClaimsMask); }

uint64_t ownerWord (int32_t pid, uint32_t sequence) noexcept
{
    return ((uint64_t) (uint32_t) pid << 32) | ((uint64_t) (sequence & 0xFFFFFF) << 8);
}

/** Clears what a record says about its owner before the record is freed. A
    record then never shows one owner's id with another's start time, and
    what is unknown is never taken for dead. If the record changes hands
    meanwhile, its new owner only loses the details that would let others
    free it early. */
void forgetOwner (ClaimRecord& record) noexcept
{
    record.startTime.store (0);
    record.pidNamespace.store (0);
}
} // namespace

Slot::Slot (SlotState& s, const Process& p, float* sharedLeft, float* sharedRight)
    : state (s),
      process (p),
      segmentRings (nullptr),
      makesOwnRings (sharedLeft == nullptr || sharedRight == nullptr),
      allocated (! makesOwnRings),
      writePosition (s.writePosition),
      pendingWritePosition (s.pendingWritePosition),
      slotSampleRate (s.slotSampleRate),
      generation (s.generation)
{
    if (! makesOwnRings)
    {
        rings[0] = sharedLeft;
        rings[1] = sharedRight;
        readyChannels.store (2, std::memory_order_release);
    }
}

Slot::Slot (SlotState& s, const Process& p, SegmentRings& segment)
    : state (s),
      process (p),
      segmentRings (&segment),
      makesOwnRings (false),
      allocated (true),
      writePosition (s.writePosition),
      pendingWritePosition (s.pendingWritePosition),
      slotSampleRate (s.slotSampleRate),
      generation (s.generation)
{
    for (int c = 0; c < kMaxChannels; ++c)
        rings[(size_t) c] = segment.ring (c);
    readyChannels.store (2, std::memory_order_release);
    adoptBackedRings();
}

bool Slot::makeRings (int channels) noexcept
{
    const int ready = readyChannels.load (std::memory_order_relaxed);
    if (channels <= ready)
        return true;

    if (segmentRings != nullptr)
    {
        if (! segmentRings->back (ready, channels))
            return false;

        // Other processes learn from this count which rings they may adopt.
        auto& backed = state.backedChannels;
        for (int seen = backed.load(); seen < channels && ! backed.compare_exchange_weak (seen, channels);)
        {
        }
    }
    else if (makesOwnRings)
    {
        // All or nothing, so that a failed claim leaves the slot as it was.
        std::array<std::unique_ptr<float[]>, kMaxChannels> made;
        for (int c = ready; c < channels; ++c)
            if (! (made[(size_t) c] = std::unique_ptr<float[]> (new (std::nothrow) float[kRingSize]()))) // zeros
                return false;

        for (int c = ready; c < channels; ++c)
        {
            ownRings[(size_t) c] = std::move (made[(size_t) c]);
            rings[(size_t) c] = ownRings[(size_t) c].get();
        }
    }
    else
    {
        return false; // two given rings and no more
    }

    readyChannels.store (channels, std::memory_order_release);
    allocated.store (true, std::memory_order_release);
    return true;
}

void Slot::adoptBackedRings() noexcept
{
    if (segmentRings == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (claimLock);
    const int ready = readyChannels.load (std::memory_order_relaxed);
    const int backed = std::clamp<int> (state.backedChannels.load(), 2, kMaxChannels);
    if (backed > ready && segmentRings->adopt (ready, backed))
        readyChannels.store (backed, std::memory_order_release);
}

void Slot::claim (double rate)
{
    claim (rate, 2);
}

bool Slot::claim (double rate, int channels)
{
    channels = std::clamp (channels, 2, kMaxChannels);
    {
        const std::lock_guard<std::mutex> lock (claimLock);

        if (! makeRings (channels))
            return false;

        releaseClaimsOfDeadProcesses();

        // A record of ours that another process took for dead and freed is ours no more.
        if (const int k = ownRecord.load (std::memory_order_relaxed);
            k >= 0 && (state.claims[(size_t) k].owner.load() & ~kClaimsMask) != ownOwner)
            ownRecord.store (-1, std::memory_order_relaxed);

        // This process's record first, or a free one. Owner words are only ever
        // changed by compare-and-swap, so another process may take, count or
        // free records at the same time.
        for (int attempt = 0; attempt < 2 * kClaimRecords && ownRecord.load (std::memory_order_relaxed) < 0; ++attempt)
        {
            const int k = attempt % kClaimRecords;
            auto& record = state.claims[(size_t) k];
            uint64_t seen = record.owner.load();
            if (pidOf (seen) != 0)
                continue;

            const auto mine = ownerWord (process.pid, state.claimSequence.fetch_add (1) + 1);
            if (record.owner.compare_exchange_strong (seen, mine))
            {
                record.startTime.store (process.startTime);
                record.pidNamespace.store (process.pidNamespace);
                ownOwner = mine;
                ownRecord.store (k, std::memory_order_release);
            }
        }

        // Eight processes on one pair leave no record for a ninth: its claim
        // still restarts and feeds the stream, it is only not counted.
        if (const int k = ownRecord.load (std::memory_order_relaxed); k >= 0)
        {
            auto& owner = state.claims[(size_t) k].owner;
            uint64_t seen = owner.load();
            while ((seen & ~kClaimsMask) == ownOwner && claimsOf (seen) < kMaxClaimsPerRecord
                   && ! owner.compare_exchange_weak (seen, seen + 1))
            {
            }
        }
    }

    slotSampleRate.store (rate);
    writePosition.store (0, std::memory_order_release);
    pendingWritePosition.store (0, std::memory_order_release);
    // After the reset: a reader that sees the new count also sees the
    // restarted positions, never the old stream's samples under the new
    // count. The rings of `channels` are ready here before the count says so.
    state.channelCount.store (channels);
    generation.fetch_add (1); // last: a follower that sees the new generation also sees the reset position and count
    return true;
}

int Slot::channelCount() const noexcept
{
    return std::clamp<int> (state.channelCount.load (std::memory_order_acquire), 2, kMaxChannels);
}

void Slot::release() noexcept
{
    const std::lock_guard<std::mutex> lock (claimLock);
    const int k = ownRecord.load (std::memory_order_relaxed);
    if (k < 0)
        return;

    auto& owner = state.claims[(size_t) k].owner;
    uint64_t seen = owner.load();
    for (;;)
    {
        // Gone from under us (taken for dead by a process that could not
        // tell): there is nothing left to undo.
        if ((seen & ~kClaimsMask) != ownOwner || claimsOf (seen) == 0)
        {
            ownRecord.store (-1, std::memory_order_relaxed);
            return;
        }

        const uint64_t next = claimsOf (seen) == 1 ? 0 : seen - 1;
        if (next == 0)
            forgetOwner (state.claims[(size_t) k]);
        if (owner.compare_exchange_weak (seen, next))
        {
            if (next == 0)
                ownRecord.store (-1, std::memory_order_relaxed);
            return;
        }
    }
}

void Slot::releaseClaimsOfDeadProcesses() noexcept
{
    for (auto& record : state.claims)
    {
        const uint64_t seen = record.owner.load();
        const Process owner { pidOf (seen), record.startTime.load(), record.pidNamespace.load() };

        // Process ids mean something only inside one PID namespace; records of
        // other namespaces, or of an unknown one, are left to the heartbeat.
        // A record with this process's id and another start time is an
        // earlier process's that had the same id.
        if (owner.pid == 0 || isThisProcess (owner) || owner.pidNamespace == 0 || owner.pidNamespace != process.pidNamespace)
            continue;

        if (segment::processIsGone (owner))
        {
            forgetOwner (record);
            uint64_t expected = seen; // fails when the record changed hands meanwhile
            record.owner.compare_exchange_strong (expected, 0);
        }
    }
}

void Slot::write (const float* l, const float* r, int n) noexcept
{
    const float* const channels[] { l, r };
    write (channels, 2, n);
}

void Slot::write (const float* const* channels, int numChannels, int n) noexcept
{
    // The count may change under a writer (a claim of a second BEFORE on the
    // pair): rings never go away, so even then the block stays inside rings
    // that exist.
    if (n < 1 || numChannels != channelCount() || numChannels > readyChannels.load (std::memory_order_acquire))
        return;

    // A position no writer could have left (another process scribbled on a
    // shared slot) restarts the stream rather than overflow.
    int64_t start = writePosition.load (std::memory_order_relaxed);
    if (! isBelievablePosition (start))
        start = 0;
    const int64_t end = start + n;

    // Announce the overwrite before doing it: a reader that copies any of the
    // samples below is then guaranteed (release fence here, acquire fence in
    // read) to see this pending position when it validates.
    pendingWritePosition.store (end, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    // A block longer than the ring would overwrite its own beginning: only its
    // last kRingSize samples can survive, so only those are stored.
    const int skip = std::max (0, n - kRingSize);
    for (int c = 0; c < numChannels; ++c)
        storeRun (rings[(size_t) c], start + skip, channels[c] + skip, n - skip);

    writePosition.store (end, std::memory_order_release);

    // The heartbeat of this process's claim: the AFTER of another process sees
    // from it that this claim is still at work. Only this process writes it;
    // two BEFOREs of it racing here lose a beat, not the beating.
    if (const int k = ownRecord.load (std::memory_order_relaxed); k >= 0)
    {
        auto& beat = state.claims[(size_t) k].heartbeat;
        beat.store (beat.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
}

bool Slot::read (int64_t end, int n, float* outL, float* outR) const noexcept
{
    float* const out[] { outL, outR };
    return read (end, n, out, 2);
}

bool Slot::read (int64_t end, int n, float* const* out, int numChannels) const noexcept
{
    // generation, then the count, then the positions: a claim resets the
    // positions, then stores the count, then bumps the generation. A count
    // seen here comes with positions of its stream or a later one, and an
    // unchanged generation after the copy means no claim completed meanwhile.
    const int32_t streamGeneration = generation.load (std::memory_order_acquire);
    if (numChannels != channelCount() || numChannels > readyChannels.load (std::memory_order_acquire) || n < 1
        || n > kRingSize || ! isBelievablePosition (end))
        return false;

    const int64_t start = end - n;
    const int64_t written = writePosition.load (std::memory_order_acquire);

    if (start < 0 || ! isBelievablePosition (written) || end > written || start < written - kRingSize)
        return false;

    for (int c = 0; c < numChannels; ++c)
        loadRun (rings[(size_t) c], start, out[c], n);

    // Checking writePosition alone would miss the block being written now: its
    // samples land on the oldest ring entries before writePosition moves. The
    // pending position covers it, and a restarted stream (claim) shows up as
    // a writePosition below end or, once the claim is complete, as another
    // generation.
    std::atomic_thread_fence (std::memory_order_acquire);
    const int64_t pending = pendingWritePosition.load (std::memory_order_relaxed);
    const int64_t writtenAfter = writePosition.load (std::memory_order_relaxed);

    return isBelievablePosition (pending) && isBelievablePosition (writtenAfter) && end <= writtenAfter
           && start >= std::max (pending, writtenAfter) - kRingSize
           && generation.load (std::memory_order_relaxed) == streamGeneration;
}

int Slot::writers() const noexcept
{
    int count = 0;
    for (const auto& record : state.claims)
        if (const auto owner = record.owner.load (std::memory_order_acquire); pidOf (owner) != 0)
            count += claimsOf (owner);
    return count;
}

ClaimSnapshot Slot::claimRecord (int index) const noexcept
{
    const auto& record = state.claims[(size_t) std::clamp (index, 0, kClaimRecords - 1)];
    const auto owner = record.owner.load (std::memory_order_acquire);

    ClaimSnapshot snapshot;
    if (pidOf (owner) == 0)
        return snapshot;

    snapshot.owner = owner & ~kClaimsMask;
    snapshot.claims = claimsOf (owner);
    snapshot.heartbeat = record.heartbeat.load (std::memory_order_relaxed);
    snapshot.thisProcess = isThisProcess ({ pidOf (owner), record.startTime.load (std::memory_order_relaxed), 0 });
    const auto pidNamespace = record.pidNamespace.load (std::memory_order_relaxed);
    snapshot.judgedByHeartbeat = ! snapshot.thisProcess && (pidNamespace == 0 || pidNamespace != process.pidNamespace);
    return snapshot;
}

bool Slot::isThisProcess (const Process& owner) const noexcept
{
    return owner.pid == process.pid && owner.startTime == process.startTime;
}
} // namespace ov
