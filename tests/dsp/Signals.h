#pragma once

// Test signals for the meters: tones, tone sequences as the EBU loudness
// test set describes them, and programme-like noise. Deterministic, so a
// failure reproduces.

#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

namespace signals
{
constexpr double kPi = 3.14159265358979323846;

inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

/** A sine of the given peak amplitude; phase in degrees at sample 0. */
inline std::vector<float> sine (double rate, double frequency, double amplitude, int samples, double phaseDegrees = 0.0)
{
    std::vector<float> x ((size_t) samples);
    for (int n = 0; n < samples; ++n)
        x[(size_t) n] = (float) (amplitude * std::sin (2.0 * kPi * frequency * n / rate + phaseDegrees * kPi / 180.0));
    return x;
}

struct Tone
{
    double levelDbfs; // peak level of the sine
    double seconds;
};

/** Consecutive segments of one continuous sine, each at its own level. */
inline std::vector<float> toneSequence (double rate, double frequency, const std::vector<Tone>& tones)
{
    std::vector<float> x;
    long n = 0;
    for (const auto& tone : tones)
    {
        const long count = std::lround (tone.seconds * rate);
        const double amplitude = dbToGain (tone.levelDbfs);
        for (long i = 0; i < count; ++i, ++n)
            x.push_back ((float) (amplitude * std::sin (2.0 * kPi * frequency * (double) n / rate)));
    }
    return x;
}

/** Raised-cosine fade in and out over the given time. */
inline void fade (std::vector<float>& x, double rate, double seconds)
{
    const int length = (int) std::lround (seconds * rate);
    const int size = (int) x.size();
    for (int n = 0; n < length && n < size; ++n)
    {
        const float w = (float) (0.5 - 0.5 * std::cos (kPi * n / length));
        x[(size_t) n] *= w;
        x[(size_t) (size - 1 - n)] *= w;
    }
}

/** Uniform noise in [-1, 1) from a fixed linear congruential sequence. */
class Noise
{
public:
    explicit Noise (std::uint32_t seed) : state (seed) {}

    double next()
    {
        state = state * 1664525u + 1013904223u;
        return (double) state / 4294967296.0 * 2.0 - 1.0;
    }

private:
    std::uint32_t state;
};

struct Stereo
{
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

/** Programme-like stereo material: a warm noise band (one-pole low-pass at
    2 kHz) plus an airy one (two one-pole low-passes at 14 kHz), defined in
    Hz so that the spectrum is the same at every rate, under a level
    envelope that steps between loud, quiet, near-silent and silent passages
    and wobbles slowly within them. */
inline Stereo programme (double rate, double seconds, std::uint32_t seed)
{
    static constexpr double kSectionDb[] = { -18.0, -24.0, -31.0, -14.0, -45.0, -200.0, -21.0, -27.0, -80.0, -16.0 };
    constexpr double kSectionSeconds = 1.3;

    const int samples = (int) std::lround (seconds * rate);
    Stereo out { std::vector<float> ((size_t) samples), std::vector<float> ((size_t) samples) };
    Noise noise (seed);
    double warm[2] {}, air1[2] {}, air2[2] {};
    const double warmCoefficient = 1.0 - std::exp (-2.0 * kPi * 2000.0 / rate);
    const double airCoefficient = 1.0 - std::exp (-2.0 * kPi * 14000.0 / rate);

    for (int n = 0; n < samples; ++n)
    {
        const double t = n / rate;
        const int section = (int) (t / kSectionSeconds) % (int) std::size (kSectionDb);
        const double wobble = 3.0 * std::sin (2.0 * kPi * 0.37 * t);
        const double gain = dbToGain (kSectionDb[section] + wobble);

        for (int c = 0; c < 2; ++c)
        {
            const double white = noise.next();
            warm[c] += warmCoefficient * (white - warm[c]);
            air1[c] += airCoefficient * (white - air1[c]);
            air2[c] += airCoefficient * (air1[c] - air2[c]);
            (c == 0 ? out.left : out.right)[(size_t) n] = (float) (gain * (3.0 * warm[c] + 0.8 * air2[c]));
        }
    }
    return out;
}
} // namespace signals
