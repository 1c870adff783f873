/*
 * Turns the AFTER input, in place, into a blend of three choices whose weights persist between
 * calls. Each write first runs a per-sample crossfade until the chosen weight reaches 1 or the
 * block ends, then fills the remainder with a plain loop per channel. A fade longer than one block
 * therefore resumes in the next call.
 */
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

void ListenMix::write (float* const* channels, int numChannels, int from, int to, int index,
                       const float* const* before, const float* gain) noexcept
{
    const auto limited = [] (float x) noexcept { return std::clamp (x, -kLargestSample, kLargestSample); };

    // While the chosen weight rises, every sample mixes the three.
    int i = from;
    // The index outlives this loop: the settled loops below start where the fade stopped, so no
    // sample is processed twice.
    for (; i < to && weights[(size_t) index] < 1.0f; ++i)
    {
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k)
        {
            auto& w = weights[(size_t) k];
            w = k == index ? std::min (w + fadeStep, 1.0f) : std::max (w - fadeStep, 0.0f);
            sum += w;
        }
        // Interrupting a fade can leave two old weights falling while one rises. With step 0.1,
        // 0.5/0.5/0 heading for DELTA becomes 0.4/0.4/0.1, and dividing by 0.9 restores a sum of
        // 1.
        for (auto& w : weights)
            w /= sum;

        const bool settledHere = weights[(size_t) index] == 1.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            float* const channel = channels[c];
            const float p = gain[i] * channel[i];
            const float b = before[c][i];
            float out;
            if (settledHere)
                out = index == kProcessed ? p : index == kOriginal ? b : p - b;
            else
                out = weights[0] * p + weights[1] * b + weights[2] * (p - b);
            channel[i] = limited (out);
        }
    }

    // Settled: one choice for the rest, a loop each.
    for (int c = 0; c < numChannels; ++c)
    {
        float* const channel = channels[c];
        const float* const from = before[c];
        if (index == kProcessed)
            for (int j = i; j < to; ++j)
                channel[j] = limited (gain[j] * channel[j]);
        else if (index == kOriginal)
            for (int j = i; j < to; ++j)
                channel[j] = limited (from[j]);
        else
            for (int j = i; j < to; ++j)
                channel[j] = limited (gain[j] * channel[j] - from[j]);
    }
}
} // namespace ov
