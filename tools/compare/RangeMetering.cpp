#include "RangeMetering.h"

using ov::LoudnessRange;

namespace olvo::compare
{
namespace
{
/** A mono side is metered as the same signal on both channels, as AFTER hears it. */
void feed (LoudnessRange& meter, const juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto last = buffer.getNumChannels() - 1;
    meter.process (buffer.getReadPointer (0), buffer.getReadPointer (std::min (1, last)), numSamples);
}
} // namespace

RangeMeteringChain::RangeMeteringChain (Chain& c, double sampleRate) : inner (c)
{
    before.prepare (sampleRate);
    after.prepare (sampleRate);
}

void RangeMeteringChain::process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, juce::int64 position,
                                  int numSamples)
{
    inner.process (in, out, position, numSamples);
    feed (before, in, numSamples);
    feed (after, out, numSamples);
}
} // namespace olvo::compare
