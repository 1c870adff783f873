#include "core/Registry.h"

#include <algorithm>
#include <mutex>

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
} // namespace

//==============================================================================
void Slot::claim (double rate)
{
    // Only message threads claim and they are serialised, so the check and the
    // allocation cannot interleave with another claim.
    if (! allocated.load (std::memory_order_relaxed))
    {
        left = std::make_unique<float[]> (kRingSize);  // value-initialised: zeros
        right = std::make_unique<float[]> (kRingSize);
        allocated.store (true, std::memory_order_release);
    }

    slotSampleRate.store (rate);
    writePosition.store (0, std::memory_order_release);
    pendingWritePosition.store (0, std::memory_order_release);
    writers.fetch_add (1);
    generation.fetch_add (1); // last: a follower that sees the new generation also sees the reset position
}

void Slot::release() noexcept
{
    int current = writers.load();
    while (current > 0 && ! writers.compare_exchange_weak (current, current - 1))
    {
    }
}

void Slot::write (const float* l, const float* r, int n) noexcept
{
    if (n < 1 || ! allocated.load (std::memory_order_acquire))
        return;

    const int64_t start = writePosition.load (std::memory_order_relaxed);
    const int64_t end = start + n;

    // Announce the overwrite before doing it: a reader that copies any of the
    // samples below is then guaranteed (release fence here, acquire fence in
    // read) to see this pending position when it validates.
    pendingWritePosition.store (end, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    // A block longer than the ring would overwrite its own beginning: only its
    // last kRingSize samples can survive, so only those are stored.
    const int skip = std::max (0, n - kRingSize);
    storeRun (left.get(), start + skip, l + skip, n - skip);
    storeRun (right.get(), start + skip, r + skip, n - skip);

    writePosition.store (end, std::memory_order_release);
}

bool Slot::read (int64_t end, int n, float* outL, float* outR) const noexcept
{
    if (! allocated.load (std::memory_order_acquire) || n < 1 || n > kRingSize)
        return false;

    const int64_t start = end - n;
    const int64_t written = writePosition.load (std::memory_order_acquire);

    if (start < 0 || end > written || start < written - kRingSize)
        return false;

    loadRun (left.get(), start, outL, n);
    loadRun (right.get(), start, outR, n);

    // Checking writePosition alone would miss the block being written now: its
    // samples land on the oldest ring entries before writePosition moves. The
    // pending position covers it, and a restarted stream (claim) shows up as
    // a writePosition below end.
    std::atomic_thread_fence (std::memory_order_acquire);
    const int64_t pending = pendingWritePosition.load (std::memory_order_relaxed);
    const int64_t writtenAfter = writePosition.load (std::memory_order_relaxed);

    return end <= writtenAfter && start >= std::max (pending, writtenAfter) - kRingSize;
}

//==============================================================================
std::shared_ptr<Registry> Registry::acquire()
{
    // Only message threads get here, rarely (instance construction), so a
    // plain mutex guards the creation.
    static std::mutex creationLock;
    static std::weak_ptr<Registry> current;

    const std::lock_guard<std::mutex> lock (creationLock);

    if (auto live = current.lock())
        return live;

    auto created = std::make_shared<Registry>();
    current = created;
    return created;
}

Slot& Registry::slot (int index) noexcept
{
    return slots[static_cast<size_t> (std::clamp (index, 0, kSlotCount - 1))];
}

const Slot& Registry::slot (int index) const noexcept
{
    return slots[static_cast<size_t> (std::clamp (index, 0, kSlotCount - 1))];
}

//==============================================================================
void SlotFollower::reset() noexcept
{
    lastGeneration = 0;
    lastPairIndex = -1;
    lastWritePosition = -1;
    stalledSamples = 0;
    readPosition = 0;
}

SlotFollower::Result SlotFollower::follow (const Registry& registry, int pairIndex, int blockLength, double afterSampleRate) noexcept
{
    const Slot& s = registry.slot (pairIndex);
    Result result;

    // generation first: claim bumps it last, so a new generation comes with the
    // restarted writePosition.
    const int g = s.generation.load (std::memory_order_acquire);
    const int64_t w = s.writePosition.load (std::memory_order_acquire);

    if (g != lastGeneration || pairIndex != lastPairIndex)
    {
        result.resetRequested = lastPairIndex >= 0;
        lastGeneration = g;
        lastPairIndex = pairIndex;
        lastWritePosition = -1;
        stalledSamples = 0;
        result.linkChanged = true;
    }

    const bool moved = w != lastWritePosition;

    if (moved)
    {
        stalledSamples = 0;
        readPosition = w;
    }
    else
    {
        // The AFTER keeps its own clock running while the BEFORE is silent.
        stalledSamples += blockLength;
        readPosition = result.linkChanged ? w : readPosition + blockLength;
    }

    lastWritePosition = w;

    const int writers = s.writers.load (std::memory_order_acquire);

    if (! s.allocated.load (std::memory_order_acquire) || writers == 0)
        result.linkStatus = kLinkNoBefore;
    else if (writers >= 2)
        result.linkStatus = kLinkDuplicate;
    else if (s.slotSampleRate.load (std::memory_order_acquire) != afterSampleRate)
        result.linkStatus = kLinkRateMismatch;
    else if (stalledSamples < static_cast<int64_t> (0.5 * afterSampleRate))
        result.linkStatus = kLinked;
    else
        result.linkStatus = kLinkStalled;

    result.readPosition = readPosition;
    result.writePosition = w;
    result.fresh = result.linkStatus == kLinked && moved;
    return result;
}

//==============================================================================
void SlotClaim::update (Registry& registry, bool want, int index, double sampleRate, bool force)
{
    index = std::clamp (index, 0, kSlotCount - 1);

    if (slotHeld)
    {
        if (! force && want && index == heldSlotIndex)
            return;

        publishedIndex.store (-1, std::memory_order_release);
        registry.slot (heldSlotIndex).release();
        slotHeld = false;
    }

    if (want)
    {
        registry.slot (index).claim (sampleRate);
        heldSlotIndex = index;
        slotHeld = true;
        publishedIndex.store (index, std::memory_order_release);
    }
}
} // namespace ov
