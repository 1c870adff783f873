#pragma once

#include "common/Programme.h"

#include <map>
#include <utility>
#include <vector>

// The programme material every benchmark plays (common::Programme, its two
// channel kind), rendered once per rate and length.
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
    auto& p = cache[{ (int) sampleRate, (int) (seconds * 1000.0) }];
    if (! p.left.empty())
        return p;

    const auto frames = (size_t) (seconds * sampleRate);
    p.left.resize (frames);
    p.right.resize (frames);
    p.interleaved.resize (frames * 2);
    common::Programme source (common::Programme::Kind::twoChannel, sampleRate);
    for (size_t n = 0; n < frames; ++n)
    {
        p.interleaved[2 * n] = p.left[n] = source.next();
        p.interleaved[2 * n + 1] = p.right[n] = source.next();
    }
    return p;
}
} // namespace olvo::bench
