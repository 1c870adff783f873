#pragma once

#include "AudioFiles.h"

namespace olvo::compare
{
/** What sits between BEFORE and AFTER on the track. */
class Chain
{
public:
    virtual ~Chain() = default;

    virtual int outputChannels() const = 0;

    /** Turns `numSamples` frames of what BEFORE passed on (`in`, starting at
        stream position `position`) into what reaches AFTER (`out`). */
    virtual void process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
                          juce::int64 position, int numSamples) = 0;
};

/** A chain already rendered to a file: AFTER hears the file, whatever BEFORE passed on. */
class RenderedChain final : public Chain
{
public:
    explicit RenderedChain (Source& rendered) : file (rendered) {}

    int outputChannels() const override { return file.numChannels(); }

    void process (const juce::AudioBuffer<float>&, juce::AudioBuffer<float>& out, juce::int64 position, int numSamples) override
    {
        file.read (out, position, numSamples);
    }

private:
    Source& file;
};
} // namespace olvo::compare
