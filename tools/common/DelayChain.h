#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <deque>

namespace olvo::common
{
/** The chain a test or a benchmark puts between BEFORE and AFTER: a pure
    delay per channel, with a gain and optionally the polarity inverted.
    A new delay takes effect with the next sample: a longer one plays
    silence until the line has filled, a shorter one drops the oldest
    samples, as a plug-in whose latency changes would. */
class DelayChain
{
public:
    static constexpr int kChannels = 12; // the widest bus (7.1.4)

    void set (int delaySamples, bool invert = false, float gain = 1.0f)
    {
        delay = std::max (delaySamples, 0);
        factor = (invert ? -1.0f : 1.0f) * gain;
    }

    /** The channel's next sample. */
    float process (int channel, float x)
    {
        auto& line = lines[(size_t) channel];
        line.push_back (x);
        float y = 0.0f;
        if ((int) line.size() > delay)
        {
            y = line.front();
            line.pop_front();
        }
        while ((int) line.size() > delay)
            line.pop_front();
        return factor * y;
    }

    /** `n` frames of every channel of `in` (up to kChannels) into `out`. */
    void process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, int n)
    {
        for (int c = 0; c < std::min ({ in.getNumChannels(), out.getNumChannels(), kChannels }); ++c)
        {
            const auto* from = in.getReadPointer (c);
            auto* to = out.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                to[i] = process (c, from[i]);
        }
    }

private:
    std::array<std::deque<float>, kChannels> lines;
    int delay = 0;
    float factor = 1.0f;
};
} // namespace olvo::common
