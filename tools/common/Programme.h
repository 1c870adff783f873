#pragma once

#include <cmath>
#include <cstdint>
#include <random>

// Programme-like material, the same on every machine: noise through a gentle
// low-pass under a slow level envelope, as the tests and the benchmarks play
// it. (olvo-compare's demo plays an arrangement of its own, tools/compare/Demo.cpp.)
namespace olvo::common
{
class Programme
{
public:
    /** The kinds in use. Each makes the very samples it always made, to the
        last bit: the tests' expected values and the benchmarks' figures were
        measured on them. */
    enum class Kind
    {
        /** One channel of normal noise, its level swinging at 0.7 and 3.1 Hz:
            the tracks the processor tests play. */
        quick,
        /** One channel, darker, its level swelling at 0.13 and 1.7 Hz, so that
            the editor's history graph shows it move. */
        slow,
        /** Two channels, each its own uniform noise, brighter, the level
            swinging at 0.7 Hz: what the benchmarks play. */
        twoChannel,
    };

    explicit Programme (Kind k, double rate) : Programme (k, rate, defaultSeed (k)) {}

    Programme (Kind k, double rate, unsigned seed) : kind (k), sampleRate (rate), random (seed), generator (seed)
    {
        switch (kind)
        {
            case Kind::quick: oneChannel = { 0.8f, 0.2f, 0.3, 0.25, 2.0 * 3.14159265 * 0.7, 0.15, 2.0 * 3.14159265 * 3.1 }; break;
            case Kind::slow: oneChannel = { 0.85f, 0.15f, 0.35, 0.2, 2.0 * M_PI * 0.13, 0.1, 2.0 * M_PI * 1.7 }; break;
            case Kind::twoChannel: break;
        }
        noise = std::normal_distribution<float> (0.0f, kind == Kind::slow ? 0.6f : 0.5f);
    }

    int channels() const noexcept { return kind == Kind::twoChannel ? 2 : 1; }

    /** The next sample; with two channels, left and right take turns. */
    float next() noexcept { return kind == Kind::twoChannel ? nextOfTwo() : nextOfOne(); }

private:
    static unsigned defaultSeed (Kind k) { return k == Kind::quick ? 7u : k == Kind::slow ? 11u : 0x2468ace1u; }

    /** state = a·state + b·white; level = c + d·sin (ωd·t) + e·sin (ωe·t). */
    struct OneChannel
    {
        float keep, take;
        double level, swing, swingOmega, flutter, flutterOmega;
    };

    float nextOfOne() noexcept
    {
        const auto& r = oneChannel;
        state[0] = r.keep * state[0] + r.take * noise (random);
        const auto t = static_cast<double> (frame++) / sampleRate;
        const auto envelope = r.level + r.swing * std::sin (r.swingOmega * t) + r.flutter * std::sin (r.flutterOmega * t);
        return static_cast<float> (envelope) * state[0];
    }

    float nextOfTwo() noexcept
    {
        if (channel == 0)
            envelope = 0.3 * (1.2 + std::sin (2.0 * M_PI * 0.7 * static_cast<double> (frame) / sampleRate));

        generator = generator * 1664525u + 1013904223u; // one linear congruential step per sample
        const auto white = static_cast<float> (static_cast<double> (generator) / 4294967296.0 * 2.0 - 1.0);
        auto& smoothed = state[channel];
        smoothed += 0.3f * (white - smoothed);
        const auto value = static_cast<float> (envelope * smoothed);

        if (++channel == 2)
        {
            channel = 0;
            ++frame;
        }
        return value;
    }

    Kind kind;
    double sampleRate;
    OneChannel oneChannel {};
    std::mt19937 random;
    std::normal_distribution<float> noise;
    std::uint32_t generator;
    double envelope = 0.0;
    float state[2] {};
    int channel = 0;
    std::int64_t frame = 0;
};
} // namespace olvo::common
