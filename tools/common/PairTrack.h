#pragma once

#include "Instance.h"

#include <algorithm>
#include <cstdint>

namespace olvo::common
{
/** A DAW's track in one process, played block by block: BEFORE's
    processBlock, then the effect chain, then each AFTER's processBlock on a
    copy of what the chain put out. For every 2 s of audio one delay-estimation
    run on each AFTER, in audio time: where the plug-in's delay thread would
    run it now and then, this runs it at the same points of the audio every
    time, so a run always gives the same result.

    The subclass names the instances (inserted with insertLive and prepared by
    its owner), plays the chain, and adds what its host does around the calls.
    They meet in whatever registry the process gives them. The caller is the
    message thread. */
class PairTrack
{
public:
    explicit PairTrack (double rate) : sampleRate (rate) {}
    virtual ~PairTrack() = default;

    PairTrack (const PairTrack&) = delete;
    PairTrack& operator= (const PairTrack&) = delete;

    /** One block of `n` frames: `input` holds what enters BEFORE, and BEFORE
        processes it in place. */
    void cycle (juce::AudioBuffer<float>& input, int n)
    {
        chainOutput.setSize (chainChannels, n, false, false, true);
        afterBlock.setSize (afterChannels, n, false, false, true);

        if (! afterFirst)
            playBefore (input, n);
        runChain (input, chainOutput, n);

        for (int k = 0; auto* after = afterInstance (k); ++k)
        {
            for (int c = 0; c < afterChannels; ++c)
                afterBlock.copyFrom (c, 0, chainOutput, std::min (c, chainChannels - 1), 0, n);
            process (*after, afterBlock);
            afterPlayed (k, afterBlock, n);
        }

        if (afterFirst)
            playBefore (input, n);
        blockPlayed (n);

        samplesSinceEstimate += n;
        if (estimateDelay && afterInstance (0) != nullptr && samplesSinceEstimate >= static_cast<std::int64_t> (2.0 * sampleRate))
        {
            samplesSinceEstimate = 0;
            estimate();
            ++estimationRuns;
        }
    }

    // How the host runs the track.
    bool beforeProcessed = true; // false: the host no longer runs BEFORE (a bypassed or frozen track)
    bool afterFirst = false;     // the host runs AFTER ahead of BEFORE in each cycle
    bool estimateDelay = true;   // false: no estimation runs (a thread of the caller's may do them)

    double sampleRate; // what the estimation clock counts in
    int estimationRuns = 0;

protected:
    /** The track's BEFORE instance; null where none runs in this process. */
    virtual OlvoAudioProcessor* beforeInstance() = 0;

    /** Its AFTER instances in the order the host runs them, null past the last. */
    virtual OlvoAudioProcessor* afterInstance (int index) = 0;

    /** The effect chain: turns `n` frames of what BEFORE passed on into what reaches AFTER. */
    virtual void runChain (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, int n) = 0;

    /** One instance's processBlock, as the host calls it; a subclass may time or count it. */
    virtual void process (OlvoAudioProcessor& p, juce::AudioBuffer<float>& block) { p.processBlock (block, midi); }

    /** BEFORE's turn, unless the host stopped running it. */
    virtual void playBefore (juce::AudioBuffer<float>& block, int)
    {
        if (auto* before = beforeInstance(); before != nullptr && beforeProcessed)
            process (*before, block);
    }

    /** What AFTER `index` put out. */
    virtual void afterPlayed (int /*index*/, const juce::AudioBuffer<float>& /*output*/, int /*n*/) {}

    /** Every instance has had the block; the estimation clock runs next. */
    virtual void blockPlayed (int /*n*/) {}

    /** One estimation run on every AFTER. */
    virtual void estimate()
    {
        for (int k = 0; auto* after = afterInstance (k); ++k)
            after->runDelayEstimation();
    }

    /** How many channels the chain puts out and each AFTER takes (AFTER's
        channel c hears the chain's c, or its last). Stereo unless set. */
    void setChannels (int chain, int after)
    {
        chainChannels = std::max (chain, 1);
        afterChannels = std::max (after, 1);
    }

    /** What AFTER heard of the block last played: the chain's output. */
    const juce::AudioBuffer<float>& afterInput() const noexcept { return chainOutput; }

    juce::MidiBuffer midi;

private:
    int chainChannels = 2, afterChannels = 2;
    juce::AudioBuffer<float> chainOutput, afterBlock;
    std::int64_t samplesSinceEstimate = 0;
};
} // namespace olvo::common
