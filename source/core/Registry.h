#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The pair link: a BEFORE instance hands its input audio to the AFTER
// instance of the same pair through a registry of eight slots. The slots live
// either in this process or in a shared-memory segment that every process of
// the user maps, so that a BEFORE and an AFTER that a host runs in different
// processes still meet. Plain C++ so that the AFTER engine and its tests use
// it without JUCE.
namespace ov
{
inline constexpr int kSlotCount = 8;
inline constexpr int kRingSize = 524288; // 2^19 so stream positions map to ring indices with a mask
inline constexpr int kRingMask = kRingSize - 1;

/** Processes that can hold claims on one slot at the same time. */
inline constexpr int kClaimRecords = 8;

/** Stream positions beyond this are not believed: a slot in shared memory may
    hold anything, and positions this large (24 000 years at 768 kHz) would
    let the arithmetic around them overflow. */
inline constexpr int64_t kMaxStreamPosition = int64_t { 1 } << 62;

// Link status codes, published by the AFTER engine and shown by the editor.
inline constexpr int kLinked = 0;            // one BEFORE on the pair, same rate, stream advancing
inline constexpr int kLinkNoBefore = 1;      // slot never allocated or no writer; also the initial value
inline constexpr int kLinkStalled = 2;       // a BEFORE holds the slot but has not written for 0.5 s of AFTER audio
inline constexpr int kLinkDuplicate = 3;     // more than one BEFORE on the pair
inline constexpr int kLinkRateMismatch = 4;  // BEFORE runs at another sample rate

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
    std::array<ClaimRecord, kClaimRecords> claims;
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

/** One pair's stream: two rings of BEFORE audio and the counters that let an
    AFTER follow it without locks.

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

    /** A slot whose counters are `state`. Given rings are used as they are
        (a shared segment's); without them the slot makes its own at the
        first claim. */
    Slot (SlotState& state, const Process& process, float* sharedLeft = nullptr, float* sharedRight = nullptr);

    Slot (const Slot&) = delete;
    Slot& operator= (const Slot&) = delete;

    /** [message] Allocates the rings on the first claim, then restarts the stream. */
    void claim (double rate);

    /** [message] Undoes one claim of this process; never below none. */
    void release() noexcept;

    /** [audio, BEFORE] Appends n samples per channel. Ignored before the first claim. */
    void write (const float* l, const float* r, int n) noexcept;

    /** [audio, AFTER] Copies the n samples at stream positions end - n … end - 1.
        False when that range is not fully written, already overwritten, or was
        overwritten while it was being copied; the destinations are then unspecified. */
    bool read (int64_t end, int n, float* outL, float* outR) const noexcept;

    /** BEFORE claims on this slot, of every process (single atomic loads). */
    int writers() const noexcept;

    /** [any] One claim record, index 0 … kClaimRecords - 1 (clamped). */
    ClaimSnapshot claimRecord (int index) const noexcept;

    /** [message] Frees the records of processes that no longer exist (only
        processes in this PID namespace can be checked). Makes system calls. */
    void releaseClaimsOfDeadProcesses() noexcept;

private:
    /** Same id and same start: the id alone may have been an earlier process's. */
    bool isThisProcess (const Process& owner) const noexcept;

    SlotState& state;
    const Process process;

    // Samples are stored and loaded through relaxed atomic_ref so that a reader
    // racing the writer near the overwrite edge is well defined (and clean under
    // ThreadSanitizer); the torn copy it may produce is then rejected by read's
    // validation. Relaxed float accesses are plain moves on x86-64 and ARM64; the
    // only cost is that the copy loops are not vectorised (about 0.2 µs per
    // 512 samples per channel, as much as a plain masked loop).
    std::unique_ptr<float[]> ownLeft, ownRight; // this process's rings, when the slot is not shared
    float* left = nullptr;  // BEFORE's channel 0. Set [message, claimLock] before `allocated`; read after it.
    float* right = nullptr; // BEFORE's last channel (channel 0 again in mono)

    /** This process's claim record, −1 for none. [message] under claimLock
        writes; [audio, BEFORE] reads it to beat the heartbeat. */
    std::atomic<int> ownRecord { -1 };
    uint64_t ownOwner = 0; // owner word of ownRecord without the claim count. [message] under claimLock
    std::mutex claimLock;  // serialises this process's claims and releases of the slot. [message]

public:
    /** Both rings exist with kRingSize elements; never reverts. Written [message]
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

/** Where the pairs of a program meet. The plug-in meets the pairs of every
    process of the same user; a tool or a test meets only its own. */
struct RegistryScope
{
    enum class Kind
    {
        thisProcess, // a registry in this process only
        thisUser,    // the user's segment, shared by every process of the user
        segment      // a named segment, e.g. one private to a run and its child processes
    };

    Kind kind = Kind::thisProcess;
    std::string segmentName; // Kind::segment: a shm name, "/" followed by up to 200 characters without "/"

