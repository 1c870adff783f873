/*
 * Generates the test signal and stores each sample twice, planar and interleaved, so meters of
 * either layout get identical input. The fixed seed makes the noise the same in every run.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

// Programme-like stereo material shared by the benchmarks: noise through a
// gentle low-pass under a slow level envelope, generated once per rate.
namespace olvo::bench
{
struct Programme
{
    std::vector<float> left, right, interleaved;
    size_t frames() const noexcept { return left.size(); }
};

inline const Programme& programme (double sampleRate, double seconds = 2.0)
{
    static std::map<std::pair<int, int>, Programme> cache;
    // Keyed by rate and length in milliseconds, {48000, 2000} for the default at 48 kHz. A new key
    // yields an empty entry, which marks it as not yet generated.
    auto& p = cache[{ (int) sampleRate, (int) (seconds * 1000.0) }];
    if (! p.left.empty())
        return p;

    const auto frames = (size_t) (seconds * sampleRate);
    p.left.resize (frames);
    p.right.resize (frames);
    p.interleaved.resize (frames * 2);
    std::uint32_t state = 0x2468ace1u;
    float smoothed[2] {};
    for (size_t n = 0; n < frames; ++n)
    {
        // Swings between 0.06 and 0.66.
        const double envelope = 0.3 * (1.2 + std::sin (2.0 * M_PI * 0.7 * (double) n / sampleRate));
        for (int c = 0; c < 2; ++c)
        {
            state = state * 1664525u + 1013904223u;
            const float white = (float) ((double) state / 4294967296.0 * 2.0 - 1.0);
            smoothed[c] += 0.3f * (white - smoothed[c]);
            const auto value = (float) (envelope * smoothed[c]);
            (c == 0 ? p.left : p.right)[n] = value;
            p.interleaved[2 * n + (size_t) c] = value;
        }
    }
    return p;
}
} // namespace olvo::bench
