#pragma once

#include "link/ClaimWatch.h"
#include "link/LinkStatus.h"
#include "link/Registry.h"

#include <cstdint>

namespace ov
{
/** The AFTER side's view of its pair's slot, updated at the start of every
    AFTER block. [audio, AFTER] only. */
class SlotFollower
{
public:
    struct Result
    {
        int linkStatus = kLinkNoBefore;
        int64_t readPosition = 0;  // stream position just after the BEFORE block matching this AFTER block
        int64_t writePosition = 0; // the slot's writePosition seen at the start of this block
        bool linkChanged = false;  // first block on a pair, another pair, or a restarted stream
        bool resetRequested = false; // the link changed after an earlier link: readings must restart
        bool fresh = false;        // linked and the BEFORE wrote since the previous block
        /** Linked, nothing new from the BEFORE since the previous block, and
            its stream has come in bursts before (more than this block's worth
            at once): its block is late, not missing. A pair that a host moves
            in lockstep never comes in bursts. */
        bool late = false;
    };

    /** Back to the state of a newly prepared engine: the next block counts as a new link. */
    void reset() noexcept;

    /** A stereo AFTER: follow (…, 2). */
    Result follow (const Registry& registry, int pairIndex, int blockLength, double afterSampleRate) noexcept;

    /** Positions in the result are always 0 … kMaxStreamPosition plus the
        AFTER's own clock. A BEFORE whose stream has other channels than the
        AFTER's (mono counting as two) gives kLinkLayoutMismatch, which, like a
        rate mismatch, is no link: nothing fresh, nothing late. */
    Result follow (const Registry& registry, int pairIndex, int blockLength, double afterSampleRate, int afterChannels) noexcept;

private:
    int lastGeneration = 0;
    int lastPairIndex = -1;
    int64_t lastWritePosition = -1;
    int64_t stalledSamples = 0;
    int64_t readPosition = 0;
    bool burstsSeen = false; // the BEFORE wrote more than an AFTER block's worth between two blocks since the link began
    ClaimWatch claims;
};
} // namespace ov
