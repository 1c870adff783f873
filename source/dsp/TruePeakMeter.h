#pragma once

namespace ov
{
/** Inter-sample peak estimate of one channel.

    Oversamples by 8 in two stages, the same filters (in fractions of the
    rate) at every rate, and refines local maxima of the oversampled signal
    with a parabola:
    - by 2: a Hann-windowed sinc half-sample interpolator of 256 taps;
    - by 4: three 16-tap fractional-delay sets (Hann-windowed sincs) on the
      values of the first stage.
    Each input sample yields the largest magnitude among the oversampled
    values emitted for it; the owner keeps the running maximum. Those values
    lag the input by the filters' delay (128 input samples and 8 values of
    the second stage), which does not matter for a maximum.

    Why these filters, measured in double precision against the exact peak
    of the band-limited signal (the trigonometric interpolation of a
    periodic signal, found by FFT upsampling and refined on the exact sum):
    - Steady sines of any phase read within -0.01 / +0.02 dB up to 20 kHz at
      44.1 and 48 kHz and up to 0.45 x rate at 88.2 to 192 kHz; noise,
      clipped and limited programme band-limited as a converter leaves it
      (to 20 kHz at 44.1 and 48 kHz, 0.45 x rate above) within 0.01 dB.
    - 8x at every rate, because the parabola's own error on exact values of
      a sine at 0.45 x rate is -0.72 dB at 2x, -0.05 dB at 4x and -0.003 dB
      at 8x; the second stage's half-way phase alone (2x) under-reads such
      sines by up to 2.4 dB.
    - A long first stage, because its narrow transition band (about +-0.008
      x rate around half the rate at 256 taps) keeps what lies close to
      half the rate, which hard-clipped and limited masters carry. A single
      4x stage of 32 to 48 taps per phase, designed for a transition band
      from 0.4535 to 0.5465 x rate, costs less and reads sines within
      +-0.07 dB, but under-reads hard-clipped noise-like programme by 0.8
      to 0.9 dB where this design under-reads by 0.18 dB and a near-ideal
      interpolator (16x, 512 taps per phase) by 0.14 dB. Content in the last
      hundredth below half the rate is ambiguous to any filter of practical
      length: full-band white noise reads within +-0.15 dB here, within
      +-0.13 dB with that near-ideal interpolator.
    - The same 256 taps at every rate, so that any material reads the same
      at every rate: a 64-tap first stage (transition band from about 0.47
      x rate) keeps sines to 0.45 x rate within -0.03 dB but under-reads
      clipped noise-like programme by 0.4 dB and clipped music-like tones by
      0.14 dB at 88.2 and 96 kHz, where 256 taps under-read them by 0.11
      and 0.06 dB. The meter thus costs per sample at 192 kHz what it costs
      at 48 kHz.
    - A sine switched on from silence overshoots at its onset: the exact
      band-limited reconstruction of its samples peaks above the sine's
      amplitude (by 0.69 dB at 20 kHz and 44.1 kHz), and the meter reads that
      overshoot, since it is in the signal.

    Samples and coefficients are single precision. The work runs over
    blocks, eight input samples per vector (sixteen with AVX-512): a block
    of the input is staged in a straight line behind the newest
    kMaxTaps - 1 samples, the first stage computes a vector of consecutive
    half-way points at a time, several side by side so that each coefficient
    is loaded once for all, and the second stage and the detector work on two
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

    /** Designs the coefficients, then resets. The filters are defined in
        fractions of the rate, so they are the same at every rate. A kernel
        the processor lacks is replaced by the baseline. */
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

    /** The stages, the same at every rate: the first (2x) stage of kMaxTaps
        taps, the second of kMaxPhases phases. */
    bool upsamplesTwice() const noexcept { return true; }
    int phaseCount() const noexcept { return kMaxPhases; }
    int tapCount() const noexcept { return kMaxTaps; }

private:
    // Input samples staged per pass, and the lines that hold them (padded
    // by the widest vector).
    static constexpr int kVector = kWidestLanes;
    static constexpr int kStaged = 512;
    static constexpr int kLineLength = kMaxTaps + kStaged + kVector;
    // The second stage's values: the newest 16 of earlier passes, then two
    // per staged sample, padded to whole vectors.
    static constexpr int kValueHistory = kStageTwoTaps;
    static constexpr int kValueLength = kValueHistory + 2 * kStaged + 2 * kVector;

    // The code for the processor, chosen by prepare: each feeds a block and
    // returns its largest estimate.
    using Kernel = float (*) (TruePeakMeter&, const float*, int, float*) noexcept;
    static float portableBlocks (TruePeakMeter&, const float*, int, float*) noexcept;
    static float sseBlocks (TruePeakMeter&, const float*, int, float*) noexcept;
    static float avxBlocks (TruePeakMeter&, const float*, int, float*) noexcept;
    static float avx512Blocks (TruePeakMeter&, const float*, int, float*) noexcept;
    // The AVX2/FMA and AVX-512 kernels, or null where they were not built.
    static Kernel avxKernel() noexcept;
    static Kernel avx512Kernel() noexcept;

    template <typename Ops>
    float processEightTimes (const float* samples, int count, float* peaks) noexcept;
    template <typename Ops>
    int stage (const float* samples, int count) noexcept;

    Kernel kernel = &TruePeakMeter::portableBlocks;
    Implementation chosen = Implementation::portable;

    // The first stage: coefficients[i] weighs the i-th of the newest
    // kMaxTaps samples, oldest first. It is symmetric: foldedCoefficients[k]
    // weighs the sample k places back together with the one kMaxTaps - 1 - k
    // places back.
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
} // namespace ov
