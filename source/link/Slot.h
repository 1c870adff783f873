#pragma once

#include "dsp/ChannelLayout.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The pair link: a BEFORE instance hands its input audio to the AFTER
// instance of the same pair through a registry of eight slots (Registry.h).
// A slot lives either in this process or in a shared-memory segment that
// every process of the user maps, so that a BEFORE and an AFTER that a host
// runs in different processes still meet.
namespace ov
{
inline constexpr int kRingSize = 524288; // 2^19 so stream positions map to ring indices with a mask
inline constexpr int kRingMask = kRingSize - 1;

/** Processes that can hold claims on one slot at the same time. */
inline constexpr int kClaimRecords = 8;

/** Stream positions beyond this are not believed: a slot in shared memory may
    hold anything, and positions this large (24 000 years at 768 kHz) would
    let the arithmetic around them overflow. */
inline constexpr int64_t kMaxStreamPosition = int64_t { 1 } << 62;

/** A stream position that a slot in shared memory may hold and that is still believed. */
constexpr bool isBelievablePosition (int64_t position) noexcept
{
    return position >= 0 && position <= kMaxStreamPosition;
}

// Everything below lives in memory that other processes may map, so every
// atomic must work without a lock (a lock inside shared memory would be a
// process-local mutex) and have the size of the value it holds, so that the
// layout is the same in every process.
static_assert (std::atomic<int64_t>::is_always_lock_free && sizeof (std::atomic<int64_t>) == 8);
static_assert (std::atomic<uint64_t>::is_always_lock_free && sizeof (std::atomic<uint64_t>) == 8);
static_assert (std::atomic<double>::is_always_lock_free && sizeof (std::atomic<double>) == 8);
static_assert (std::atomic<int32_t>::is_always_lock_free && sizeof (std::atomic<int32_t>) == 4);
static_assert (std::atomic<uint32_t>::is_always_lock_free && sizeof (std::atomic<uint32_t>) == 4);
static_assert (std::atomic_ref<float>::is_always_lock_free && std::atomic_ref<float>::required_alignment <= alignof (float));

/** One process's claims on a slot. `owner` packs the process id (high 32
    bits), a sequence number that changes with every use of the record (bits
    8 … 31) and the number of claims (low 8 bits); 0 is a free record, and a
    record with an owner but no claims is being set up. Every change of
    `owner` is one compare-and-swap, so a record is never half taken or half
    freed. The writing BEFORE advances `heartbeat` with every block: a record
    of another process whose heartbeat stands still is a claim nobody
    processes any more (its process died, or its host stopped it).
    Read by anyone, in any process; written by the owning process, and freed
    by any process that finds its owner dead. */
struct ClaimRecord
{
    std::atomic<uint64_t> owner { 0 };
    std::atomic<uint64_t> startTime { 0 };    // owner's start, clock ticks after boot (/proc/<pid>/stat); 0 = unknown
    std::atomic<uint64_t> pidNamespace { 0 }; // owner's PID namespace (inode of /proc/self/ns/pid); 0 = unknown
    std::atomic<uint32_t> heartbeat { 0 };
    std::atomic<uint32_t> unused { 0 };
};

/** A slot's counters and claims, laid out alike in every process. */
struct alignas (64) SlotState
{
    std::atomic<int64_t> writePosition { 0 };
    std::atomic<int64_t> pendingWritePosition { 0 };
    std::atomic<double> slotSampleRate { 0.0 };
    std::atomic<int32_t> generation { 0 };
    std::atomic<uint32_t> claimSequence { 0 };
    std::atomic<int32_t> channelCount { 2 };   // channels of the stream of the last claim
    std::atomic<int32_t> backedChannels { 2 }; // channels whose rings memory backs in a shared segment; only grows
    std::array<ClaimRecord, kClaimRecords> claims;
};

/** The rings of a slot in a shared segment: the segment's address space holds
    a ring for every channel, but only those of channels 0 and 1 take memory
    from the start. [message] */
class SegmentRings
{
public:
    virtual ~SegmentRings() = default;

