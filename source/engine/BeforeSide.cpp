#include "engine/BeforeSide.h"

#include "dsp/Levels.h"

#include <algorithm>

namespace ov
{
void BeforeSide::prepare (double sampleRate, const ChannelLayout& layout)
{
    // Mono is metered and sent as today: as a stereo pair of its one channel.
    peaks.resize ((size_t) std::max (2, layout.channelCount));
    loudness.prepare (sampleRate, layout.isMultichannel() ? layout : ChannelLayout::stereo());
    for (auto& meter : peaks)
        meter.prepare (sampleRate);
    maxTruePeak = 0.0;
    shortTerm = -100.0f;
    truePeak = -100.0f;
}

void BeforeSide::process (Registry& registry, int slotIndex, const float* const* channels, int numChannels, int numSamples) noexcept
{
    // Mono and stereo are sent and metered as a pair, a mono block's one
    // channel twice. A block without every channel of a multichannel layout
    // is neither sent nor metered: its channels would reach the AFTER as
    // other channels.
    if (channels == nullptr)
        return;
    const float* const mono[] { channels[0], channels[0] };
    if (numChannels == 1 && peaks.size() == 2)
    {
        channels = mono;
        numChannels = 2;
    }
    if (numChannels != (int) peaks.size())
        return;

    if (slotIndex >= 0)
        registry.slot (slotIndex).write (channels, numChannels, numSamples);

    if (peakResetRequest.exchange (false))
        maxTruePeak = 0.0;

    // Each meter takes the whole block at once: the same readings as sample
    // by sample, at a fraction of the cost.
    loudness.process (channels, numSamples);
    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        peak = std::max (peak, peaks[(size_t) c].process (channels[c], numSamples));
    maxTruePeak = std::max (maxTruePeak, static_cast<double> (peak));

    shortTerm.store (static_cast<float> (loudness.shortTermLufs()), std::memory_order_relaxed);
    truePeak.store (static_cast<float> (peakToDb (maxTruePeak)), std::memory_order_relaxed);
}

void BeforeSide::publishForTesting (float shortTermLufs, float truePeakDb) noexcept
{
    shortTerm.store (shortTermLufs);
    truePeak.store (truePeakDb);
}
} // namespace ov
