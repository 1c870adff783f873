#include "dsp/FftCorrelation.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace ov
{
namespace
{
    using Complex = std::complex<double>;

    // Complex arithmetic spelled out: std::complex products take the Annex G
    // NaN-recovery path unless fast-math is on, which the product never uses.
    struct Value
    {
        double re, im;
    };

    Value operator+ (Value a, Value b) noexcept { return { a.re + b.re, a.im + b.im }; }
    Value operator- (Value a, Value b) noexcept { return { a.re - b.re, a.im - b.im }; }
    Value operator* (Value a, Value b) noexcept { return { a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re }; }
    Value conj (Value a) noexcept { return { a.re, -a.im }; }
    Value timesI (Value a) noexcept { return { -a.im, a.re }; }

    Value load (const Complex& c) noexcept { return { c.real(), c.imag() }; }
    void store (Complex& c, Value v) noexcept { c = { v.re, v.im }; }

    /** conj (B[k])·A[k]·scale from Z[k] and Z[N − k], the transform of b + i·a:
        B[k] = (Z[k] + conj Z[N − k]) / 2, A[k] = (Z[k] − conj Z[N − k]) / 2i;
        the halves are in the scale. */
    Value crossSpectrum (Value zk, Value zMinusK, double scale) noexcept
    {
        const Value b { zk.re + zMinusK.re, zk.im - zMinusK.im };
        const Value a { zk.im + zMinusK.im, zMinusK.re - zk.re };
        return { (b.re * a.re + b.im * a.im) * scale, (b.re * a.im - b.im * a.re) * scale };
    }
} // namespace

void FftCorrelation::prepare (int newSize)
{
    assert (Fft::isPowerOfTwo (newSize) && newSize >= 4);
    if (! Fft::isPowerOfTwo (newSize) || newSize < 4)
        newSize = 4;

    size = newSize;
    full.prepare (size);
    half.prepare (size / 2);
    data.assign ((size_t) size, {});

    // compute visits the half-size indices h in the first half of each
    // range [2^j, 2^(j+1)), j ≥ 1, in increasing order; the frequency there
    // is the bit reversal of h over log2 (N/2) bits.
    oddTwiddles.clear();
    oddTwiddles.reserve ((size_t) size / 4);
    for (int first = 2; first < size / 2; first *= 2)
        for (int h = first; h < first + first / 2; ++h)
        {
            const int k = half.bitReverse (h);
            const double angle = 2.0 * std::numbers::pi * (double) k / (double) size;
            oddTwiddles.emplace_back (std::cos (angle), std::sin (angle));
        }
}

void FftCorrelation::compute() noexcept
{
    if (size == 0)
        return; // not prepared: nothing to correlate

    Complex* const z = data.data();
    full.forwardToBitReversed (z);

    // In bit-reversed order, index P ↔ frequency k = bitReverse (P). The
    // frequencies k and N − k sit in the same range [2^q, 2^(q+1)) of
    // indices, mirrored (P pairs with 3·2^q − 1 − P), and k + N/2 sits right
    // after k at P + 1. With C the cross-spectrum, the N/2-point inverse of
    //     Y[k] = (C[k] + C[k + N/2]) + i·(C[k] − C[k + N/2])·e^(2πik/N)
    // is r(2t) + i·r(2t + 1); Y[k] goes to half-size index h = P/2, which
    // is bit-reversed over log2 (N/2) bits as the inverse wants. Each step
    // reads indices 2h, 2h + 1 and their mirrors and writes Y to h and its
    // mirror h', in a range that earlier steps have finished reading.
    const double scale = 0.25 / size; // the halves of B and A, and the inverse's 1/N

    // k = 0 and N/2 (indices 0, 1) are their own mirrors, as are N/4 and 3N/4
    // (indices 2, 3; e^(2πik/N) = i there).
    const Value c0 = crossSpectrum (load (z[0]), load (z[0]), scale);
    const Value c1 = crossSpectrum (load (z[1]), load (z[1]), scale);
    const Value c2 = crossSpectrum (load (z[2]), load (z[3]), scale);
    store (z[0], { c0.re + c1.re, c0.re - c1.re });
    store (z[1], { 2.0 * c2.re, -2.0 * c2.im });

    const Complex* w = oddTwiddles.data();
    for (int first = 2; first < size / 2; first *= 2)
    {
        const int mirrorSum = 3 * first - 1;
        for (int h = first; h < first + first / 2; ++h, ++w)
        {
            const int hm = mirrorSum - h;
            const Value ck = crossSpectrum (load (z[2 * h]), load (z[2 * hm + 1]), scale);
            const Value ckHalf = crossSpectrum (load (z[2 * h + 1]), load (z[2 * hm]), scale);
            const Value sum = ck + ckHalf;
            const Value odd = (ck - ckHalf) * load (*w);
            // At the mirror, C is conjugated and the twiddle becomes −conj (w).
            store (z[h], sum + timesI (odd));
            store (z[hm], conj (sum) + timesI (conj (odd)));
        }
    }

    half.inverseFromBitReversed (z);
}
} // namespace ov
