#include "dsp/KWeightedBlocks.h"

#include <cmath>

namespace ov
{
void KWeightedBlocks::prepare (double sampleRate, const ChannelLayout& layout, KWeighting::Implementation implementation) noexcept
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        sampleRate = 48000.0;

    channelLayout = &ChannelLayout::of (layout.id);
    pairCount = 0;
    const auto addPair = [this] (int first, int second, double weight)
    {
        auto& pair = pairs[(std::size_t) pairCount++];
        pair.first = (std::uint8_t) first;
        pair.second = (std::uint8_t) second;
        pair.weight = weight;
    };

    if (channelLayout->channelCount == 1)
    {
        // As a stereo pair of the same signal, the way mono has always been metered.
        addPair (0, 0, 1.0);
    }
    else
    {
        // Each channel goes with the next one of its weight in buffer order;
        // one left without a partner is filtered twice, so it counts half.
        std::array<bool, kMaxChannels> placed {};
        const int channels = channelLayout->channelCount;
        for (int c = 0; c < channels; ++c)
        {
            const double weight = channelLayout->weight (c);
            if (placed[(std::size_t) c] || weight == 0.0)
                continue;
            int partner = c + 1;
            while (partner < channels && (placed[(std::size_t) partner] || channelLayout->weight (partner) != weight))
                ++partner;
            if (partner < channels)
            {
                placed[(std::size_t) partner] = true;
                addPair (c, partner, weight);
            }
            else
            {
                addPair (c, c, 0.5 * weight);
            }
        }
    }

    for (int p = 0; p < pairCount; ++p)
        pairs[(std::size_t) p].weighting.prepare (sampleRate, implementation);
    samplesPerBlock = std::max (1, (int) std::lround (0.1 * sampleRate));
    reset();
}

void KWeightedBlocks::reset() noexcept
{
    for (auto& pair : pairs)
    {
        pair.weighting.reset();
        pair.sum = 0.0;
    }
    sampleCount = 0;
}

void KWeightedBlocks::filterRun (const float* const* channels, int offset, int run) noexcept
{
    int p = 0;
    for (; p + 1 < pairCount; p += 2)
    {
        auto& a = pairs[(std::size_t) p];
        auto& b = pairs[(std::size_t) p + 1];
        KWeighting::processTwoBlocks (a.weighting, channels[a.first] + offset, channels[a.second] + offset, a.sum,
                                      b.weighting, channels[b.first] + offset, channels[b.second] + offset, b.sum, run);
    }
    if (p < pairCount)
    {
        auto& pair = pairs[(std::size_t) p];
        pair.sum = pair.weighting.processBlock (channels[pair.first] + offset, channels[pair.second] + offset, run, pair.sum);
    }
}

double KWeightedBlocks::completeBlock() noexcept
{
    // A block in which a filter overflowed reads as silence, as non-finite
    // samples do. Every pair's state is repaired, not just the first one's.
    // One pair of weight 1 (mono, stereo) gives sum / samplesPerBlock exactly.
    bool overflowed = false;
    double weighted = 0.0;
    for (int p = 0; p < pairCount; ++p)
    {
        auto& pair = pairs[(std::size_t) p];
        overflowed = pair.weighting.repairState() || overflowed;
        weighted += pair.weight * pair.sum;
        pair.sum = 0.0;
    }

    overflowed = overflowed || ! std::isfinite (weighted);
    sampleCount = 0;
    return overflowed ? 0.0 : weighted / samplesPerBlock;
}
} // namespace ov
