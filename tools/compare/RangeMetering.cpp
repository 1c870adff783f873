#include "RangeMetering.h"

using ov::LoudnessRange;

namespace olvo::compare
{
namespace
{
/** A mono side is metered as the same signal on both channels, as AFTER
    hears it; a multichannel side channel by channel, with its weights. */
void feed (LoudnessRange& meter, bool multichannel, const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (multichannel)
    {
        meter.process (buffer.getArrayOfReadPointers(), numSamples);
        return;
    }
    const auto last = buffer.getNumChannels() - 1;
    meter.process (buffer.getReadPointer (0), buffer.getReadPointer (std::min (1, last)), numSamples);
}

const ov::ChannelLayout& meteredAs (const ov::ChannelLayout& layout)
{
    return layout.isMultichannel() ? layout : ov::ChannelLayout::stereo();
}
} // namespace

RangeMeteringChain::RangeMeteringChain (Chain& c, double sampleRate, const ov::ChannelLayout& beforeLayout,
                                        const ov::ChannelLayout& afterLayout)
    : inner (c), beforeMultichannel (beforeLayout.isMultichannel()), afterMultichannel (afterLayout.isMultichannel())
{
    before.prepare (sampleRate, meteredAs (beforeLayout));
    after.prepare (sampleRate, meteredAs (afterLayout));
}

void RangeMeteringChain::process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, juce::int64 position,
                                  int numSamples)
{
    inner.process (in, out, position, numSamples);
    feed (before, beforeMultichannel, in, numSamples);
    feed (after, afterMultichannel, out, numSamples);
}
} // namespace olvo::compare
