#include "dsp/Fft.h"
#include "dsp/FftKernels.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
    #define OLVO_FFT_SSE 1
#else
    #define OLVO_FFT_SSE 0
#endif

// The AVX2/FMA butterflies live in their own file, built for those
// instructions; this one stays at the SSE2 baseline and picks them at run
// time where the processor has them.
#if OLVO_FFT_SSE && (defined(__GNUC__) || defined(__clang__))
    #define OLVO_FFT_AVX_DISPATCH 1
#else
    #define OLVO_FFT_AVX_DISPATCH 0
#endif

namespace ov
{
namespace
{
    using PortableRadix4 = Radix4<PortableOps, PortableOps>;
#if OLVO_FFT_SSE
    using Sse2Radix4 = Radix4<Sse2Ops, Sse2Ops>;
#endif

    // Index bits at each end moved as a whole: a tile of 2^kTileBits rows of
    // 2^kTileBits points, one cache line per row.
    constexpr int kTileBits = 2;

    int reverseBits (int value, int bits) noexcept
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b, value >>= 1)
            reversed = (reversed << 1) | (value & 1);
        return reversed;
    }
} // namespace

void Fft::prepare (int newSize, Implementation implementation)
{
    assert (isPowerOfTwo (newSize));
    if (! isPowerOfTwo (newSize))
        newSize = 1;

    plan = {};
    plan.size = newSize;
    while ((1 << plan.log2Size) < newSize)
        ++plan.log2Size;

    size_t total = 0;
    for (int s = newSize; s >= 8; s /= 4)
        total += (size_t) (6 * (s / 4));
    twiddles.assign (total, 0.0);

    // Each entry is computed from its angle directly, not by recurrence, so
    // the table is exact to rounding whatever N; (q·j) mod s keeps the angle
    // below 2π.
    double* table = twiddles.data();
    for (int s = newSize, log2s = plan.log2Size; s >= 8; s /= 4, log2s -= 2)
    {
        plan.twiddles[log2s] = table;
        for (int j = 0; j < s / 4; ++j)
            for (int q = 1; q <= 3; ++q)
            {
                const double angle = -2.0 * std::numbers::pi * (double) ((q * (long long) j) % s) / (double) s;
                double* const w = table + 12 * (j / 2) + 4 * (q - 1) + 2 * (j % 2);
                w[0] = std::cos (angle);
                w[1] = std::sin (angle);
            }
        table += 6 * (s / 4);
    }

    const int middleBits = std::max (plan.log2Size - 2 * kTileBits, 0);
    middleReversal.assign ((size_t) 1 << middleBits, 0);
    for (int b = 0; b < (int) middleReversal.size(); ++b)
        middleReversal[(size_t) b] = reverseBits (b, middleBits);

    kernels = Kernels::portable;
#if OLVO_FFT_SSE
    if (implementation != Implementation::portable)
        kernels = Kernels::sse2;
#endif
#if OLVO_FFT_AVX_DISPATCH
    __builtin_cpu_init();
    if (implementation == Implementation::fastest && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        kernels = Kernels::avx;
#endif
}

int Fft::bitReverse (int index) const noexcept
{
    return reverseBits (index, plan.log2Size);
}

void Fft::forwardToBitReversed (std::complex<double>* data) const noexcept
{
    auto* const x = reinterpret_cast<double*> (data);
    switch (kernels)
    {
#if OLVO_FFT_AVX_DISPATCH
        case Kernels::avx: return fftdetail::forwardAvx (x, plan);
#endif
#if OLVO_FFT_SSE
        case Kernels::sse2: return Sse2Radix4::forward (x, plan.size, plan.log2Size, plan);
#endif
        default: return PortableRadix4::forward (x, plan.size, plan.log2Size, plan);
    }
}

void Fft::inverseFromBitReversed (std::complex<double>* data) const noexcept
{
    auto* const x = reinterpret_cast<double*> (data);
    switch (kernels)
    {
#if OLVO_FFT_AVX_DISPATCH
        case Kernels::avx: return fftdetail::inverseAvx (x, plan);
#endif
#if OLVO_FFT_SSE
        case Kernels::sse2: return Sse2Radix4::inverse (x, plan.size, plan.log2Size, plan);
#endif
        default: return PortableRadix4::inverse (x, plan.size, plan.log2Size, plan);
    }
}

void Fft::forward (std::complex<double>* data) const noexcept
{
    forwardToBitReversed (data);
    bitReversePermute (data);
}

void Fft::inverse (std::complex<double>* data) const noexcept
{
    bitReversePermute (data);
    inverseFromBitReversed (data);
}

void Fft::bitReversePermute (std::complex<double>* data) const noexcept
{
    const int bits = plan.log2Size;
    if (bits < 2 * kTileBits)
    {
        for (int i = 0; i < plan.size; ++i)
            if (const int j = bitReverse (i); i < j)
                std::swap (data[i], data[j]);
        return;
    }

    // Index = high | middle | low bits, kTileBits at each end. For a middle
    // value b and its reversal b', the points with any high and low bits
    // form two tiles, each the other's transpose with rows and columns
    // reversed; swapping tile by tile uses every cache line loaded whole,
    // where point by point each line would be fetched again for every point.
    constexpr int t = 1 << kTileBits;
    const int highShift = bits - kTileBits;
    int tileReversal[t];
    for (int i = 0; i < t; ++i)
        tileReversal[i] = reverseBits (i, kTileBits);

    for (int b = 0; b < (int) middleReversal.size(); ++b)
    {
        const int rb = middleReversal[(size_t) b];
        if (rb < b)
            continue;
        auto* const tile = data + (b << kTileBits);
        auto* const mirror = data + (rb << kTileBits);
        for (int high = 0; high < t; ++high)
            for (int low = 0; low < t; ++low)
            {
                const int i = (high << highShift) + low;
                const int j = (tileReversal[low] << highShift) + tileReversal[high];
                if (rb != b || i < j)
                    std::swap (tile[i], mirror[j]);
            }
    }
}
} // namespace ov
