#include "engine/BeforeSide.h"

#include "dsp/Levels.h"

#include <algorithm>

namespace ov
{
void BeforeSide::prepare (double sampleRate)
{
    loudness.prepare (sampleRate);
    for (auto& meter : peaks)
        meter.prepare (sampleRate);
    maxTruePeak = 0.0;
    shortTerm = -100.0f;
    truePeak = -100.0f;
}

void BeforeSide::process (Registry& registry, int slotIndex, const float* left, const float* right, int numSamples) noexcept
{
    if (slotIndex >= 0)
        registry.slot (slotIndex).write (left, right, numSamples);

    if (peakResetRequest.exchange (false))
        maxTruePeak = 0.0;

    // Each meter takes the whole block at once: the same readings as sample
    // by sample, at a fraction of the cost.
    loudness.process (left, right, numSamples);
    const float peak = std::max (peaks[0].process (left, numSamples), peaks[1].process (right, numSamples));
    maxTruePeak = std::max (maxTruePeak, static_cast<double> (peak));

    shortTerm.store (static_cast<float> (loudness.shortTermLufs()), std::memory_order_relaxed);
    truePeak.store (static_cast<float> (peakToDb (maxTruePeak)), std::memory_order_relaxed);
}

void BeforeSide::publishForTesting (float shortTermLufs, float truePeakDb) noexcept
{
    shortTerm.store (shortTermLufs);
    truePeak.store (truePeakDb);
}
} // namespace ov