    static RegistryScope thisProcess() { return {}; }
    static RegistryScope thisUser() { return { Kind::thisUser, {} }; }
    static RegistryScope segment (std::string name) { return { Kind::segment, std::move (name) }; }
};

/** The eight slots, index = pair number - 1. The product shares one per
    process through acquire(); a directly constructed registry is independent
    (tests, tools). */
class Registry
{
public:
    /** How far this registry's pairs reach. */
    enum class Reach
    {
        thisProcess,       // chosen so: only this process
        allProcesses,      // a shared segment: every process that maps it
        noSharedMemory,    // a segment was wanted but could not be used safely: only this process
        otherLayoutVersion // the segment belongs to an Olvo with another layout: only this process
    };

    /** An independent registry in this process. */
    Registry();
    ~Registry();

    Registry (const Registry&) = delete;
    Registry& operator= (const Registry&) = delete;

    /** [message] Chooses where the registry that acquire() creates next keeps
        its slots. A program calls it once, before its first processor; a
        registry that is alive keeps its scope until its last holder drops it. */
    static void setScope (RegistryScope scope);

    /** [message] The scope the next registry gets. */
    static RegistryScope scope();

    /** [message] The registry of this process, created in the chosen scope when
        none is alive; it dies with its last holder and the next call makes a
        fresh one. Falls back to a registry of this process alone, with its
        reach saying why, when a segment cannot be used. */
    static std::shared_ptr<Registry> acquire();

    /** [message] A registry on the named segment, created when it does not
        exist; an independent one in this process when the segment cannot be
        used (reach() says why). The name as for RegistryScope::segment. */
    static std::shared_ptr<Registry> open (const RegistryScope& scope);

    /** The name of the user's segment: "/olvo-pairs-<uid>". */
    static std::string userSegmentName();

    /** A segment name that no other run picks: "/olvo-<purpose>-<uid>-<pid>-<random>",
        for a program whose pairs must meet only its own (and its child processes'). */
    static std::string uniqueSegmentName (const std::string& purpose);

    /** [message] Removes a named segment: processes that map it keep it until
        they unmap it, and the next open makes a new one. False when there was none. */
    static bool removeSegment (const std::string& name);

    Reach reach() const noexcept { return reachValue; }

    /** [message] Frees the claims of dead processes in every slot, so that an
        AFTER whose BEFORE's process died sees no BEFORE rather than a
        stalled one. Makes system calls: never on an audio thread. */
    void releaseClaimsOfDeadProcesses() noexcept;

    /** Indices outside 0 … 7 are clamped, so a stray pair value never leaves the array. */
    Slot& slot (int index) noexcept;
    const Slot& slot (int index) const noexcept;

private:
    struct Mapping;
    Registry (std::unique_ptr<Mapping> mapping, Reach reach);

    std::unique_ptr<SlotState[]> ownStates; // when the slots are not shared
    std::unique_ptr<Mapping> mapping;       // when they are
    Reach reachValue = Reach::thisProcess;
    std::array<std::unique_ptr<Slot>, kSlotCount> slots;
};

/** Counts a slot's BEFORE claims as an AFTER sees them. The claims of this
    process always count as held and active. Those of another process count
    as active only once the heartbeat of its record has moved since the
    watch first saw it, and while it keeps moving within `quietLimit` of the
    caller's time: the claim of a process that died (or that its host no
    longer runs) never counts as a second BEFORE, not even for a moment when
    a watch starts or changes slot. They count as held until the registry's
    sweep frees them once their process is gone; a claim whose process cannot
    be checked from here (another PID namespace) stops counting as held, too,
    once it has been quiet for the limit. [one thread] */
class ClaimWatch
{
public:
    struct Count
    {
        int held = 0;   // claims in the slot's records
        int active = 0; // of those, the ones that count as a BEFORE at work
    };

    void reset() noexcept;

    /** `elapsed` is the caller's time since its previous update, in any unit
        `quietLimit` shares. */
    Count update (const Slot& slot, int64_t elapsed, int64_t quietLimit) noexcept;

private:
    std::array<uint64_t, kClaimRecords> lastOwner {};
    std::array<uint32_t, kClaimRecords> lastHeartbeat {};
    std::array<int64_t, kClaimRecords> quietFor {};
    std::array<bool, kClaimRecords> beaten {}; // the heartbeat moved since this watch first saw the claim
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
        /** Linked, nothing new from the BEFORE since the previous block, and
            its stream has come in bursts before (more than this block's worth
            at once): its block is late, not missing. A pair that a host moves
            in lockstep never comes in bursts. */
        bool late = false;
    };

    /** Back to the state of a newly prepared engine: the next block counts as a new link. */
    void reset() noexcept;

    /** Positions in the result are always 0 … kMaxStreamPosition plus the AFTER's own clock. */
    Result follow (const Registry& registry, int pairIndex, int blockLength, double afterSampleRate) noexcept;

private:
    int lastGeneration = 0;
    int lastPairIndex = -1;
    int64_t lastWritePosition = -1;
    int64_t stalledSamples = 0;
    int64_t readPosition = 0;
    bool burstsSeen = false; // the BEFORE wrote more than an AFTER block's worth between two blocks since the link began
    ClaimWatch claims;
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
