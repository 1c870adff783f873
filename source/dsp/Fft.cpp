#include "dsp/Fft.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

namespace ov
{
void Fft::prepare (int newSize)
{
    assert (isPowerOfTwo (newSize));
    if (! isPowerOfTwo (newSize))
        newSize = 1;

    size = newSize;

    int bits = 0;
    while ((1 << bits) < size)
        ++bits;

    bitReversal.assign ((size_t) size, 0);
    for (int i = 0; i < size; ++i)
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            if ((i >> b) & 1)
                reversed |= 1 << (bits - 1 - b);
        bitReversal[(size_t) i] = reversed;
    }

    // Each entry is computed from its angle directly, not by recurrence, so
    // the table is exact to rounding whatever N.
    stageTwiddles.assign ((size_t) std::max (size - 1, 0), {});
    for (int half = 1; half < size; half *= 2)
        for (int j = 0; j < half; ++j)
        {
            const double angle = -std::numbers::pi * (double) j / (double) half;
            stageTwiddles[(size_t) (half - 1 + j)] = { std::cos (angle), std::sin (angle) };
        }
}

void Fft::forward (std::complex<double>* data) const noexcept { transform<false> (data); }
void Fft::inverse (std::complex<double>* data) const noexcept { transform<true> (data); }

template <bool Inverse>
void Fft::transform (std::complex<double>* data) const noexcept
{
    // std::complex multiplication goes through the Annex G NaN-recovery path
    // unless fast-math is on (which the product never uses), so the
    // butterflies spell the arithmetic out on the real and imaginary parts.
    auto* const x = reinterpret_cast<double*> (data);

    for (int i = 0; i < size; ++i)
    {
        const int j = bitReversal[(size_t) i];
        if (i < j)
            std::swap (data[i], data[j]);
    }

    // Half-length 1: the twiddle is 1.
    for (int i = 0; i + 1 < size; i += 2)
    {
        const double ar = x[2 * i], ai = x[2 * i + 1];
        const double br = x[2 * i + 2], bi = x[2 * i + 3];
        x[2 * i] = ar + br;
        x[2 * i + 1] = ai + bi;
        x[2 * i + 2] = ar - br;
        x[2 * i + 3] = ai - bi;
    }

    for (int half = 2; half < size; half *= 2)
    {
        const auto* const w = reinterpret_cast<const double*> (stageTwiddles.data() + (half - 1));

        for (int start = 0; start < size; start += 2 * half)
        {
            double* const top = x + 2 * start;
            double* const bottom = top + 2 * half;

            for (int j = 0; j < half; ++j)
            {
                const double wr = w[2 * j];
                const double wi = Inverse ? -w[2 * j + 1] : w[2 * j + 1];
                const double br = bottom[2 * j], bi = bottom[2 * j + 1];
                const double tr = br * wr - bi * wi;
                const double ti = br * wi + bi * wr;
                const double ar = top[2 * j], ai = top[2 * j + 1];
                top[2 * j] = ar + tr;
                top[2 * j + 1] = ai + ti;
                bottom[2 * j] = ar - tr;
                bottom[2 * j + 1] = ai - ti;
            }
        }
    }
}
} // namespace ov
