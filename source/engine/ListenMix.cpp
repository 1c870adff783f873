#include "engine/ListenMix.h"

#include <algorithm>
#include <limits>

namespace ov
{
namespace
{
constexpr float kLargestSample = std::numeric_limits<float>::max();
} // namespace

void ListenMix::prepare (float step) noexcept
{
    fadeStep = step;
    playProcessedOnly();
}

void ListenMix::write (float* left, float* right, bool stereo, int from, int to, int index,
                       const float* beforeLeft, const float* beforeRight, const float* gain) noexcept
{
    const auto limited = [] (float x) noexcept { return std::clamp (x, -kLargestSample, kLargestSample); };

    // While the chosen weight rises, every sample mixes the three.
    int i = from;
    for (; i < to && weights[(size_t) index] < 1.0f; ++i)
    {
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k)
        {
            auto& w = weights[(size_t) k];
            w = k == index ? std::min (w + fadeStep, 1.0f) : std::max (w - fadeStep, 0.0f);
            sum += w;
        }
        for (auto& w : weights)
            w /= sum;

        const float pl = gain[i] * left[i];
        const float pr = gain[i] * right[i];
        const float bL = beforeLeft[i];
        const float bR = beforeRight[i];
        float outL, outR;
        if (weights[(size_t) index] == 1.0f)
        {
            outL = index == kProcessed ? pl : index == kOriginal ? bL : pl - bL;
            outR = index == kProcessed ? pr : index == kOriginal ? bR : pr - bR;
        }
        else
        {
            const auto& w = weights;
            outL = w[0] * pl + w[1] * bL + w[2] * (pl - bL);
            outR = w[0] * pr + w[1] * bR + w[2] * (pr - bR);
        }

        left[i] = limited (outL);
        if (stereo)
            right[i] = limited (outR);
    }

    // Settled: one choice for the rest, a loop each.
    const auto settled = [&] (float* channel, const float* before) noexcept
    {
        if (index == kProcessed)
            for (int j = i; j < to; ++j)
                channel[j] = limited (gain[j] * channel[j]);
        else if (index == kOriginal)
            for (int j = i; j < to; ++j)
                channel[j] = limited (before[j]);
        else
            for (int j = i; j < to; ++j)
                channel[j] = limited (gain[j] * channel[j] - before[j]);
    };
    settled (left, beforeLeft);
    if (stereo)
        settled (right, beforeRight);
}
} // namespace ov
