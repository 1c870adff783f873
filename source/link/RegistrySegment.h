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
    uint64_t magic;         // kMagic: an Olvo pair segment (any version)
    uint32_t layoutVersion; // kLayoutVersion: how the rest is laid out
    uint32_t slotCount;     // kSlotCount
    uint32_t ringSize;      // kRingSize
    uint32_t slotStateBytes; // sizeof (SlotState)
    uint64_t segmentBytes;  // kSegmentBytes
};

inline constexpr uint64_t kMagic = 0x524941504f564c4fULL; // "OLVOPAIR" in memory order on little-endian machines
inline constexpr uint32_t kLayoutVersion = 1;

inline constexpr size_t kStatesOffset = 64;
inline constexpr size_t kStatesBytes = sizeof (SlotState) * kSlotCount;
inline constexpr size_t kRingsOffset = (kStatesOffset + kStatesBytes + 4095) / 4096 * 4096;
inline constexpr size_t kRingBytes = sizeof (float) * kRingSize;
inline constexpr size_t kSegmentBytes = kRingsOffset + 2 * kSlotCount * kRingBytes;

static_assert (sizeof (Header) <= kStatesOffset && kStatesOffset % alignof (SlotState) == 0);
static_assert (std::is_standard_layout_v<SlotState> && std::is_standard_layout_v<ClaimRecord>);

/** What opening a segment gave. */
struct Opened
{
    void* address = nullptr; // the whole segment, kSegmentBytes, mapped shared; null when refused
    Registry::Reach reach = Registry::Reach::noSharedMemory;
};

/** [message] Opens the named segment, creating and setting it up when it does
    not exist (O_CREAT | O_EXCL, mode 0600, the space reserved up front so a
    full /dev/shm cannot fault the audio thread later). An existing segment is
    used only when it is a regular file of this user with mode 0600 and its
    header matches; one with another layout version gives
    Reach::otherLayoutVersion, anything else Reach::noSharedMemory, and a
    refused segment is never written to. */
Opened open (const std::string& name);

/** [message] Unmaps what open returned. */
void close (void* address) noexcept;

/** Where the segment of `name` lives in the file system, for messages and tests. */
std::string pathOf (const std::string& name);

/** Lays out an empty segment at `address` (kSegmentBytes, zeroed): the slot
    states, then the header, the same on every system. */
void writeEmptyLayout (void* address) noexcept;

/** This process, as claims record it. */
Slot::Process currentProcess();

/** [message] Whether the process recorded as `owner` is certainly gone: no
    process with its id exists, the one that does has ended and waits to be
    reaped, or it started at another time (the id was reused). Makes system
    calls. */
bool processIsGone (const Slot::Process& owner);
} // namespace ov::segment
