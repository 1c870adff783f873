#include "link/SlotFollower.h"

#include <algorithm>

namespace ov
{
void SlotFollower::reset() noexcept
{
    lastGeneration = 0;
    lastPairIndex = -1;
    lastWritePosition = -1;
    stalledSamples = 0;
    readPosition = 0;
    burstsSeen = false;
    claims.reset();
}

SlotFollower::Result SlotFollower::follow (const Registry& registry, int pairIndex, int blockLength, double afterSampleRate) noexcept
{
    return follow (registry, pairIndex, blockLength, afterSampleRate, 2);
}

SlotFollower::Result SlotFollower::follow (const Registry& registry, int pairIndex, int blockLength, double afterSampleRate,
                                           int afterChannels) noexcept
{
    const Slot& s = registry.slot (pairIndex);
    Result result;
    blockLength = std::max (blockLength, 0);

    // generation first: claim bumps it last, so a new generation comes with the
    // restarted writePosition.
    const int g = s.generation.load (std::memory_order_acquire);
    const int64_t seenPosition = s.writePosition.load (std::memory_order_acquire);

    // A shared slot may hold anything: a position no BEFORE could have written
    // is no stream at all.
    const bool positionBelievable = isBelievablePosition (seenPosition);
    const int64_t w = positionBelievable ? seenPosition : 0;

    if (g != lastGeneration || pairIndex != lastPairIndex)
    {
        // A restarted stream leaves the claims as they were: a claim that went
        // quiet before it stays quiet.
        if (pairIndex != lastPairIndex)
            claims.reset();

        result.resetRequested = lastPairIndex >= 0;
        lastGeneration = g;
        lastPairIndex = pairIndex;
        lastWritePosition = -1;
        stalledSamples = 0;
        burstsSeen = false;
        result.linkChanged = true;
    }

    const bool moved = w != lastWritePosition;
    if (moved && lastWritePosition >= 0 && w - lastWritePosition > blockLength)
        burstsSeen = true;

    if (moved)
    {
        stalledSamples = 0;
        readPosition = w;
    }
    else
    {
        // The AFTER keeps its own clock running while the BEFORE is silent.
        stalledSamples = std::min<int64_t> (stalledSamples + blockLength, kMaxStreamPosition);
        readPosition = result.linkChanged ? w : std::min (readPosition + blockLength, kMaxStreamPosition);
    }

    lastWritePosition = w;

    const auto stallLimit = static_cast<int64_t> (0.5 * afterSampleRate);
    const auto writers = claims.update (s, blockLength, std::max<int64_t> (stallLimit, 1));

    if (! s.allocated.load (std::memory_order_acquire) || writers.held == 0 || ! positionBelievable)
        result.linkStatus = kLinkNoBefore;
    else if (writers.active >= 2)
        result.linkStatus = kLinkDuplicate;
    else if (s.slotSampleRate.load (std::memory_order_acquire) != afterSampleRate)
        result.linkStatus = kLinkRateMismatch;
    else if (s.channelCount() != std::max (2, afterChannels))
        result.linkStatus = kLinkLayoutMismatch;
    else if (stalledSamples < stallLimit)
        result.linkStatus = kLinked;
    else
        result.linkStatus = kLinkStalled;

    result.readPosition = readPosition;
    result.writePosition = w;
    result.fresh = result.linkStatus == kLinked && moved;
    result.late = result.linkStatus == kLinked && ! moved && burstsSeen;
    return result;
}
} // namespace ov
