#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace ov
{
/** One point of the 60 s history graph, taken every 100 ms of processed audio. */
struct HistoryEntry
{
    float beforeShortTermLufs = 0.0f; // −100 = no value
    float afterShortTermLufs = 0.0f;  // AFTER input, uncompensated; −100 = no value
    float appliedGainDb = 0.0f;       // smoothed trim + compensation
};

/** The last 600 history entries (60 s at one per 100 ms) in a ring, kept by
    the engine so the graph is complete whether or not an editor is open.
    Time advances only with processed audio: nothing is appended while AFTER
    is unlinked or starved.

    [audio] the only writer: tick, reset and the entries, then the count
    (release). [editor] readers load historyCount once and read the entries
    it covers without a lock; an entry overwritten during the read can mix
    old and new values, which only affects one point of one repaint. */
class LoudnessHistory
{
public:
    static constexpr int kCapacity = 600;

    /** The entries a reader draws for a count c, oldest first: `size` of them
        from ring index `first` onwards (wrapping). */
    struct Range
    {
        int64_t count = 0;
        int size = 0;
        int first = 0;
    };

    /** [message] One entry per nearest-integer 0.1 × rate samples, at least 1. */
    void prepare (double sampleRate) noexcept;

    /** [audio] Tick and count back to 0; the entries stay and are overwritten from index 0. */
    void reset() noexcept;

    /** [audio] Counts one processed sample; true when an entry is due now. */
    bool tick() noexcept
    {
        if (++ticks < period)
            return false;

        ticks = 0;
        return true;
    }

    /** [audio] Processed samples until an entry is due, the one that makes it due included. */
    int samplesUntilEntry() const noexcept { return period - ticks; }

    /** [audio] Counts `count` processed samples, at most samplesUntilEntry();
        true when an entry is due at the last of them. */
    bool advance (int count) noexcept
    {
        ticks += count;
        if (ticks < period)
            return false;

        ticks = 0;
        return true;
    }

    /** [audio] Appends one entry. */
    void append (double beforeShortTermLufs, double afterShortTermLufs, double appliedGainDb) noexcept;

    /** [any] */
    static Range rangeFor (int64_t count) noexcept;
    Range range() const noexcept { return rangeFor (historyCount.load (std::memory_order_acquire)); }
    HistoryEntry entryAt (int ringIndex) const noexcept;

    /** [editor] Copies up to `capacity` of the newest entries, oldest first; returns how many. */
    int copyRecent (HistoryEntry* destination, int capacity) const noexcept;

    int historyPeriod() const noexcept { return period; }

    /** Entries written since the last reset; entry k lives at index k mod 600.
        [audio] writes (release, after the entry), [editor] loads. */
    std::atomic<int64_t> historyCount { 0 };

private:
    struct StoredEntry
    {
        std::atomic<float> beforeShortTerm { 0.0f };
        std::atomic<float> afterShortTerm { 0.0f };
        std::atomic<float> appliedGain { 0.0f };
    };

    std::array<StoredEntry, kCapacity> entries {};
    int ticks = 0;      // [audio] samples processed since the last entry
    int period = 4800;  // [message, prepare] samples per entry
};
} // namespace ov
