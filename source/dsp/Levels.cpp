#include "dsp/Levels.h"

#include <cmath>

namespace ov
{
namespace
{
// The K-weighting's gain at 997 Hz, taken back out so that a tone there
// reads its unweighted power.
constexpr double kKWeightingOffset = 0.691;
constexpr double kSilentPower = 1.0e-12;
} // namespace

double peakToDb (double linear) noexcept
{
    return linear > kSilentLinear ? 20.0 * std::log10 (linear) : kNoLevel;
}

double lufsFromPower (double power) noexcept
{
    return power > kSilentPower ? 10.0 * std::log10 (power) - kKWeightingOffset : kNoLevel;
}

double powerFromLufs (double lufs) noexcept
{
    return std::pow (10.0, (lufs + kKWeightingOffset) / 10.0);
}

double peakToLoudnessRatio (double truePeakDb, double integratedLufs) noexcept
{
    return hasLevel (truePeakDb) && hasLevel (integratedLufs) ? truePeakDb - integratedLufs : 0.0;
}
} // namespace ov
