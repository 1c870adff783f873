#pragma once

#include <bit>
#include <cstdint>

namespace ov
{
/** One second-order section, normalised so that a0 = 1. */
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/** BS.1770 K-weighting of a stereo pair: a high shelf followed by a high-pass,
    both designed for the sample rate from the analogue prototype, each as a
    transposed direct form II biquad in double precision.

    The high-pass numerator is fixed at 1, -2, 1 (no gain normalisation). */
class KWeighting
{
public:
    /** Which code filters blocks: the fastest the processor offers (AVX, and
        four channels in one vector for two filters side by side), the SSE2
        baseline, or plain per-sample code. All give the same values bit
        for bit. */
    enum class Implementation { fastest, baseline, portable };

    /** Designed for 48 kHz until prepared for another rate. */
    KWeighting() noexcept { prepare (48000.0); }

    /** Designs both stages for the rate, chooses the block code and clears the state. */
    void prepare (double sampleRate, Implementation implementation = Implementation::fastest) noexcept;

    /** Clears the filter state; coefficients stay. */
    void reset() noexcept;

    /** Filters one sample of each channel and returns the sum of the squared outputs. */
    double processPair (double left, double right) noexcept
    {
        const double in[2] = { sanitise (left) + kAntiDenormal, sanitise (right) + kAntiDenormal };
        double out[2];

        // The terms that do not depend on this sample's output are added
        // first, so each recursion waits for one multiply and one subtract.
        for (int c = 0; c < 2; ++c)
        {
            const double x = in[c];
            const double t = shelf.b0 * x + shelfState1[c];
            shelfState1[c] = (shelf.b1 * x + shelfState2[c]) - shelf.a1 * t;
            shelfState2[c] = shelf.b2 * x - shelf.a2 * t;

            const double y = t + highPassState1[c];
            highPassState1[c] = (highPassState2[c] - 2.0 * t) - highPass.a1 * y;
            highPassState2[c] = t - highPass.a2 * y;
            out[c] = y;
        }

        return out[0] * out[0] + out[1] * out[1];
    }

    /** The same as count calls of processPair, each adding its sum of squares
        to sum in turn; returns the sum. */
    double processBlock (const float* left, const float* right, int count, double sum) noexcept;

    /** Two filters, each over its own pair of channels, side by side: the
        same values as processBlock on each (four channels in one vector
        when both were prepared for the fastest code and the processor has AVX). */
    static void processTwoBlocks (KWeighting& a, const float* aLeft, const float* aRight, double& aSum,
                                  KWeighting& b, const float* bLeft, const float* bRight, double& bSum, int count) noexcept;

    /** Whether this processor runs the AVX kernels (the fastest code uses them). */
    static bool hasAvxKernels() noexcept;

    /** Once per block: an overflowed (non-finite) state would stick for the
        rest of the session, so it is cleared. Returns true when it had to. */
    bool repairState() noexcept;

    const BiquadCoefficients& shelfCoefficients() const noexcept { return shelf; }
    const BiquadCoefficients& highPassCoefficients() const noexcept { return highPass; }

private:
    using TwoBlocksKernel = void (*) (KWeighting&, const float*, const float*, double&,
                                      KWeighting&, const float*, const float*, double&, int) noexcept;
    // The stereo block kernel for SSE2 and, built in a file of its own, for
    // AVX; the AVX kernels are null where they were not built.
    template <typename Isa>
    double stereoBlock (const float* left, const float* right, int count, double sum) noexcept;
    using BlockKernel = double (*) (KWeighting&, const float*, const float*, int, double) noexcept;
    static double portableBlock (KWeighting&, const float*, const float*, int, double) noexcept;
    static double sseBlock (KWeighting&, const float*, const float*, int, double) noexcept;
    static double avxBlock (KWeighting&, const float*, const float*, int, double) noexcept;
    static BlockKernel avxBlockKernel() noexcept;

    static void avxTwoBlocks (KWeighting&, const float*, const float*, double&,
                              KWeighting&, const float*, const float*, double&, int) noexcept;
    static TwoBlocksKernel avxTwoBlocksKernel() noexcept;

    BlockKernel blockKernel = &KWeighting::portableBlock;
    bool fourChannels = false; // processTwoBlocks may take the AVX four-channel kernel

    // A NaN or infinite sample is metered as silence: the recursive state
    // would otherwise hold it forever. Samples below 2^-100 (about
    // -600 dBFS, subnormals included) are flushed too, so no arithmetic
    // below sees a denormal operand. Decided on the exponent bits, so the
    // per-sample path has no branch.
    static double sanitise (double x) noexcept
    {
        constexpr std::uint64_t kLowestExponent = 1023 - 100;
        constexpr std::uint64_t kInfiniteExponent = 0x7ff;
        const auto bits = std::bit_cast<std::uint64_t> (x);
        const std::uint64_t exponent = (bits >> 52) & 0x7ff;
        const std::uint64_t keep = 0 - (std::uint64_t) (exponent - kLowestExponent < kInfiniteExponent - kLowestExponent);
        return std::bit_cast<double> (bits & keep);
    }

    // A constant far below any reading (power 1e-40 against the 1e-12 floor)
    // keeps both stages' state away from the subnormal range when the input
    // falls silent; the high-pass removes it from the output.
    static constexpr double kAntiDenormal = 1.0e-20;

    BiquadCoefficients shelf;
    BiquadCoefficients highPass { 1.0, -2.0, 1.0, 0.0, 0.0 };

    double shelfState1[2] {}, shelfState2[2] {};
    double highPassState1[2] {}, highPassState2[2] {};
};
} // namespace ov
