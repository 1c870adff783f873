/*
 * Settles single estimates into a delay that one outlier cannot move. The last three lags of
 * non-silent runs are kept, negative ones never agreeing: two neighbours within a sample set the
 * first delay, three move it. Polarity comes with a new delay and later flips when two non-silent
 * runs in a row show it.
 */
#include "engine/DelayTracker.h"

#include <cstdlib>

namespace ov
{
namespace
{
    bool within (int x, int y, int tolerance) noexcept { return std::abs (x - y) <= tolerance; }
} // namespace

void DelayTracker::reset() noexcept
{
    stableDelay = -1;
    recentLags = { -1, -1, -1 };
    polarity = false;
    polarityCandidate = false;
    orderWrongRuns = 0;
}

void DelayTracker::update (const DelayEstimate& estimate) noexcept
{
    if (estimate.silent)
        return;

    orderWrongRuns = estimate.orderWrong ? orderWrongRuns + 1 : 0;

    recentLags = { recentLags[1], recentLags[2], estimate.lag };
    const auto [r0, r1, r2] = recentLags;

    const int previousDelay = stableDelay;
    if (stableDelay < 0)
    {
        if (r1 >= 0 && r2 >= 0 && within (r1, r2, 1))
            stableDelay = r2;
    }
    else if (r0 >= 0 && r1 >= 0 && r2 >= 0 && within (r0, r1, 1) && within (r1, r2, 1)
             && ! within (r2, stableDelay, 1))
    {
        stableDelay = r2;
    }

    if (stableDelay != previousDelay)
    {
        polarity = estimate.inverted;
        polarityCandidate = false;
        return;
    }

    // An estimate at another lag clears the candidate, since its polarity belongs to a different
    // delay.
    const bool flipSeen = stableDelay >= 0 && r2 >= 0 && within (r2, stableDelay, 1)
                          && estimate.inverted != polarity;
    if (flipSeen && polarityCandidate)
    {
        polarity = estimate.inverted;
        polarityCandidate = false;
    }
    else
    {
        polarityCandidate = flipSeen;
    }
}

bool DelayTracker::isLocked() const noexcept
{
    const auto [r0, r1, r2] = recentLags;
    // Neighbours are compared, not the ends, so 100, 101, 102 count as locked.
    return r0 >= 0 && r1 >= 0 && r2 >= 0 && within (r0, r1, 1) && within (r1, r2, 1);
}
} // namespace ov
