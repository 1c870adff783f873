/*
 * Builds the eight slots either on slot states owned by this process or on a mapped segment that
 * several processes share. The segment functions do the system work, and each mapped slot gets a
 * MappedRings that turns its channel numbers into addresses and passes requests for further rings
 * on. One mutex guards both the chosen scope and the creation of the shared registry, so a scope
 * set earlier is the one the next creation sees. When a segment can't be opened, callers still get
 * a working registry, confined to this process.
 */
#include "link/Registry.h"

#include "link/RegistrySegment.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <random>
#include <vector>

#if defined(__unix__)
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#endif

namespace ov
{
namespace
{
/** One slot's rings in a mapped segment. */
class MappedRings final : public SegmentRings
{
public:
    MappedRings (void* segmentAddress, int slotIndex) : address (segmentAddress), slot (slotIndex) {}

    float* ring (int channel) const noexcept override
    {
        // Neither index is checked here. In slot 1, channel 0 lies two rings past kRingsOffset,
        // while channel 2 lies kExtraRingsPerSlot rings past kReservedBytes.
        return reinterpret_cast<float*> (static_cast<unsigned char*> (address) + segment::ringOffset (slot, channel));
    }

    bool back (int from, int to) noexcept override { return segment::backRings (address, slot, from, to); }
    bool adopt (int from, int to) noexcept override { return segment::adoptRings (address, slot, from, to); }

private:
    void* const address;
    const int slot;
};
} // namespace

struct Registry::Mapping
{
    void* address = nullptr;
    std::vector<std::unique_ptr<MappedRings>> rings; // one per slot, outliving the slots
    ~Mapping() { segment::close (address); }
};

Registry::Registry() : ownStates (std::make_unique<SlotState[]> (kSlotCount))
{
    const auto process = segment::currentProcess();
    for (size_t k = 0; k < kSlotCount; ++k)
        slots[k] = std::make_unique<Slot> (ownStates[k], process);
}

Registry::Registry (std::unique_ptr<Mapping> m, Reach reach) : mapping (std::move (m)), reachValue (reach)
{
    const auto process = segment::currentProcess();
    auto* bytes = static_cast<unsigned char*> (mapping->address);
    // The states were constructed by whichever process set the segment up. They are only viewed
    // here, since constructing them again would wipe claims that other processes hold.
    auto* states = std::launder (reinterpret_cast<SlotState*> (bytes + segment::kStatesOffset));

    for (size_t k = 0; k < kSlotCount; ++k)
    {
        mapping->rings.push_back (std::make_unique<MappedRings> (mapping->address, (int) k));
        // The slot keeps its rings by reference: each sits in its own allocation, so the vector
        // may grow without moving it.
        slots[k] = std::make_unique<Slot> (states[k], process, *mapping->rings.back());
        // A segment outlives the processes that used it, so claims left by dead ones may be
        // waiting in it.
        slots[k]->releaseClaimsOfDeadProcesses();
    }
}

// Defined here, where Mapping is complete. Members go in reverse order of declaration, so the
// slots are gone before the mapping closes the memory they refer to.
Registry::~Registry() = default;

void Registry::releaseClaimsOfDeadProcesses() noexcept
{
    for (auto& s : slots)
    {
        s->releaseClaimsOfDeadProcesses();
        s->adoptBackedRings();
    }
}

namespace
{
std::mutex& creationLock()
{
    static std::mutex lock;
    return lock;
}

RegistryScope& chosenScope()
{
    static RegistryScope scope; // guarded by creationLock
    return scope;
}
} // namespace

void Registry::setScope (RegistryScope scope)
{
    const std::lock_guard<std::mutex> lock (creationLock());
    chosenScope() = std::move (scope);
}

RegistryScope Registry::scope()
{
    const std::lock_guard<std::mutex> lock (creationLock());
    return chosenScope();
}

std::shared_ptr<Registry> Registry::acquire()
{
    // Only message threads get here, rarely (instance construction), so a
    // plain mutex guards the creation.
    static std::weak_ptr<Registry> current;

    // Held until the new registry is stored, so two callers can't each create one. The mutex is
    // not recursive: calling scope() below instead of chosenScope() would lock it twice.
    const std::lock_guard<std::mutex> lock (creationLock());

    if (auto live = current.lock())
        return live;

    auto created = open (chosenScope());
    // A fallback is remembered too, so the segment is not tried again while anyone holds it.
    current = created;
    return created;
}

std::shared_ptr<Registry> Registry::open (const RegistryScope& scope)
{
    if (scope.kind == RegistryScope::Kind::thisProcess)
        return std::make_shared<Registry>();

    const auto opened = segment::open (scope.kind == RegistryScope::Kind::thisUser ? userSegmentName() : scope.segmentName);
    if (opened.address == nullptr)
    {
        auto fallback = std::make_shared<Registry>();
        fallback->reachValue = opened.reach;
        return fallback;
    }

    auto mapping = std::make_unique<Mapping>();
    mapping->address = opened.address;
    // The constructor is private, which rules out make_shared.
    return std::shared_ptr<Registry> (new Registry (std::move (mapping), opened.reach));
}

std::string Registry::userSegmentName()
{
#if defined(__unix__)
    return "/olvo-pairs-" + std::to_string ((unsigned long) ::geteuid());
#else
    return "/olvo-pairs";
#endif
}

std::string Registry::uniqueSegmentName (const std::string& purpose)
{
    std::random_device entropy;
    char suffix[32];
    std::snprintf (suffix, sizeof (suffix), "%08x%08x", entropy(), entropy());
#if defined(__unix__)
    const auto process = std::to_string ((unsigned long) ::geteuid()) + "-" + std::to_string ((long) ::getpid());
#else
    const std::string process = "0";
#endif
    return "/olvo-" + purpose + "-" + process + "-" + suffix;
}

bool Registry::removeSegment (const std::string& name)
{
#if defined(__linux__)
    return ::shm_unlink (name.c_str()) == 0;
#else
    (void) name;
    return false;
#endif
}

Slot& Registry::slot (int index) noexcept
{
    // Index -1 gives slot 0 and index 9 gives slot 7.
    return *slots[static_cast<size_t> (std::clamp (index, 0, kSlotCount - 1))];
}

const Slot& Registry::slot (int index) const noexcept
{
    return *slots[static_cast<size_t> (std::clamp (index, 0, kSlotCount - 1))];
}
} // namespace ov
