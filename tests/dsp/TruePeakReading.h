#pragma once

// What the true-peak meter's test files share: the meter's reading of a
// whole signal, and the rates and bands their figures cover.

#include "dsp/Levels.h"
#include "dsp/TruePeakMeter.h"

#include <algorithm>
#include <vector>

namespace truepeaktest
{
using Implementation = ov::TruePeakMeter::Implementation;

// The running maximum over a signal, followed by enough silence to bring
// the filters' delayed values out.
inline double maximumDb (const std::vector<float>& x, double rate, Implementation implementation = Implementation::fastest)
{
    ov::TruePeakMeter meter;
    meter.prepare (rate, implementation);
    double peak = 0.0;
    for (float v : x)
        peak = std::max (peak, meter.process (v));
    for (int n = 0; n < 400; ++n)
        peak = std::max (peak, meter.process (0.0));
    return ov::peakToDb (peak);
}

// The band each rate's figures cover: 20 kHz where half the rate is barely
// above it, 0.45 x rate above.
inline double bandOf (double rate)
{
    return rate < 50000.0 ? 20000.0 / rate : 0.45;
}

inline constexpr double kRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
} // namespace truepeaktest
