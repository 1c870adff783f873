#include "engine/SendStatus.h"

#include <algorithm>

namespace ov
{
void SendStatus::tick (int64_t writePosition, int writers) noexcept
{
    // Capped so that a silent instance left open for years cannot overflow.
    stalledTicks = writePosition == lastWritePosition ? std::min (stalledTicks + 1, kStallTicks) : 0;
    lastWritePosition = writePosition;

    if (writers >= 2)
        current = duplicatePair;
    else if (stalledTicks >= kStallTicks)
        current = noSignal;
    else
        current = sending;
}

void SendStatus::tick (const Slot& slot, int slotIndex) noexcept
{
    if (slotIndex != watchedSlot)
    {
        // What the watch learnt about the old slot's claims says nothing
        // about the new one's, whose records may even carry the same owners.
        claims.reset();
        lastWritePosition = -1;
        stalledTicks = 0;
        watchedSlot = slotIndex;
    }

    tick (slot.writePosition.load (std::memory_order_acquire), claims.update (slot, 1, kStallTicks).active);
}
} // namespace ov