    /** Where the ring of `channel` (0 … kMaxChannels - 1) lies. Touched only
        once back or adopt has readied it. */
    virtual float* ring (int channel) const noexcept = 0;

    /** Backs the rings of channels from … to - 1 with memory, for every
        process that maps the segment, and readies them for this one. False
        when memory cannot back them. Makes system calls. */
    virtual bool back (int from, int to) noexcept = 0;

    /** Readies for this process the rings of channels from … to - 1 that
        another process backed. False, and never taking memory, when they are
        not all backed. Makes system calls. */
    virtual bool adopt (int from, int to) noexcept = 0;
};

/** What a follower reads from one claim record. */
struct ClaimSnapshot
{
    uint64_t owner = 0; // with the claim count masked off: changes whenever the record changes hands
    int claims = 0;
    uint32_t heartbeat = 0;
    bool thisProcess = false;
    /** Another process whose life cannot be checked from here (another or an
        unknown PID namespace): only its heartbeat tells whether it is there. */
    bool judgedByHeartbeat = false;
};

/** One pair's stream: a ring of BEFORE audio per channel and the counters
    that let an AFTER follow it without locks. A stream has the channels of
    its BEFORE: two for mono and stereo (a mono BEFORE writes its channel
    twice), one per channel for more. Rings only ever grow in number, so an
    AFTER reading on another thread never loses the memory under it.

    Threads: claim/release on message threads (serialised here); write on
    the audio thread of the claiming BEFORE; read on the audio thread of an
    AFTER; the counters are read by anyone. In a shared registry the other
    side of each of these may be another process. */
class Slot
{
public:
    /** The identity of the process that owns a registry, recorded with its claims. */
    struct Process
    {
        int32_t pid = 0;
        uint64_t startTime = 0;
        uint64_t pidNamespace = 0;
    };

    /** A slot whose counters are `state`. Given rings are used as they are,
        for streams of two channels only; without them the slot makes its own
        at the claims that need them. */
    Slot (SlotState& state, const Process& process, float* sharedLeft = nullptr, float* sharedRight = nullptr);

    /** A slot in a shared segment, whose rings `rings` lays out and backs. */
    Slot (SlotState& state, const Process& process, SegmentRings& rings);

    Slot (const Slot&) = delete;
    Slot& operator= (const Slot&) = delete;

    /** [message] A stereo claim: claim (rate, 2). */
    void claim (double rate);

    /** [message] Makes the rings of `channels` (clamped to 2 … kMaxChannels)
        exist, then counts the claim and restarts the stream with that many
        channels. False when the rings cannot be had (no memory, or a shared
        segment that cannot back them): the slot is then left as it was. */
    bool claim (double rate, int channels);

    /** [message] Undoes one claim of this process; never below none. */
    void release() noexcept;

    /** [audio, BEFORE] A stereo block: write ({ l, r }, 2, n). */
    void write (const float* l, const float* r, int n) noexcept;

    /** [audio, BEFORE] Appends n samples of each channel. Ignored before the
        first claim, and when numChannels is not the stream's channel count:
        a stream never carries another layout's channels. */
    void write (const float* const* channels, int numChannels, int n) noexcept;

    /** [audio, AFTER] A stereo read: read (end, n, { outL, outR }, 2). */
    bool read (int64_t end, int n, float* outL, float* outR) const noexcept;

    /** [audio, AFTER] Copies the n samples of each channel at stream positions
        end - n … end - 1. False when numChannels is not the stream's channel
        count or its rings are not ready here, when that range is not fully
        written, already overwritten, or was overwritten while it was being
        copied, or when the stream restarted meanwhile; the destinations are
        then unspecified. Touches only rings of the stream's channels. */
    bool read (int64_t end, int n, float* const* out, int numChannels) const noexcept;

