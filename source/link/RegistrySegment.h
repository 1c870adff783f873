#pragma once

#include "link/Registry.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// The shared-memory segment that holds the registry's slots when pairs link
// across processes, and the process identities recorded with claims. Only
// Registry.cpp and the tests use this directly.
namespace ov::segment
{
/** The segment starts with this header; a process believes nothing in the
    segment until the header matches what it expects byte for byte. */
struct Header
{
    uint64_t magic = 0;          // kMagic: an Olvo pair segment (any version)
    uint32_t layoutVersion = 0;  // kLayoutVersion: how the rest is laid out
    uint32_t slotCount = 0;      // kSlotCount
    uint32_t ringSize = 0;       // kRingSize
    uint32_t slotStateBytes = 0; // sizeof (SlotState)
    uint64_t segmentBytes = 0;   // kSegmentBytes
    uint32_t maxChannels = 0;    // kMaxChannels: rings per slot
    uint32_t unused = 0;
    uint64_t reservedBytes = 0;  // kReservedBytes
};

inline constexpr uint64_t kMagic = 0x524941504f564c4fULL; // "OLVOPAIR" in memory order on little-endian machines
inline constexpr uint32_t kLayoutVersion = 2;

// The header, the slot states, then the rings of channels 0 and 1 of every
// slot (backed up front, as much as a stereo-only user ever needs), then
// those of channels 2 … kMaxChannels - 1 slot by slot: address space until a
// BEFORE with that many channels claims the slot.
inline constexpr size_t kStatesOffset = 64;
inline constexpr size_t kStatesBytes = sizeof (SlotState) * kSlotCount;
inline constexpr size_t kRingsOffset = (kStatesOffset + kStatesBytes + 4095) / 4096 * 4096;
inline constexpr size_t kRingBytes = sizeof (float) * kRingSize;
inline constexpr size_t kReservedBytes = kRingsOffset + 2 * kSlotCount * kRingBytes;
inline constexpr int kExtraRingsPerSlot = kMaxChannels - 2;
inline constexpr size_t kSegmentBytes = kReservedBytes + (size_t) kSlotCount * kExtraRingsPerSlot * kRingBytes;

/** Where the ring of one channel of one slot starts. */
constexpr size_t ringOffset (int slot, int channel) noexcept
{
    return channel < 2 ? kRingsOffset + (size_t) (2 * slot + channel) * kRingBytes
                       : kReservedBytes + (size_t) (slot * kExtraRingsPerSlot + channel - 2) * kRingBytes;
}

/** The byte range of one slot's rings of channels from … to - 1 (only the
    further channels, 2 and up, are backed on demand); false for any other. */
constexpr bool ringRange (int slot, int from, int to, size_t& offset, size_t& length) noexcept
{
    if (slot < 0 || slot >= kSlotCount || from < 2 || to > kMaxChannels || from >= to)
        return false;
    offset = ringOffset (slot, from);
    length = (size_t) (to - from) * kRingBytes;
    return true;
}

static_assert (sizeof (Header) <= kStatesOffset && std::is_trivially_copyable_v<Header> && kStatesOffset % alignof (SlotState) == 0);
static_assert (std::is_standard_layout_v<SlotState> && std::is_standard_layout_v<ClaimRecord>);
static_assert (kRingBytes % 65536 == 0, "rings are backed whole, in pages of any size and in Windows' allocation granularity");

/** What opening a segment gave. */
struct Opened
{
    void* address = nullptr; // the whole segment, kSegmentBytes, mapped shared; null when refused
    Registry::Reach reach = Registry::Reach::noSharedMemory;
};

/** [message] Opens the named segment, creating and setting it up when it does
    not exist (O_CREAT | O_EXCL, mode 0600, the first kReservedBytes backed up
    front so a full /dev/shm cannot fault the audio thread later; the rest
    only by backRings). An existing segment is
    used only when it is a regular file of this user with mode 0600 and its
    header matches; one with another layout version gives
    Reach::otherLayoutVersion, anything else Reach::noSharedMemory, and a
    refused segment is never written to. */
Opened open (const std::string& name);

/** [message] Unmaps what open returned. */
void close (void* address) noexcept;

/** [message] Backs the rings of channels from … to - 1 (2 … kMaxChannels)
    of one slot of the segment that open returned at `address` with memory,
    for every process that maps it, and makes them ready to touch in this
    process without a fault. False when memory cannot back them. */
bool backRings (void* address, int slot, int from, int to) noexcept;

/** [message] Makes those rings ready to touch in this process when another
    process has backed them; false, having taken no memory, when it has not. */
bool adoptRings (void* address, int slot, int from, int to) noexcept;

/** Where the segment of `name` lives in the file system, for messages and tests. */
std::string pathOf (const std::string& name);

/** Lays out an empty segment at `address` (kReservedBytes backed and zeroed):
    the slot states, then the header, the same on every system. */
void writeEmptyLayout (void* address) noexcept;

/** This process, as claims record it. */
Slot::Process currentProcess();

/** [message] Whether the process recorded as `owner` is certainly gone: no
    process with its id exists, the one that does has ended and waits to be
    reaped, or it started at another time (the id was reused). Makes system
    calls. */
bool processIsGone (const Slot::Process& owner);
} // namespace ov::segment
