#pragma once

#include "dsp/Fft.h"

#include <complex>
#include <vector>

namespace ov
{
/** Circular cross-correlation of two real signals of N points (a power of
    two, at least 4): r(τ) = Σ_t b[t]·a[(t + τ) mod N].

    Both signals go through one complex N-point transform (b as the real
    part, a as the imaginary part) and, since r is real, its even and odd
    samples come back together from one N/2-point inverse. The spectra stay
    in bit-reversed order throughout, so nothing is ever reordered.

    [threads] prepare while no correlation runs; signals, compute and at from
    one thread at a time.
*/
class FftCorrelation
{
public:
    /** Sizes everything for N = `size` points; the only place that allocates. */
    void prepare (int size);

    int getSize() const noexcept { return size; }

    /** The N points to fill before compute: b[t] + i·a[t]. */
    std::complex<double>* signals() noexcept { return data.data(); }

    /** Replaces the signals by their correlation. Allocates nothing. */
    void compute() noexcept;

    /** r(τ) for −N < τ < N, after compute. */
    double at (int lag) const noexcept
    {
        const int t = lag < 0 ? lag + size : lag;
        const auto& pair = data[(size_t) (t / 2)];
        return (t & 1) != 0 ? pair.imag() : pair.real();
    }

private:
    int size = 0;
    Fft full, half;
    std::vector<std::complex<double>> data;
    // e^(+2πik/N) for the k that compute meets, in the order it meets them.
    std::vector<std::complex<double>> oddTwiddles;
};
} // namespace ov
