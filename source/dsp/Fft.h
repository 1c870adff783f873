#pragma once

#include <complex>
#include <vector>

namespace ov
{
namespace fftdetail
{
    /** What the butterflies read from the prepared tables; plain data shared
        by every instruction-set variant. */
    struct Plan
    {
        int size = 0;
        int log2Size = 0;
        // Radix-4 stage of s points (s ≥ 8): twiddles[log2 s] holds, for each
        // pair of indices j, j + 1 < s/4, the pairs w^j, w^2j, w^3j with
        // w = e^(−2πi/s), as 12 doubles.
        const double* twiddles[32] {};
    };
} // namespace fftdetail

/** In-place complex-double FFT of a power-of-two size: radix-4 decimation in
    frequency forward, decimation in time inverse, each recursing until a
    block fits the level-1 cache; AVX2 with FMA where the processor has them,
    else SSE2.

    The size is fixed by `prepare`; the transforms allocate nothing. Neither
    direction scales: inverse (forward (x)) is N · x.

    The transforms work in bit-reversed order at the spectrum end. A
    convolution or correlation uses forwardToBitReversed, a pointwise product
    and inverseFromBitReversed, and never pays for the reordering that
    forward and inverse add.

    [threads] prepare while no transform runs; transforms from one thread at a time.
*/
class Fft
{
public:
    /** The widest vectors the processor offers, SSE2 alone, or plain
        doubles; the last two test and measure those paths on any machine. */
    enum class Implementation
    {
        fastest,
        baseline,
        portable
    };

    Fft() = default;
    explicit Fft (int size, Implementation implementation = Implementation::fastest) { prepare (size, implementation); }

    /** Builds the tables for `size` points, a power of two (at least 1). */
    void prepare (int size, Implementation implementation = Implementation::fastest);

    int getSize() const noexcept { return plan.size; }

    /** Whether the transforms run the AVX2 + FMA variant. */
    bool usesAvx() const noexcept { return kernels == Kernels::avx; }

    /** X[k] = Σ x[t]·e^(−2πikt/N). `data` holds getSize() points. */
    void forward (std::complex<double>* data) const noexcept;

    /** x[t] = Σ X[k]·e^(+2πikt/N), without the 1/N. */
    void inverse (std::complex<double>* data) const noexcept;

    /** As forward, leaving X[k] at index bitReverse (k). */
    void forwardToBitReversed (std::complex<double>* data) const noexcept;

    /** As inverse, reading X[k] from index bitReverse (k). */
    void inverseFromBitReversed (std::complex<double>* data) const noexcept;

    /** Moves the point at every index i to index bitReverse (i). */
    void bitReversePermute (std::complex<double>* data) const noexcept;

    /** `index` with its log2 (getSize()) bits in reverse order. */
    int bitReverse (int index) const noexcept;

    static constexpr bool isPowerOfTwo (int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }

private:
    enum class Kernels
    {
        portable,
        sse2,
        avx
    };

    fftdetail::Plan plan;
    Kernels kernels = Kernels::portable;
    // Every radix-4 stage's twiddles, as fftdetail::Plan describes.
    std::vector<double> twiddles;
    // Reversals of the index bits between the tile bits (see bitReversePermute).
    std::vector<int> middleReversal;
};
} // namespace ov
