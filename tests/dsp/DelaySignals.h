#pragma once

// Programme-like test material for the delay estimator and a model chain
// (delay, gain, polarity) between the BEFORE and AFTER captures.

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace delaytest
{
enum class Material
{
    envelopedNoise, // white noise under a slow, deep amplitude envelope (speech/drum-like bursts)
    filteredNoise,  // noise through two one-pole low-passes at 1 kHz (dark, music-like spectrum)
};

inline const char* name (Material m)
{
    return m == Material::envelopedNoise ? "EnvelopedNoise" : "FilteredNoise";
}

inline std::vector<float> makeMaterial (Material m, int length, double sampleRate, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> g (0.0, 1.0);
    std::vector<float> x ((size_t) length);

    if (m == Material::envelopedNoise)
    {
        for (int t = 0; t < length; ++t)
        {
            const double env = 0.05 + 0.95 * std::abs (std::sin (2.0 * std::numbers::pi * 0.7 * t / sampleRate));
            x[(size_t) t] = (float) (0.25 * env * g (rng));
        }
    }
    else
    {
        const double k = 1.0 - std::exp (-2.0 * std::numbers::pi * 1000.0 / sampleRate);
        double y1 = 0.0, y2 = 0.0;
        for (int t = 0; t < length; ++t)
        {
            y1 += k * (g (rng) - y1);
            y2 += k * (y1 - y2);
            x[(size_t) t] = (float) (1.5 * y2);
        }
    }
    return x;
}

/** The last n samples of BEFORE and AFTER where AFTER[t] = gain · BEFORE[t − delay]. */
struct Capture
{
    std::vector<float> before, after;
};

inline Capture makeCapture (const std::vector<float>& source, int n, int delay, double gain)
{
    // source must hold n + delay samples: BEFORE is its tail, AFTER its head.
    Capture c { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    for (int t = 0; t < n; ++t)
    {
        c.before[(size_t) t] = source[(size_t) (t + delay)];
        c.after[(size_t) t] = (float) (gain * source[(size_t) t]);
    }
    return c;
}
} // namespace delaytest
