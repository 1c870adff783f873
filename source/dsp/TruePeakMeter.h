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
    blocks, eight input samples per vector: a block of the input is staged
    in a straight line behind the newest taps - 1 samples, the first stage
    computes eight consecutive half-way points at a time, and the second
    stage and the detector work on sixteen consecutive values of each
    phase. A block and the same samples fed one by one give the same values
    bit for bit.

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

    /** Feeds count samples; returns the largest estimate among them (linear,
        0 or more; 0 when count is 0). */
    float process (const float* samples, int count) noexcept { return kernel (*this, samples, count, nullptr); }

    /** The same, and raises peaks[i] to the estimate for samples[i] where
        that is larger: two channels metered into one array give the
        per-sample maximum of the pair. */
    float process (const float* samples, int count, double* peaks) noexcept { return kernel (*this, samples, count, peaks); }

    /** Feeds one sample; returns the largest absolute value among the
        oversampled values emitted for it (linear, 0 or more). It costs about
        as much as a block of eight: audio code feeds blocks. */
    double process (double sample) noexcept
    {
        const float value = static_cast<float> (sample);
        return kernel (*this, &value, 1, nullptr);
    }

    bool upsamplesTwice() const noexcept { return upsampleTwice; }
    int phaseCount() const noexcept { return phases; }
    int tapCount() const noexcept { return taps; }

private:
    // Input samples staged per pass, and the lines that hold them.
    static constexpr int kVector = 8;
    static constexpr int kStaged = 512;
    static constexpr int kLineLength = kMaxTaps + kStaged + kVector;
    // The second stage's values: the newest 16 of earlier passes, then two
    // per staged sample (one above 100 kHz), padded to whole vectors.
    static constexpr int kValueHistory = kStageTwoTaps;
    static constexpr int kValueLength = kValueHistory + 2 * kStaged + 2 * kVector;

    // The code for the rate and the processor, chosen by prepare: each
    // feeds a block and returns its largest estimate.
    using Kernel = float (*) (TruePeakMeter&, const float*, int, double*) noexcept;
    static float portableEightTimes256 (TruePeakMeter&, const float*, int, double*) noexcept;
    static float portableEightTimes64 (TruePeakMeter&, const float*, int, double*) noexcept;
    static float portableTwice (TruePeakMeter&, const float*, int, double*) noexcept;
    static float sseEightTimes256 (TruePeakMeter&, const float*, int, double*) noexcept;
    static float sseEightTimes64 (TruePeakMeter&, const float*, int, double*) noexcept;
    static float sseTwice (TruePeakMeter&, const float*, int, double*) noexcept;
    static float avxEightTimes256 (TruePeakMeter&, const float*, int, double*) noexcept;
    static float avxEightTimes64 (TruePeakMeter&, const float*, int, double*) noexcept;
    static float avxTwice (TruePeakMeter&, const float*, int, double*) noexcept;
    // The AVX2/FMA kernel for the settings, or null where it was not built.
    static Kernel avxKernel (bool upsampleTwice, int taps) noexcept;

    template <typename Ops, int Taps>
    float processEightTimes (const float* samples, int count, double* peaks) noexcept;
    template <typename Ops>
    float processTwice (const float* samples, int count, double* peaks) noexcept;
    template <typename Ops>
    int stage (const float* samples, int count) noexcept;

    bool upsampleTwice = true;
    int phases = 4;
    int taps = 256;
    Kernel kernel = &TruePeakMeter::portableEightTimes256;

    // The first stage is symmetric: foldedCoefficients[k] weighs the sample
    // k places back together with the one taps - 1 - k places back.
    alignas (64) float foldedCoefficients[kMaxTaps / 2] {};
    // phaseWeights[p - 1][i] weighs the i-th of the 16 newest second-stage
    // values (oldest first) for phase p; phase 0 is the value 8 places back.
    alignas (64) float phaseWeights[kMaxPhases - 1][kStageTwoTaps] {};

    // Input samples in time order; the kMaxTaps before lineEnd are the newest.
    alignas (64) float line[kLineLength] {};
    int lineEnd = kMaxTaps;
    // Second-stage values in time order; the first kValueHistory are the
    // newest of the passes before.
    alignas (64) float values[kValueLength] {};

    // The two most recent values seen by the peak detector: beforeLast, last.
    float recent[2] {};
};
