#pragma once

#include "link/Registry.h"

#include <atomic>

namespace ov
{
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
