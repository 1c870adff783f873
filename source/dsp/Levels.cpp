/*
 * Both conversions test for absence first, so silence or NaN yields a fixed value instead of
 * reaching the arithmetic.
 */
#include "dsp/Levels.h"

#include <cmath>

namespace ov
{
double peakToDb (double linear) noexcept
{
    return linear > kSilentLinear ? 20.0 * std::log10 (linear) : kNoLevel;
}

double peakToLoudnessRatio (double truePeakDb, double integratedLufs) noexcept
{
    return hasLevel (truePeakDb) && hasLevel (integratedLufs) ? truePeakDb - integratedLufs : 0.0;
}
} // namespace ov
