#pragma once

#include <bit>
#include <cstdint>

/** Inter-sample peak estimate of one channel, one sample at a time.

    Oversamples by 2 (windowed-sinc half-sample interpolator of 256 taps up
    to 50 kHz, 64 above) and then by 4 (three 16-tap fractional-delay sets),
    8x in all up to 100 kHz; above 100 kHz only the second stage runs, by 2.
    Local maxima of the oversampled signal are refined with a parabola.
    process returns the largest magnitude among the oversampled values it
    emitted; the owner keeps the running maximum. Those values lag the input
    by the filters' delay (at 8x, taps / 2 + 1 input samples and 8 values of
    the second stage), which does not matter for a maximum.

    Samples and coefficients are single precision. Both delay lines hold each
    value twice (at its position and one ring length further), so the newest
    values are always contiguous and every dot product is one straight
    multiply-add run.

    Audio thread: process and reset. prepare runs while audio is stopped.
    No heap memory. */
class TruePeakMeter
{
public:
    static constexpr int kMaxTaps = 256;
    static constexpr int kStageTwoTaps = 16;
    static constexpr int kMaxPhases = 4;

    /** Which code computes the estimates: the fastest the processor offers
        (AVX2/FMA or SSE2 vectors), the SSE2 baseline, or plain loops. All
        give the same values within single-precision rounding. */
    enum class Implementation { fastest, baseline, portable };

    /** Chooses the stages for the rate, designs their coefficients, then resets. */
    void prepare (double sampleRate, Implementation implementation = Implementation::fastest) noexcept;

    /** Clears both delay lines and the peak detector; coefficients stay. */
    void reset() noexcept;

    /** Feeds one sample; returns the largest absolute value among the
        oversampled values this call emitted (linear, 0 or more). */
    double process (double sample) noexcept { return kernel (*this, sanitise (sample)); }

    bool upsamplesTwice() const noexcept { return upsampleTwice; }
    int phaseCount() const noexcept { return phases; }
    int tapCount() const noexcept { return taps; }

private:
    // The second stage runs once or twice per input sample. With two pushes
    // its outputs for one input sample are a matrix product over the newest
    // 17 values of its line: column m holds, for each of the eight emitted
    // values in time order, the weight of the m-th value of the window
    // (oldest first). The value 8 places back is emitted as is (weight 1);
    // each fractional phase is a windowed sinc of 16 taps. With one push
    // (above 100 kHz) only the half-way phase is stored, as 16 weights.
    static constexpr int kLineRing = 32;
    static constexpr int kMaxColumns = kStageTwoTaps + 1;
    static constexpr int kMaxEmitted = 2 * kMaxPhases;

    // NaN and infinity are metered as silence. So are finite samples beyond
    // 2^50 (about +300 dBFS), where single-precision intermediates (the
    // parabola squares differences) could overflow, and samples below 2^-66
    // (about -400 dBFS), so the dot products never meet a subnormal operand.
    // Decided on the exponent bits, without a branch.
    static float sanitise (double sample) noexcept
    {
        constexpr std::uint64_t kLowestExponent = 1023 - 66;
        constexpr std::uint64_t kHighestExponent = 1023 + 49;
        const auto bits = std::bit_cast<std::uint64_t> (sample);
        const std::uint64_t exponent = (bits >> 52) & 0x7ff;
        const std::uint64_t keep = 0 - (std::uint64_t) (exponent - kLowestExponent <= kHighestExponent - kLowestExponent);
        return static_cast<float> (std::bit_cast<double> (bits & keep));
    }

    // The code for the rate and the processor, chosen by prepare.
    using Kernel = float (*) (TruePeakMeter&, float) noexcept;
    static float eightTimesSse256 (TruePeakMeter&, float) noexcept;
    static float eightTimesSse64 (TruePeakMeter&, float) noexcept;
    static float eightTimesAvx256 (TruePeakMeter&, float) noexcept;
    static float eightTimesAvx64 (TruePeakMeter&, float) noexcept;
    // The AVX2/FMA kernel for the tap count, or null where it was not built.
    static Kernel avxKernel (int taps) noexcept;
    static float twiceSse (TruePeakMeter&, float) noexcept;
    static float portable (TruePeakMeter&, float) noexcept;

    template <typename Ops, int Taps>
    float processEightTimes (float sample) noexcept;
    float processTwiceSse (float sample) noexcept;
    float processPortable (float sample) noexcept;

    bool upsampleTwice = true;
    int phases = 4;
    int taps = 256;
    Kernel kernel = &TruePeakMeter::portable;

    alignas (64) float firstCoefficients[kMaxTaps] {};
    // The same filter folded for the vector kernels: c[k + 1] for k < taps / 2 - 1,
    // then 0; c[0] weighs the newest and the oldest sample apart.
    alignas (64) float foldedCoefficients[kMaxTaps / 2] {};
    alignas (64) float secondMatrix[kMaxColumns * kMaxEmitted] {};

    alignas (64) float firstLine[2 * kMaxTaps] {};
    // The same samples newest first. The first-stage filter is symmetric, so
    // the vector kernels add the two halves of the window before weighting
    // them: half the coefficient loads and multiplies.
    alignas (64) float reversedLine[2 * kMaxTaps] {};
    alignas (64) float secondLine[2 * kLineRing] {};
    int firstWrite = 0;
    int secondWrite = 0;

    // The two most recent values seen by the peak detector: beforeLast, last.
    alignas (8) float recent[2] {};

    // At 8x the second stage and the detector work on the previous sample's
    // first-stage values, so that within one call the two halves do not wait
    // for each other; the estimates lag the input by one more sample.
    float pendingDelayed = 0.0f;
    float pendingHalfway = 0.0f;
};
