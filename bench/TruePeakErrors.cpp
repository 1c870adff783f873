#include "TruePeakErrors.h"

#include "Summary.h"

#include "dsp/Levels.h"
#include "dsp/TruePeakMeter.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

using ov::TruePeakMeter;

namespace olvo::bench
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kAmplitude = 0.5;

// The frequencies swept at a rate up to `top`: 61 spaced evenly in
// logarithm from 20 Hz, 101 spaced evenly from 10 kHz (where the error
// grows), and every p/q x rate with q up to 16, whose few positions between
// samples repeat for ever.
std::vector<double> frequencies (double rate, double top)
{
    std::vector<double> f;
    for (int i = 0; i <= 60; ++i)
        f.push_back (20.0 * std::pow (top / 20.0, i / 60.0));
    for (int i = 0; i <= 100; ++i)
        f.push_back (10000.0 + (top - 10000.0) * i / 100.0);
    for (int q = 3; q <= 16; ++q)
        for (int p = 1; p < q; ++p)
            if (std::gcd (p, q) == 1 && (double) p / q * rate <= top * (1.0 + 1.0e-12))
                f.push_back (rate * p / q);
    return f;
}

// The meter's reading of a steady sine over one period, once its filters
// hold nothing but the sine, minus the sine's peak level.
double errorDb (double rate, double frequency, double phase)
{
    const int warm = TruePeakMeter::kMaxTaps + 144;
    const int count = warm + (int) std::ceil (rate / frequency) + 1;
    std::vector<float> x ((size_t) count), peaks ((size_t) count, 0.0f);
    for (int n = 0; n < count; ++n)
        x[(size_t) n] = (float) (kAmplitude * std::sin (2.0 * kPi * frequency * n / rate + phase));

    TruePeakMeter meter;
    meter.prepare (rate);
    meter.process (x.data(), count, peaks.data());
    return ov::peakToDb (*std::max_element (peaks.begin() + warm, peaks.end())) - ov::peakToDb (kAmplitude);
}
} // namespace

void recordTruePeakErrors()
{
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        // 20 kHz where half the rate is barely above it, 0.45 x rate above.
        const double top = rate < 50000.0 ? 20000.0 : 0.45 * rate;
        double under = 0.0, over = 0.0;
        for (double frequency : frequencies (rate, top))
            for (int degrees = 0; degrees < 360; degrees += 15)
            {
                const double error = errorDb (rate, frequency, degrees * kPi / 180.0);
                under = std::min (under, error);
                over = std::max (over, error);
            }

        const std::string name = format ("true peak error, sines 20 Hz to %.1f kHz, 24 phases, ", top / 1000.0)
                                 + format ("%.1f kHz", rate / 1000.0);
        // Rounded, so that an error smaller than the last digit shows no sign of its own.
        const auto shown = [] (double error) { return std::abs (error) < 0.0005 ? 0.0 : error; };
        record ({ name, format ("%+.3f", shown (under)) + format (" / %+.3f dB", shown (over)), "", "within 0.1 dB",
                  under >= -0.1 && over <= 0.1 ? 1 : 0 });
    }
}
} // namespace olvo::bench
