#pragma once

#include "dsp/ChannelLayout.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/TruePeakMeter.h"
#include "link/Registry.h"

#include <array>
#include <atomic>
#include <vector>

namespace ov
{
/** What the BEFORE role does to audio: hands its input to its pair's slot
    unchanged and meters it (short-term loudness, maximum true peak).

    Threads: prepare [message, audio not using it]; process [audio];
    requestPeakReset [message]; the readings [any]. */
class BeforeSide
{
public:
    void prepare (double sampleRate, const ChannelLayout& layout = ChannelLayout::stereo());

    /** [audio] Appends the block to slot `slotIndex` (none when −1) and meters
        it: one or two channels for a mono or stereo layout (one is sent as a
        pair of itself), else the layout's channels in its order. */
    void process (Registry& registry, int slotIndex, const float* const* channels, int numChannels, int numSamples) noexcept;

    /** [audio] A stereo pair (or a mono channel given twice). */
    void process (Registry& registry, int slotIndex, const float* left, const float* right, int numSamples) noexcept
    {
        const float* const pair[] { left, right };
        process (registry, slotIndex, pair, 2, numSamples);
    }

    /** [message] The maximum true peak starts again at the next block and shows none until then. */
    void requestPeakReset() noexcept
    {
        peakResetRequest.store (true);
        truePeak.store (-100.0f);
    }

    /** The reset has not been taken by a block yet. */
    bool peakResetPending() const noexcept { return peakResetRequest.load(); }

    /** LUFS and dBTP, −100 when there is nothing to show. */
    float shortTermLufs() const noexcept { return shortTerm.load (std::memory_order_relaxed); }
    float truePeakDb() const noexcept { return truePeak.load (std::memory_order_relaxed); }

    /** Tests of what shows the readings set them as if published. */
    void publishForTesting (float shortTermLufs, float truePeakDb) noexcept;

private:
    // [audio] only, sized in prepare.
    LoudnessMeter loudness;
    std::vector<TruePeakMeter> peaks = std::vector<TruePeakMeter> (2); // one per channel each block brings: 2 for mono and stereo
    double maxTruePeak = 0.0;

    std::atomic<float> shortTerm { -100.0f }; // [audio] stores, any thread loads
    std::atomic<float> truePeak { -100.0f };
    std::atomic<bool> peakResetRequest { false }; // [message] asks, [audio] takes by exchange
};
} // namespace ov
