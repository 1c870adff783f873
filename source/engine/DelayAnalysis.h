#pragma once

#include "dsp/DelayEstimator.h"
#include "engine/AfterEngine.h"
#include "engine/DelayTracker.h"

#include <atomic>
#include <functional>
#include <vector>

namespace ov
{
/** The AFTER's chain delay: every run of the delay thread copies the
    engine's capture, estimates delay and polarity, and publishes what the
    tracker settles on, both to the engine (its delay code) and to whoever
    shows it. A manual delay is published by the audio thread instead.

    Threads: run and prepareRun [delay thread, or a caller driving
    estimation in audio time]; reset, forget and rescale [message, delay
    thread stopped]; setManual [audio]; the published values [any]. */
class DelayAnalysis
{
public:
    /** What the processor knows at the start of a run. */
    struct Situation
    {
        int pair = 1;               // the pair number as set, 1 … 8
        bool after = true;          // the AFTER role
        bool afterSideReady = false; // the engine is prepared for the rate in use
        double sampleRate = 48000.0;
        std::function<bool()> automatic; // the delay is estimated (asked again after a run)
    };

    /** Makes the engine's capture rings and sizes the estimator and its
        copies for the rate when the engine is ready, on the thread that
        estimates: construction, prepareToPlay and a role change never pay for it. */
    void prepareRun (AfterEngine& engine, const Situation& now);

    /** One estimation run: a pair change resets the tracker (and an
        automatic delay to 0); otherwise the capture is copied, estimated
        and the tracker's delay published. */
    void run (AfterEngine& engine, const Situation& now);

    /** Forgets every estimate, as for a new pair. */
    void reset (int pair);

    /** Frees the estimator and its copies: a BEFORE needs none. */
    void forget();

    /** The sample rate changes: the delay in use keeps its time until an
        estimate confirms it. */
    void rescale (AfterEngine& engine, double oldRate, double newRate);

    /** [audio] A manual delay of `samples`, not inverted, settled. */
    void setManual (AfterEngine& engine, int samples) noexcept;

    int delaySamples() const noexcept { return samples.load (std::memory_order_relaxed); }
    bool isInverted() const noexcept { return inverted.load (std::memory_order_relaxed); }
    bool isLocked() const noexcept { return locked.load (std::memory_order_relaxed); }
    /** The AFTER runs before the BEFORE in each cycle. */
    bool isOrderWrong() const noexcept { return orderWrong.load (std::memory_order_relaxed); }

private:
    void publish (AfterEngine& engine, int delay, bool isInverted) noexcept;

    // [delay thread] only, or [message] while it is stopped.
    DelayEstimator estimator;
    DelayTracker tracker;
    int pairSeen = 1;
    std::vector<float> originalCopy, processedCopy;
    double estimationRate = 0.0; // the rate the estimator and the copies are sized for; 0: not sized

    // [delay thread], [audio] (manual delay), [message] (rate change) store; any thread loads.
    std::atomic<int> samples { 0 };
    std::atomic<bool> inverted { false };
    std::atomic<bool> locked { false };
    std::atomic<bool> orderWrong { false };
};
} // namespace ov
