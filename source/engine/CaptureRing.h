#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ov
{
/** The last four seconds of both signals of an AFTER, unaligned and mono,
    for the delay thread to correlate.

    The audio thread writes chunk by chunk: the samples first (relaxed
    atomic_ref, after a release fence), then the chunk's end as the write
    position (release). The delay thread copies and then validates its copy
    against the position (acquire), so it never keeps a sample the audio
    thread overwrote meanwhile. The rings are made off the audio thread and
    handed over through one atomic pointer, so the audio thread captures from
    the first block that finds them.

    Threads: setRate and release [message, audio and delay thread not using
    the ring]; make [delay thread, or while audio does not use the ring];
    rings, write and advance [audio]; copy [delay thread]. */
class CaptureRing
{
public:
    struct Rings
    {
        explicit Rings (size_t size) : before (size), after (size) {}
        std::vector<float> before, after; // mono BEFORE and AFTER, N samples each
    };

    /** Sizes the ring for `sampleRate` (a power of two of at least four
        seconds), restarts the write position and hands back no rings until
        make. Rings of the right size from an earlier rate are kept. */
    void setRate (double sampleRate);

    /** Makes the rings for the rate when there are none and hands them to
        the audio thread. False before setRate. */
    bool make();

    /** Frees the rings; until the next setRate and make nothing is captured or copied. */
    void release();

    /** [message] Rings exist, handed over or not (kept by setRate). */
    bool holdsRings() const noexcept { return storage != nullptr; }

    /** Samples in each ring, 0 while there are none. */
    int size() const noexcept;

    /** [audio] The rings to write this block, or null while there are none. */
    Rings* rings() const noexcept { return handedOver.load (std::memory_order_acquire); }

    /** [audio] Where the next chunk goes. */
    int64_t writePosition() const noexcept { return written.load (std::memory_order_relaxed); }

    /** [audio] Forms the two mono mixes in place (BEFORE into `beforeLeft`,
        AFTER into `beforeRight`, non-finite samples as silence: a NaN would
        spoil a whole estimation run) and writes them at `start`. */
    void write (Rings&, int64_t start, float* beforeLeft, float* beforeRight,
                const float* afterLeft, const float* afterRight, bool stereo, int length) noexcept;

    /** [audio] Writes mono mixes formed by the caller (a bus of more than
        two channels mixes its channels but the LFE), in place as write does. */
    void writeMixes (Rings&, int64_t start, float* before, float* after, int length) noexcept;

    /** [audio] The chunk written at `start` is complete up to `end`. */
    void advance (int64_t end) noexcept { written.store (end, std::memory_order_release); }

    /** [delay thread] Copies the newest samples of both rings, oldest first,
        and returns how many (at most `capacity`); 0 when nothing is captured
        yet or the audio thread, which writes chunks of up to `chunk`
        samples, overwrote the range during the copy. */
    int copy (float* destBefore, float* destAfter, int capacity, int chunk) const noexcept;

private:
    std::unique_ptr<Rings> storage;         // owns the rings [message, delay thread as above]
    std::atomic<Rings*> handedOver { nullptr };
    size_t ringSize = 0;                    // N for the rate; 0 until setRate [message]
    std::atomic<int64_t> written { 0 };     // [audio] stores, [delay thread] loads
};
} // namespace ov
