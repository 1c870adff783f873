#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// The pair link: a BEFORE instance hands its input audio to the AFTER
// instance of the same pair through one registry shared by every instance in
// the host process. Plain C++ so that the AFTER engine and its tests use it
// without JUCE.
namespace ov
{
inline constexpr int kSlotCount = 8;
inline constexpr int kRingSize = 524288; // 2^19 so stream positions map to ring indices with a mask
inline constexpr int kRingMask = kRingSize - 1;

// Link status codes, published by the AFTER engine and shown by the editor.
inline constexpr int kLinked = 0;            // one BEFORE on the pair, same rate, stream advancing
inline constexpr int kLinkNoBefore = 1;      // slot never allocated or no writer; also the initial value
inline constexpr int kLinkStalled = 2;       // a BEFORE holds the slot but has not written for 0.5 s of AFTER audio
inline constexpr int kLinkDuplicate = 3;     // more than one BEFORE on the pair
inline constexpr int kLinkRateMismatch = 4;  // BEFORE runs at another sample rate

/** One pair's stream: two rings of BEFORE audio and the counters that let an
    AFTER follow it without locks.

    Threads: claim/release on the message thread (callers serialise them);
    write on the audio thread of the claiming BEFORE; read on the audio thread
    of an AFTER; the counters are read by anyone.
*/
class Slot
{
public:
    /** [message] Allocates the rings on the first claim, then restarts the stream. */
    void claim (double rate);

    /** [message] Undoes one claim; writers never goes below 0. */
    void release() noexcept;

    /** [audio, BEFORE] Appends n samples per channel. Ignored before the first claim. */
    void write (const float* l, const float* r, int n) noexcept;

    /** [audio, AFTER] Copies the n samples at stream positions end - n … end - 1.
        False when that range is not fully written, already overwritten, or was
        overwritten while it was being copied; the destinations are then unspecified. */
    bool read (int64_t end, int n, float* outL, float* outR) const noexcept;

private:
    // Samples are stored and loaded through relaxed atomic_ref so that a reader
    // racing the writer near the overwrite edge is well defined (and clean under
    // ThreadSanitizer); the torn copy it may produce is then rejected by read's
    // validation. Relaxed float accesses are plain moves on x86-64 and ARM64; the
    // only cost is that the copy loops are not vectorised (about 0.2 µs per
    // 512 samples per channel, as much as a plain masked loop).
    std::unique_ptr<float[]> left;  // BEFORE's channel 0
    std::unique_ptr<float[]> right; // BEFORE's last channel (channel 0 again in mono)

public:
    /** Both rings exist with kRingSize elements; never reverts. Written [message]
        with release after the rings are made, loaded with acquire before they are touched. */
    std::atomic<bool> allocated { false };

    /** Samples appended since the last claim; the next one goes to ring index
        writePosition & kRingMask. Written [audio, BEFORE] with release after the
        samples, and reset by claim [message]; loaded with acquire. */
    std::atomic<int64_t> writePosition { 0 };

    /** End of the block being written: it runs ahead of writePosition while a
        write is under way, so a reader knows which ring entries may already hold
        newer samples than writePosition admits. Written [audio, BEFORE] before
        the samples, reset by claim [message]; loaded by read [audio, AFTER]. */
    std::atomic<int64_t> pendingWritePosition { 0 };

    /** Sample rate of the BEFORE that made the last claim. [message] → [audio, AFTER]. */
    std::atomic<double> slotSampleRate { 0.0 };

    /** BEFORE instances holding a claim. [message] → [audio, AFTER], editor. */
    std::atomic<int> writers { 0 };

    /** Incremented on every claim so that followers notice a restarted stream.
        [message] → [audio, AFTER]. */
    std::atomic<int> generation { 0 };
};

/** The eight slots, index = pair number - 1. The product shares one per
    process through acquire(); a directly constructed registry is independent
    (tests, tools). */
class Registry
{
public:
    /** [message] The registry of this process, created when none is alive; it
        dies with its last holder and the next call makes a fresh one. */
    static std::shared_ptr<Registry> acquire();

    /** Indices outside 0 … 7 are clamped, so a stray pair value never leaves the array. */
    Slot& slot (int index) noexcept;
    const Slot& slot (int index) const noexcept;

private:
    std::array<Slot, kSlotCount> slots;
};

/** The AFTER side's view of its pair's slot, updated at the start of every
    AFTER block. [audio, AFTER] only. */
class SlotFollower
{
public:
    struct Result
    {
        int linkStatus = kLinkNoBefore;
        int64_t readPosition = 0;  // stream position just after the BEFORE block matching this AFTER block
        int64_t writePosition = 0; // the slot's writePosition seen at the start of this block
        bool linkChanged = false;  // first block on a pair, another pair, or a restarted stream
        bool resetRequested = false; // the link changed after an earlier link: readings must restart
        bool fresh = false;        // linked and the BEFORE wrote since the previous block
    };

    /** Back to the state of a newly prepared engine: the next block counts as a new link. */
    void reset() noexcept;

    Result follow (const Registry& registry, int pairIndex, int blockLength, double afterSampleRate) noexcept;

private:
    int lastGeneration = 0;
    int lastPairIndex = -1;
    int64_t lastWritePosition = -1;
    int64_t stalledSamples = 0;
    int64_t readPosition = 0;
};

/** A processor's claim on one slot. The processor calls update under its own
    lock on the message thread; its audio thread reads publishedSlotIndex()
    to know where to append BEFORE audio. */
class SlotClaim
{
public:
    /** [message] Brings the claim in line with `want` (prepared and role BEFORE)
        and the pair's slot index. force re-claims a slot already held, which
        restarts its stream. */
    void update (Registry& registry, bool want, int index, double sampleRate, bool force);

    /** [audio] The claimed slot to write to, or -1 for none. */
    int publishedSlotIndex() const noexcept { return publishedIndex.load (std::memory_order_acquire); }

    /** [message] */
    bool isHeld() const noexcept { return slotHeld; }
    int heldIndex() const noexcept { return heldSlotIndex; }

private:
    bool slotHeld = false;
    int heldSlotIndex = 0;

    // -1 is stored before a claim is dropped and the index only after a claim
    // is complete, so the audio thread writes only into a slot it holds.
    std::atomic<int> publishedIndex { -1 };
};
} // namespace ov
