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
    /** [message] A stereo BEFORE: update (…, 2, force). */
    void update (Registry& registry, bool want, int index, double sampleRate, bool force);

    /** [message] Brings the claim in line with `want` (prepared and role BEFORE),
        the pair's slot index and the BEFORE's channel count (mono counts as
        two). force, or another channel count, re-claims a slot already held,
        which restarts its stream. When the slot cannot have the rings (a
        shared segment whose memory cannot back more channels) no claim is
        held: isHeld() is false, publishedSlotIndex() is −1 and the BEFORE
        sends nothing, so its send status shows NO SIGNAL within half a
        second (or whatever another BEFORE on the pair makes of it). The
        next update tries again. */
    void update (Registry& registry, bool want, int index, double sampleRate, int channels, bool force);

    /** [audio] The claimed slot to write to, or -1 for none. */
    int publishedSlotIndex() const noexcept { return publishedIndex.load (std::memory_order_acquire); }

    /** [message] */
    bool isHeld() const noexcept { return slotHeld; }
    int heldIndex() const noexcept { return heldSlotIndex; }

private:
    bool slotHeld = false;
    int heldSlotIndex = 0;
    int heldChannels = 2; // channel count of the held claim. [message]

    // -1 is stored before a claim is dropped and the index only after a claim
    // is complete, so the audio thread writes only into a slot it holds.
    std::atomic<int> publishedIndex { -1 };
};
} // namespace ov
