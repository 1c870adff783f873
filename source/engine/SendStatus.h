#pragma once

#include "link/ClaimWatch.h"
#include "link/Slot.h"

#include <cstdint>

namespace ov
{
/** Whether a BEFORE instance is getting its audio to its pair, judged once per
    refresh tick from the pair's registry slot: the stream must have moved
    within the last 15 ticks (about half a second) and no other BEFORE may hold
    the slot (a claim of another process counts while its heartbeat moved
    within as many ticks, as the AFTER counts it). A new status shows NO
    SIGNAL until the first tick; the first tick always counts as progress. [message] */
class SendStatus
{
public:
    enum State
    {
        sending = 0,
        noSignal = 1,
        duplicatePair = 2
    };

    /** Consecutive ticks without progress after which the stream counts as stalled. */
    static constexpr int kStallTicks = 15;

    /** One tick with the slot's writePosition and writers, loaded by the caller. */
    void tick (int64_t writePosition, int writers) noexcept;

    /** One tick reading the slot itself (single atomic loads); `slotIndex`
        says which one it is: a new index starts the watch afresh, as a newly
        opened view would. */
    void tick (const Slot&, int slotIndex) noexcept;

    State state() const noexcept { return current; }

private:
    State current = noSignal;
    int64_t lastWritePosition = -1; // the slot's writePosition at the previous tick
    int stalledTicks = 0;           // consecutive ticks without slot progress
    int watchedSlot = -1;           // the slot `claims` and lastWritePosition are about
    ClaimWatch claims;
};
} // namespace ov
