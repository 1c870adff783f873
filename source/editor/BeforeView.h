#pragma once

#include <juce_graphics/juce_graphics.h>

#include "link/ClaimWatch.h"
#include "link/Registry.h"

#include <cstdint>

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
    void tick (const ov::Slot&, int slotIndex) noexcept;

    State state() const noexcept { return current; }

private:
    State current = noSignal;
    int64_t lastWritePosition = -1; // the slot's writePosition at the previous tick
    int stalledTicks = 0;           // consecutive ticks without slot progress
    int watchedSlot = -1;           // the slot `claims` and lastWritePosition are about
    ov::ClaimWatch claims;
};

/** What the BEFORE view shows under the header. */
struct BeforeViewValues
{
    float shortTermLufs = -100.0f; // −100 = no reading
    float truePeakDb = -100.0f;    // running maximum; −100 = none yet
    int pair = 1;                  // the `pair` parameter, rounded
};

/** Length of the short-term bar (−60 LUFS empty … 0 LUFS full) for a track
    of trackWidth units; 0 at −60 LUFS and below, and for no reading. */
float beforeBarLength (float shortTermLufs, float trackWidth) noexcept;

/** Paints the BEFORE view below the header into a body of base width `width`
    (400): the readings panel with SHORT-TERM and TRUE PEAK (the peak in the
    alert colour above 0 dBTP), the short-term bar with its scale, and the
    reminder of where AFTER goes. Reads the current palette and language.
    The send-status pill is the header's. [message] */
void paintBeforeView (juce::Graphics&, const BeforeViewValues&, int width = 400);
