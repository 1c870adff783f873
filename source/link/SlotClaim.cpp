#include "link/SlotClaim.h"

#include <algorithm>

namespace ov
{
void SlotClaim::update (Registry& registry, bool want, int index, double sampleRate, bool force)
{
    index = std::clamp (index, 0, kSlotCount - 1);

    if (slotHeld)
    {
        if (! force && want && index == heldSlotIndex)
            return;

        publishedIndex.store (-1, std::memory_order_release);
        registry.slot (heldSlotIndex).release();
        slotHeld = false;
    }

    if (want)
    {
        registry.slot (index).claim (sampleRate);
        heldSlotIndex = index;
        slotHeld = true;
        publishedIndex.store (index, std::memory_order_release);
    }
}
} // namespace ov