    /** Channels of the stream of the last claim, 2 before any (one atomic
        load, clamped to 2 … kMaxChannels: a shared slot may hold anything). */
    int channelCount() const noexcept;

    /** BEFORE claims on this slot, of every process (single atomic loads). */
    int writers() const noexcept;

    /** [any] One claim record, index 0 … kClaimRecords - 1 (clamped). */
    ClaimSnapshot claimRecord (int index) const noexcept;

    /** [message] Frees the records of processes that no longer exist (only
        processes in this PID namespace can be checked). Makes system calls. */
    void releaseClaimsOfDeadProcesses() noexcept;

    /** [message] Readies the rings that another process backed in the shared
        segment since this process last looked, so that this process's AFTER
        can read a stream with more channels than it has seen here. Until
        then reads of such a stream fail. Makes system calls in a segment. */
    void adoptBackedRings() noexcept;

private:
    /** Same id and same start: the id alone may have been an earlier process's. */
    bool isThisProcess (const Process& owner) const noexcept;

    /** [message, claimLock] Rings for `channels` channels, made or backed when missing. */
    bool makeRings (int channels) noexcept;

    SlotState& state;
    const Process process;

    // Samples are stored and loaded through relaxed atomic_ref so that a reader
    // racing the writer near the overwrite edge is well defined (and clean under
    // ThreadSanitizer); the torn copy it may produce is then rejected by read's
    // validation. Relaxed float accesses are plain moves on x86-64 and ARM64; the
    // only cost is that the copy loops are not vectorised (about 0.2 µs per
    // 512 samples per channel, as much as a plain masked loop).
    std::array<std::unique_ptr<float[]>, kMaxChannels> ownRings; // this process's rings, when the slot makes its own
    SegmentRings* const segmentRings;                            // the segment's, when it lives in one
    const bool makesOwnRings;                                    // neither given nor in a segment

    /** Each channel's ring. Set [message, claimLock] before readyChannels
        admits it; read [audio] only below readyChannels. */
    std::array<float*, kMaxChannels> rings {};

    /** Channels whose rings this process may touch: 0 until the first claim of
        a slot that makes its own, 2 or more otherwise; only grows. Stored
        [message, claimLock] with release after the rings exist; loaded [audio]
        with acquire. */
    std::atomic<int> readyChannels { 0 };

    /** This process's claim record, −1 for none. [message] under claimLock
        writes; [audio, BEFORE] reads it to beat the heartbeat. */
    std::atomic<int> ownRecord { -1 };
    uint64_t ownOwner = 0; // owner word of ownRecord without the claim count. [message] under claimLock
    std::mutex claimLock;  // serialises this process's claims and releases of the slot. [message]

public:
    /** The rings of channels 0 and 1 exist with kRingSize elements; never reverts. Written [message]
        with release after the rings are made, loaded with acquire before they are
        touched. A shared slot has its rings from the start. */
    std::atomic<bool> allocated { false };

    /** Samples appended since the last claim; the next one goes to ring index
        writePosition & kRingMask. Written [audio, BEFORE] with release after the
        samples, and reset by claim [message]; loaded with acquire. */
    std::atomic<int64_t>& writePosition;

    /** End of the block being written: it runs ahead of writePosition while a
        write is under way, so a reader knows which ring entries may already hold
        newer samples than writePosition admits. Written [audio, BEFORE] before
        the samples, reset by claim [message]; loaded by read [audio, AFTER]. */
    std::atomic<int64_t>& pendingWritePosition;

    /** Sample rate of the BEFORE that made the last claim. [message] → [audio, AFTER]. */
    std::atomic<double>& slotSampleRate;

    /** Incremented on every claim so that followers notice a restarted stream.
        [message] → [audio, AFTER]. */
    std::atomic<int32_t>& generation;
};
} // namespace ov
