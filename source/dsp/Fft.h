#pragma once

#include <complex>
#include <vector>

namespace ov
{
/** In-place iterative radix-2 Cooley–Tukey transform of complex doubles.

    The size is a power of two fixed by `prepare`; the transforms allocate
    nothing. Neither direction scales: inverse (forward (x)) is N · x.

    [threads] prepare while no transform runs; transforms from one thread at a time.
*/
class Fft
{
public:
    Fft() = default;
    explicit Fft (int size) { prepare (size); }

    /** Builds the tables for `size` points, a power of two (at least 1). */
    void prepare (int size);

    int getSize() const noexcept { return size; }

    /** X[k] = Σ x[t]·e^(−2πikt/N). `data` holds getSize() points. */
    void forward (std::complex<double>* data) const noexcept;

    /** x[t] = Σ X[k]·e^(+2πikt/N), without the 1/N. */
    void inverse (std::complex<double>* data) const noexcept;

    static constexpr bool isPowerOfTwo (int n) noexcept { return n > 0 && (n & (n - 1)) == 0; }

private:
    template <bool Inverse>
    void transform (std::complex<double>* data) const noexcept;

    int size = 0;
    std::vector<int> bitReversal;
    // e^(−2πik/N) for k < N/2, laid out per stage so every butterfly stage
    // reads its twiddles contiguously: stage of half-length h starts at h − 1
    // and holds e^(−2πij/2h) for j < h (= twiddle k = j·N/2h). N − 1 entries.
    std::vector<std::complex<double>> stageTwiddles;
};
} // namespace ov
