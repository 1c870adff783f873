#include "dsp/KWeightedBlocks.h"

#include <cmath>

namespace ov
{
void KWeightedBlocks::prepare (double sampleRate, KWeighting::Implementation implementation) noexcept
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        sampleRate = 48000.0;

    weighting.prepare (sampleRate, implementation);
    samplesPerBlock = std::max (1, (int) std::lround (0.1 * sampleRate));
    reset();
}

void KWeightedBlocks::reset() noexcept
{
    weighting.reset();
    sampleCount = 0;
    sum = 0.0;
}

double KWeightedBlocks::completeBlock() noexcept
{
    // A block in which the filter overflowed reads as silence, as
    // non-finite samples do.
    const bool overflowed = weighting.repairState() || ! std::isfinite (sum);
    const double power = overflowed ? 0.0 : sum / samplesPerBlock;
    sum = 0.0;
    sampleCount = 0;
    return power;
}
} // namespace ov
