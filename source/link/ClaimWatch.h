#pragma once

#include "link/Slot.h"

#include <array>
#include <cstdint>

namespace ov
{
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
} // namespace ov
