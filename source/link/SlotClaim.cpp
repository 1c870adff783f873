/*
 * Holds at most one registry slot: a changed or forced request withdraws the published index and
 * releases the old slot before claiming again.
 */
#include "link/SlotClaim.h"

#include <algorithm>

namespace ov
{
void SlotClaim::update (Registry& registry, bool want, int index, double sampleRate, bool force)
{
    update (registry, want, index, sampleRate, 2, force);
}

void SlotClaim::update (Registry& registry, bool want, int index, double sampleRate, int channels, bool force)
{
    // An index of -1 becomes slot 0, not "no slot"; only want == false gives that.
    index = std::clamp (index, 0, kSlotCount - 1);
    channels = std::clamp (channels, 2, kMaxChannels);

    if (slotHeld)
    {
        // sampleRate is not compared, so a new rate alone needs force to reach a held slot.
        if (! force && want && index == heldSlotIndex && channels == heldChannels)
            return;

        publishedIndex.store (-1, std::memory_order_release);
        registry.slot (heldSlotIndex).release();
        slotHeld = false;
    }

    if (want && registry.slot (index).claim (sampleRate, channels))
    {
        heldSlotIndex = index;
        heldChannels = channels;
        slotHeld = true;
        publishedIndex.store (index, std::memory_order_release);
    }
}
} // namespace ov
