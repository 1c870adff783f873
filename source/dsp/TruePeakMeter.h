#pragma once

/** Inter-sample peak estimate of one channel.

    Oversamples by 2 (windowed-sinc half-sample interpolator of 256 taps up
    to 50 kHz, 64 above) and then by 4 (three 16-tap fractional-delay sets),
    8x in all up to 100 kHz; above 100 kHz only the second stage runs, by 2.
    Local maxima of the oversampled signal are refined with a parabola.
    Each input sample yields the largest magnitude among the oversampled
    values emitted for it; the owner keeps the running maximum. Those values
    lag the input by the filters' delay (at 8x, taps / 2 input samples and 8
    values of the second stage), which does not matter for a maximum.

    Samples and coefficients are single precision. The work runs over
    blocks, eight input samples per vector (sixteen with AVX-512): a block
    of the input is staged in a straight line behind the newest taps - 1
    samples, the first stage computes a vector of consecutive half-way
    points at a time, several side by side so that each coefficient is
    loaded once for all, and the second stage and the detector work on two
    vectors of consecutive values. Every estimate comes from the same
    arithmetic wherever it falls in a block, so a block and the same samples
    fed one by one give the same values bit for bit.

    Audio thread: process and reset. prepare runs while audio is stopped.
    No heap memory. */
class TruePeakMeter
{
public:
    static constexpr int kMaxTaps = 256;
    static constexpr int kStageTwoTaps = 16;
    static constexpr int kMaxPhases = 4;
    /** Floats in the widest kernel's vectors. */
    static constexpr int kWidestLanes = 16;

    /** Which code computes the estimates: the fastest the processor offers,
        or one kernel by name (AVX-512, AVX2/FMA, the SSE2 baseline, plain
        loops). All give the same values within single-precision rounding;
        the kernels without a fused multiply-add (SSE2, plain) give the same
        values bit for bit. */
    enum class Implementation { fastest, avx512, avx2, baseline, portable };

    /** Whether this build and this processor can run the kernel. */
    static bool isAvailable (Implementation implementation) noexcept;

    /** Chooses the stages for the rate, designs their coefficients, then
        resets. A kernel the processor lacks is replaced by the baseline. */
    void prepare (double sampleRate, Implementation implementation = Implementation::fastest) noexcept;

    /** Clears both delay lines and the peak detector; coefficients stay. */
    void reset() noexcept;

    /** Feeds count samples; returns the largest estimate among them (linear,
        0 or more; 0 when count is 0). */
    float process (const float* samples, int count) noexcept { return kernel (*this, samples, count, nullptr); }

    /** The same, and raises peaks[i] to the estimate for samples[i] where
        that is larger: two channels metered into one array give the
        per-sample maximum of the pair. */
    float process (const float* samples, int count, float* peaks) noexcept { return kernel (*this, samples, count, peaks); }

    /** Feeds one sample; returns the largest absolute value among the
        oversampled values emitted for it (linear, 0 or more). It costs about
        as much as a block of eight: audio code feeds blocks. */
    double process (double sample) noexcept
    {
        const float value = static_cast<float> (sample);
        return kernel (*this, &value, 1, nullptr);
    }

    /** The kernel prepare chose (never fastest). */
    Implementation implementation() const noexcept { return chosen; }

    bool upsamplesTwice() const noexcept { return upsampleTwice; }
    int phaseCount() const noexcept { return phases; }
    int tapCount() const noexcept { return taps; }

private:
    // Input samples staged per pass, and the lines that hold them (padded
    // by the widest vector).
    static constexpr int kVector = kWidestLanes;
    static constexpr int kStaged = 512;
    static constexpr int kLineLength = kMaxTaps + kStaged + kVector;
    // The second stage's values: the newest 16 of earlier passes, then two
    // per staged sample (one above 100 kHz), padded to whole vectors.
    static constexpr int kValueHistory = kStageTwoTaps;
    static constexpr int kValueLength = kValueHistory + 2 * kStaged + 2 * kVector;

    // The code for the rate and the processor, chosen by prepare: each
    // feeds a block and returns its largest estimate.
    using Kernel = float (*) (TruePeakMeter&, const float*, int, float*) noexcept;
    static float portableEightTimes256 (TruePeakMeter&, const float*, int, float*) noexcept;
    static float portableEightTimes64 (TruePeakMeter&, const float*, int, float*) noexcept;
    static float portableTwice (TruePeakMeter&, const float*, int, float*) noexcept;
    static float sseEightTimes256 (TruePeakMeter&, const float*, int, float*) noexcept;
    static float sseEightTimes64 (TruePeakMeter&, const float*, int, float*) noexcept;
    static float sseTwice (TruePeakMeter&, const float*, int, float*) noexcept;
    static float avxEightTimes256 (TruePeakMeter&, const float*, int, float*) noexcept;
    static float avxEightTimes64 (TruePeakMeter&, const float*, int, float*) noexcept;
    static float avxTwice (TruePeakMeter&, const float*, int, float*) noexcept;
    static float avx512EightTimes256 (TruePeakMeter&, const float*, int, float*) noexcept;
    static float avx512EightTimes64 (TruePeakMeter&, const float*, int, float*) noexcept;
    static float avx512Twice (TruePeakMeter&, const float*, int, float*) noexcept;
    // The AVX2/FMA and AVX-512 kernels for the settings, or null where they
    // were not built.
    static Kernel avxKernel (bool upsampleTwice, int taps) noexcept;
    static Kernel avx512Kernel (bool upsampleTwice, int taps) noexcept;

    template <typename Ops, int Taps>
    float processEightTimes (const float* samples, int count, float* peaks) noexcept;
    template <typename Ops>
    float processTwice (const float* samples, int count, float* peaks) noexcept;
    template <typename Ops>
    int stage (const float* samples, int count) noexcept;

    bool upsampleTwice = true;
    int phases = 4;
    int taps = 256;
    Kernel kernel = &TruePeakMeter::portableEightTimes256;
    Implementation chosen = Implementation::portable;

    // The first stage: coefficients[i] weighs the i-th of the newest taps
    // samples, oldest first. It is symmetric: foldedCoefficients[k] weighs
    // the sample k places back together with the one taps - 1 - k places back.
    alignas (64) float coefficients[kMaxTaps] {};
    alignas (64) float foldedCoefficients[kMaxTaps / 2] {};
    // spreadWeights[h][p - 1][i] weighs the i-th of the 16 newest
    // second-stage values (oldest first) for phase p; phase 0 is the value 8
    // places back. Each weight fills a whole vector of the widest kernel, so
    // that a multiply-add reads it straight from memory; the kernels compute
    // two vectors of values at a time, and each reads its own copy h, which
    // keeps a compiler from holding all 48 weights in registers for both.
    alignas (64) float spreadWeights[2][kMaxPhases - 1][kStageTwoTaps][kWidestLanes] {};

    // Input samples in time order; the kMaxTaps before lineEnd are the newest.
    alignas (64) float line[kLineLength] {};
    int lineEnd = kMaxTaps;
    // Second-stage values in time order; the first kValueHistory are the
    // newest of the passes before.
    alignas (64) float values[kValueLength] {};

    // The two most recent values seen by the peak detector: beforeLast, last.
    float recent[2] {};
};
