#pragma once

#include "Chain.h"

#include "dsp/LoudnessRange.h"

namespace olvo::compare
{
/** Passes a chain on unchanged and measures the loudness range (EBU Tech
    3342) of what BEFORE passed into it and of what it hands AFTER, over the
    whole run: a reading of the programme, not of the window AFTER compensates. */
class RangeMeteringChain final : public Chain
{
public:
    /** Each side is metered with its layout's channel weights. */
    RangeMeteringChain (Chain& inner, double sampleRate, const ov::ChannelLayout& beforeLayout, const ov::ChannelLayout& afterLayout);

    int outputChannels() const override { return inner.outputChannels(); }
    void process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, juce::int64 position, int numSamples) override;

    /** In LU; -100 when no 3 s window passed the gates. */
    double beforeRangeLu() const noexcept { return before.rangeLu(); }
    double afterRangeLu() const noexcept { return after.rangeLu(); }

private:
    Chain& inner;
    ov::LoudnessRange before, after;
    bool beforeMultichannel = false, afterMultichannel = false;
};
} // namespace olvo::compare
