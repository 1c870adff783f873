/*
 * Keeps a ring of loudness points that one thread appends and others read without a lock. The
 * running count is the only shared cursor: append derives the write index from it, and readers
 * derive the size and start of the valid stretch from it.
 */
#include "engine/LoudnessHistory.h"

#include <algorithm>
#include <cmath>

namespace ov
{
void LoudnessHistory::prepare (double sampleRate) noexcept
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        sampleRate = 48000.0;

    // At 44100 Hz this gives 4410 samples; the floor of 1 covers rates so low that rounding yields
    // 0.
    period = std::max (1, (int) std::lround (0.1 * sampleRate));
    reset();
}

void LoudnessHistory::reset() noexcept
{
    ticks = 0;
    historyCount.exchange (0, std::memory_order_acq_rel);
}

void LoudnessHistory::append (double beforeShortTermLufs, double afterShortTermLufs, double appliedGainDb) noexcept
{
    const int64_t count = historyCount.load (std::memory_order_relaxed);
    auto& entry = entries[(size_t) (count % kCapacity)];
    entry.beforeShortTerm.store ((float) beforeShortTermLufs, std::memory_order_relaxed);
    entry.afterShortTerm.store ((float) afterShortTermLufs, std::memory_order_relaxed);
    entry.appliedGain.store ((float) appliedGainDb, std::memory_order_relaxed);
    // Stored last with release, so a reader that acquires this count also sees the entry's values.
    historyCount.store (count + 1, std::memory_order_release);
}

LoudnessHistory::Range LoudnessHistory::rangeFor (int64_t count) noexcept
{
    Range r;
    r.count = std::max<int64_t> (count, 0);
    r.size = (int) std::min<int64_t> (r.count, kCapacity);
    // A count of 1450 gives size 600 and first 850 % 600 = 250, the oldest entry; below 600 it
    // stays 0.
    r.first = (int) ((r.count - r.size) % kCapacity);
    return r;
}

HistoryEntry LoudnessHistory::entryAt (int ringIndex) const noexcept
{
    // The double modulo wraps indices past the end and negative ones, so -1 reads entry 599.
    const auto& entry = entries[(size_t) (((ringIndex % kCapacity) + kCapacity) % kCapacity)];
    return { entry.beforeShortTerm.load (std::memory_order_relaxed),
             entry.afterShortTerm.load (std::memory_order_relaxed),
             entry.appliedGain.load (std::memory_order_relaxed) };
}

int LoudnessHistory::copyRecent (HistoryEntry* destination, int capacity) const noexcept
{
    if (destination == nullptr || capacity < 1)
        return 0;

    const Range r = range();
    const int k = std::min (r.size, capacity);
    const int skip = r.size - k; // a short destination keeps the newest entries

    for (int i = 0; i < k; ++i)
        destination[i] = entryAt (r.first + skip + i);

    return k;
}
} // namespace ov
