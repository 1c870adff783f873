#pragma once

#include <cmath>
#include <limits>

namespace ov
{
/** The gain AFTER applies to its own output so that the processed signal is
    heard at the loudness of what entered the chain: the BEFORE − AFTER
    difference (over the sliding window, or over an explicit measurement),
    held while frozen, restored from a saved project, plus the user's trim.

    The applied gain follows its target through a one-pole smoother in dB
    with a 0.4 s time constant, evaluated every 32 samples and interpolated
    linearly in between, so a change never clicks and one power of ten per
    32 samples is the whole cost.

    [audio] only: the engine owns it, drives it from its per-sample step and
    publishes the values it reads back. prepare runs while audio is stopped. */
class CompensationController
{
public:
    static constexpr double kLimitDb = 24.0;
    static constexpr int kSegmentLength = 32;
    static constexpr double kTimeConstantSeconds = 0.4;
    // Closer than this the smoother lands exactly on its target, so a settled
    // gain is exactly constant.
    static constexpr double kSnapDb = 1.0e-4;

    /** Smoothing coefficient for the rate; the applied gain survives, with no ramp pending. */
    void prepare (double sampleRate) noexcept;

    /** Takes a saved compensation. Before anything has run since prepare the
        gain jumps to trim + compensation, so a reloaded project plays at the
        saved level from its first sample; otherwise it ramps there. */
    void restore (double fixedDb, double trimDb) noexcept;

    /** STOP: the measured difference becomes the compensation, when both
        measured readings exist; otherwise nothing changes. */
    void takeMeasurement (double beforeLufs, double afterLufs) noexcept;

    /** New target from the BEFORE (g) and AFTER (f) readings; call only at a
        segment start. Frozen: the target holds and the shown difference is
        the held compensation. Otherwise the target moves only when both
        readings exist and `gatesOpen` (both newest blocks above −70 LUFS in
        the sliding window; always true for a measurement), so silence, a
        closing gate or a missing reading keep the last compensation. */
    void updateTarget (bool frozen, double beforeLufs, double afterLufs, bool gatesOpen) noexcept;

    /** The linear gain for one sample while the smoother moves toward
        `targetDb`; re-evaluated at every segment start. */
    double nextGain (double targetDb) noexcept
    {
        gainRunning = true;

        if (segmentCounter == 0)
            startSegment (targetDb);

        segmentCounter = (segmentCounter + 1) % kSegmentLength;

        if (currentGain == previousGain)
            return currentGain;

        const int k = segmentCounter == 0 ? kSegmentLength : segmentCounter;
        return previousGain + k * (currentGain - previousGain) / kSegmentLength;
    }

    /** The gains of the next `count` samples, at most samplesLeftInSegment():
        the same as as many nextGain calls with this target, each narrowed
        to float. */
    void nextGains (double targetDb, float* gains, int count) noexcept;

    /** The next nextGain call starts a segment (target update and smoother step). */
    bool atSegmentStart() const noexcept { return segmentCounter == 0; }

    /** Samples from the next one to the end of its segment, 1 to kSegmentLength. */
    int samplesLeftInSegment() const noexcept { return kSegmentLength - segmentCounter; }

    /** A processed sample is under way: a later restore ramps instead of jumping. */
    void markRunning() noexcept { gainRunning = true; }

    /** After a reset of the readings there is no measured difference. */
    void forgetLevelDifference() noexcept { levelDifference = std::numeric_limits<double>::quiet_NaN(); }

    double compensationDb() const noexcept { return compensation; }
    double appliedGainDb() const noexcept { return applied; }
    double levelDifferenceDb() const noexcept { return levelDifference; }
    bool isRunning() const noexcept { return gainRunning; }

    static double clampCompensation (double db) noexcept;

private:
    void startSegment (double targetDb) noexcept;

    double compensation = 0.0;    // target compensation, within ±kLimitDb
    double applied = 0.0;         // smoothed trim + compensation (0 while unlinked), dB
    double levelDifference = std::numeric_limits<double>::quiet_NaN(); // last BEFORE − AFTER, unclamped
    double coefficient = std::exp (-kSegmentLength / (kTimeConstantSeconds * 48000.0));
    double previousGain = 1.0;    // linear gain at the start of the segment
    double currentGain = 1.0;     // linear gain at its end
    int segmentCounter = 0;
    bool gainRunning = false;
};
} // namespace ov
