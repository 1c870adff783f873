#pragma once

#include "Chain.h"

#include <vector>

namespace olvo::compare::demo
{
inline constexpr double kSampleRate = 48000.0;
inline constexpr double kSeconds = 30.0;

/** What the built-in chain does, so the report can be checked against it. */
inline constexpr int kDelaySamples = 240; // 5 ms at 48 kHz
inline constexpr bool kInverts = true;
inline constexpr double kMakeUpDb = 8.0;  // after a 3:1 compressor, threshold -20 dBFS

/** About 30 s of a small arrangement at 120 bpm: kick, snare, hats, bass and a
    stereo pad, in sections of different loudness (intro, verse, break, chorus). */
class Programme final : public Source
{
public:
    Programme();

    double sampleRate() const override { return kSampleRate; }
    int numChannels() const override { return 2; }
    juce::int64 length() const override { return audio.getNumSamples(); }
    void read (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples) override;

private:
    juce::AudioBuffer<float> audio;
};

/** The demo's chain: a pure delay, a polarity inversion, a stereo-linked
    feed-forward compressor (3:1 above -20 dBFS, 5 ms attack, 120 ms release)
    and make-up gain. No lookahead: its only latency is the delay. */
class DemoChain final : public Chain
{
public:
    DemoChain();

    int outputChannels() const override { return 2; }
    void process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, juce::int64 position, int numSamples) override;

private:
    std::vector<float> lineLeft, lineRight; // kDelaySamples of history
    int lineIndex = 0;
    double envelopeDb = -120.0;
    double attack, release;
};
} // namespace olvo::compare::demo
