#pragma once

#include "dsp/DelayEstimator.h"

#include <array>

namespace ov
{
/** Turns successive delay estimates into the delay that is published: one is
    published only once two consecutive estimates agree within a sample, is
    settled ("locked") after three, and a one-sample wobble never moves it. A
    polarity flip at a settled delay needs two runs in a row; the wrong chain
    order is reported after two order-wrong runs in a row.

    Free of threads so that tests and offline tools can run the estimation in
    audio time. [threads] the delay thread only, or reset while it is stopped.
*/
class DelayTracker
{
public:
    DelayTracker() = default;

    /** Forgets everything: on a pair change and in prepare. */
    void reset() noexcept;

    /** Takes one run's estimate; a silent one changes nothing. */
    void update (const DelayEstimate& estimate) noexcept;

    /** Whether there is a delay to publish (stableDelay ≥ 0). */
    bool hasDelay() const noexcept { return stableDelay >= 0; }
    /** The delay to publish in samples, −1 while there is none. */
    int getDelay() const noexcept { return stableDelay; }
    /** The polarity to publish with the delay. */
    bool isInverted() const noexcept { return polarity; }
    /** The last three lags agree within one sample pairwise. */
    bool isLocked() const noexcept;
    /** Two or more order-wrong runs in a row. */
    bool isOrderWrong() const noexcept { return orderWrongRuns >= 2; }

    /** Oldest first, −1 = no lag found in that run. */
    const std::array<int, 3>& getRecentLags() const noexcept { return recentLags; }

private:
    int stableDelay = -1;
    std::array<int, 3> recentLags { -1, -1, -1 };
    bool polarity = false;
    bool polarityCandidate = false;
    int orderWrongRuns = 0;
};
} // namespace ov
