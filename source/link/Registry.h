#pragma once

#include "link/Slot.h"

#include <array>
#include <memory>
#include <string>

namespace ov
{
inline constexpr int kSlotCount = 8;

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
        stalled one, and readies here the rings that multichannel BEFOREs of
        other processes have backed since (Slot::adoptBackedRings). The
        product's periodic upkeep of a shared registry. Makes system calls:
        never on an audio thread. */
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
} // namespace ov
