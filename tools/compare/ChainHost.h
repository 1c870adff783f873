#pragma once

#include "Chain.h"
#include "Options.h"

#include "dsp/ChannelLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace olvo::compare
{
/** Third-party plug-ins between BEFORE and AFTER, hosted with JUCE's own LV2
    and VST3 hosting, run in chain order. Their latency is left alone: finding
    it is what AFTER is for. */
class HostedChain final : public Chain
{
public:
    /** Loads and prepares every plug-in, its main buses in `layout` where it
        takes it; on failure `error` names the plug-in and the reason. A mono
        or stereo chain takes plug-ins of other channel counts (a mono signal
        feeds both inputs of a stereo plug-in); a multichannel one only those
        that take its layout, or as many discrete channels in its order. */
    static std::unique_ptr<HostedChain> load (const juce::Array<ChainEntry>& entries, double sampleRate,
                                              int blockSize, const ov::ChannelLayout& layout, juce::String& error);
    ~HostedChain() override;

    int outputChannels() const override { return channels; }
    void process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, juce::int64 position, int numSamples) override;

    /** "name (format)" of each plug-in, in chain order, for the report. */
    juce::StringArray describe() const;

private:
    HostedChain (int channelCount, int blockSize);

    /** Silent blocks for a quarter of a second of wall time, before the first
        block that counts. Plug-ins may apply settings on a message thread of
        their own a few tens of milliseconds after the block that brought them
        (an Olvo's role and pair, which decide its pair link); a host that
        plays in real time never notices, this one runs seconds of audio in
        that time. */
    void settle (int blockSize);

    juce::AudioPluginFormatManager formats;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    juce::AudioBuffer<float> work;
    juce::MidiBuffer midi;
    int channels;
};
} // namespace olvo::compare
