#include "link/ClaimWatch.h"

#include <algorithm>

namespace ov
{
void ClaimWatch::reset() noexcept
{
    lastOwner.fill (0);
    lastHeartbeat.fill (0);
    quietFor.fill (0);
    beaten.fill (false);
}

ClaimWatch::Count ClaimWatch::update (const Slot& slot, int64_t elapsed, int64_t quietLimit) noexcept
{
    Count count;
    for (int k = 0; k < kClaimRecords; ++k)
    {
        const auto record = slot.claimRecord (k);
        const auto i = (size_t) k;

        if (record.owner != lastOwner[i])
        {
            // A claim seen for the first time has shown no work yet: a stale
            // one must not pass for a second BEFORE while a watch starts. A
            // live one beats at its next block.
            lastOwner[i] = record.owner;
            lastHeartbeat[i] = record.heartbeat;
            quietFor[i] = 0;
            beaten[i] = false;
        }
        else if (record.heartbeat != lastHeartbeat[i])
        {
            lastHeartbeat[i] = record.heartbeat;
            quietFor[i] = 0;
            beaten[i] = true;
        }
        else
        {
            quietFor[i] = std::min (quietFor[i] + std::max<int64_t> (elapsed, 0), quietLimit);
        }

        const bool quiet = quietFor[i] >= quietLimit;
        if (record.thisProcess || ! (record.judgedByHeartbeat && quiet))
            count.held += record.claims;
        if (record.thisProcess || (beaten[i] && ! quiet))
            count.active += record.claims;
    }
    return count;
}
} // namespace ov
