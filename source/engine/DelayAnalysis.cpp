/*
 * Turns the engine's captured BEFORE and AFTER signals into a chain delay and polarity. Each run
 * copies the capture, estimates from it, feeds the tracker and publishes the tracker's delay to
 * the engine and to the atomics behind the getters. Buffers are sized on the first run that needs
 * them and again when the rate differs. A pair change spends its run on the reset, so estimation
 * resumes with the next one.
 */
#include "engine/DelayAnalysis.h"

#include "engine/DelayCode.h"

#include <cmath>

namespace ov
{
void DelayAnalysis::prepareRun (AfterEngine& engine, const Situation& now)
{
    if (! now.after || ! now.afterSideReady)
        return;

    engine.prepareCapture();

    if (estimationRate == now.sampleRate)
        return;

    estimator.prepare (now.sampleRate);
    // Three seconds fit in the capture ring, which holds at least four: 144000 samples at 48000
    // Hz.
    const auto captureLength = static_cast<size_t> (3.0 * now.sampleRate);
    originalCopy.assign (captureLength, 0.0f);
    processedCopy.assign (captureLength, 0.0f);
    estimationRate = now.sampleRate;
}

void DelayAnalysis::run (AfterEngine& engine, const Situation& now)
{
    const auto automatic = now.automatic == nullptr || now.automatic();

    if (now.pair != pairSeen)
    {
        reset (now.pair);
        if (now.after && automatic)
            publish (engine, 0, false);
        return;
    }

    if (! now.after || ! automatic || ! now.afterSideReady)
        return;

    prepareRun (engine, now);
    const auto n = engine.copyCapture (originalCopy.data(), processedCopy.data(), static_cast<int> (originalCopy.size()));
    if (n < 1)
        return;

    tracker.update (estimator.estimateDelay (originalCopy.data(), processedCopy.data(), n, estimator.getRateSamples()));

    // The user may have chosen a manual delay while this run estimated.
    if (tracker.hasDelay() && (now.automatic == nullptr || now.automatic()))
        publish (engine, tracker.getDelay(), tracker.isInverted());

    locked = tracker.isLocked();
    orderWrong = tracker.isOrderWrong();
}

void DelayAnalysis::reset (int pair)
{
    tracker.reset();
    pairSeen = pair;
    orderWrong = false;
    locked = false;
}

void DelayAnalysis::forget()
{
    estimator = {};
    // Swapping with an empty vector gives the memory back, which clear would not do; the zero rate
    // below makes the next prepareRun size everything again.
    std::vector<float>().swap (originalCopy);
    std::vector<float>().swap (processedCopy);
    estimationRate = 0.0;
}

void DelayAnalysis::rescale (AfterEngine& engine, double oldRate, double newRate)
{
    // 480 samples at 48000 Hz (10 ms) become 441 at 44100 Hz.
    const auto rescaled = static_cast<int> (std::lround (samples.load() * newRate / oldRate));
    engine.setDelayCode (encodeDelayCode (rescaled, inverted.load()));
    samples = rescaled;
}

void DelayAnalysis::setManual (AfterEngine& engine, int delay) noexcept
{
    publish (engine, delay, false);
    locked.store (true, std::memory_order_relaxed);
}

void DelayAnalysis::publish (AfterEngine& engine, int delay, bool isInverted) noexcept
{
    engine.setDelayCode (encodeDelayCode (delay, isInverted));
    samples.store (delay, std::memory_order_relaxed);
    inverted.store (isInverted, std::memory_order_relaxed);
}
} // namespace ov
