#pragma once

#include "dsp/ChannelLayout.h"
#include "dsp/KWeightedBlocks.h"
#include "dsp/KWeighting.h"
#include "dsp/Levels.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace ov
{
/** BS.1770 loudness of a mono, stereo or multichannel signal (each channel
    weighted as its layout says, see KWeightedBlocks): momentary (400 ms),
    short-term (3 s) and gated integrated loudness since the last reset, in
    LUFS, -100 when there is no value.

    Blocks of 100 ms are kept in a ring of 30; every completed block updates
    the readings. Integrated loudness counts momentary values in a histogram
    of 0.1 LU bins from -70 LUFS, so it needs fixed memory for any duration;
    the relative gate admits a bin when its lower edge is at or above the
    ungated loudness minus 10 LU.

    Audio thread: process and the readings. prepare runs while audio is
    stopped; reset on either. No heap memory. */
class LoudnessMeter
{
public:
    static constexpr int kRingBlocks = 30;
    static constexpr int kHistogramBins = 800;

    /** Designs the K-weighting for the rate and sets the block length, then
        resets. The implementation chooses the filter's block code (tests
        compare them; the readings are the same bit for bit). */
    void prepare (double sampleRate, KWeighting::Implementation implementation = KWeighting::Implementation::fastest) noexcept;

    /** The same for the channels of a layout (the prepare above is stereo). */
    void prepare (double sampleRate, const ChannelLayout& layout,
                  KWeighting::Implementation implementation = KWeighting::Implementation::fastest) noexcept;

    /** The layout of the last prepare (stereo before the first). */
    const ChannelLayout& layout() const noexcept { return blocks.layout(); }

    /** Clears state, ring and histogram; readings become -100. */
    void reset() noexcept;

    /** Mono or stereo: feeds one sample of each channel (a mono source feeds the same sample twice). */
    void process (double left, double right) noexcept
    {
        blocks.process (left, right, [this] (double power) { addBlock (power); });
    }

    /** Mono or stereo: feeds count sample pairs, the same readings as count calls of process. */
    void process (const float* left, const float* right, int count) noexcept;

    /** Feeds count samples of every channel of the layout (layout().channelCount
        pointers in buffer order); for mono and stereo the same readings as above. */
    void process (const float* const* channels, int count) noexcept;

    /** Mono or stereo: feeds two meters count sample pairs each, the same
        readings as process on each. Meters reset together (the same position in their
        100 ms blocks) share one pass over both filters, four channels in
        one vector with AVX. */
    static void processTwo (LoudnessMeter& a, const float* aLeft, const float* aRight,
                            LoudnessMeter& b, const float* bLeft, const float* bRight, int count) noexcept;

    /** Feeds two meters count samples of every channel of their layouts: the
        same readings as process on each. Meters of one layout reset together
        share one pass, as above. */
    static void processTwo (LoudnessMeter& a, const float* const* aChannels,
                            LoudnessMeter& b, const float* const* bChannels, int count) noexcept;

    /** Samples still to come in the 100 ms block under way, the one that completes it included. */
    int samplesToBlockEnd() const noexcept { return blocks.samplesToBlockEnd(); }

    /** Mean-square power of the newest completed block (0 before the first). */
    double newestBlockPower() const noexcept { return blockPower[(std::size_t) ((ringIndex + kRingBlocks - 1) % kRingBlocks)]; }

    double momentaryLufs() const noexcept { return momentary; }
    double shortTermLufs() const noexcept { return shortTerm; }
    double integratedLufs() const noexcept { return integrated; }

    /** Samples per 100 ms block. */
    int hopSamples() const noexcept { return blocks.hopSamples(); }

    /** The histogram bin a momentary value is counted in, or -1 when it is not
        counted (at or below -70 LUFS, or not finite). Values from +10 LUFS up
        share the last bin. */
    static int histogramBin (double momentaryLufs) noexcept;

    /** Mean-square power at the centre of a bin, powerFromLufs (-70 + 0.1 (bin + 0.5)). */
    static double binCentrePower (int bin) noexcept;

    /** Counts of momentary values per 0.1 LU bin (bin i starts at -70 + 0.1 i LUFS). */
    const std::array<std::uint64_t, kHistogramBins>& histogram() const noexcept { return binCounts; }

private:
    void addBlock (double power) noexcept;
    void updateIntegrated() noexcept;

    KWeightedBlocks blocks;

    std::array<double, kRingBlocks> blockPower {};
    std::array<std::uint64_t, kHistogramBins> binCounts {};

    // The histogram's non-empty bins lie in [lowestBin, highestBin]: the
    // gating sums skip the empty ones, which add exactly nothing.
    int lowestBin = kHistogramBins;
    int highestBin = -1;
    int ringIndex = 0;
    int blocksFilled = 0;

    double momentary = ov::kNoLevel;
    double shortTerm = ov::kNoLevel;
    double integrated = ov::kNoLevel;
};
} // namespace ov
