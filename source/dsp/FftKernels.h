#pragma once

// The FFT's butterflies, written once over a set of vector operations and
// included by the file of each instruction set: the portable and SSE2 ones
// (Fft.cpp) and AVX2/FMA (FftAvx.cpp, built with those instructions
// enabled). Everything here has internal linkage, so the linker can never
// hand the baseline a copy built for AVX2.

#include "dsp/Fft.h"

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
#endif

namespace
{
using ov::fftdetail::Plan;

/** Largest transform done stage by stage; bigger ones recurse first, so each
    block of this size is finished while it sits in the level-1 cache. */
constexpr int kBlockPoints = 2048;

// One complex double as two plain doubles, for processors without SSE2.
struct PortableOps
{
    struct Vec
    {
        double re, im;
    };
    static constexpr int kLanes = 1;

    static Vec load (const double* p) noexcept { return { p[0], p[1] }; }
    static void store (double* p, Vec v) noexcept
    {
        p[0] = v.re;
        p[1] = v.im;
    }
    static Vec add (Vec a, Vec b) noexcept { return { a.re + b.re, a.im + b.im }; }
    static Vec sub (Vec a, Vec b) noexcept { return { a.re - b.re, a.im - b.im }; }
    static Vec timesMinusI (Vec a) noexcept { return { a.im, -a.re }; }
    // a·w and a·conj (w), spelled out: std::complex would take the Annex G
    // NaN-recovery path on every product.
    static Vec mul (Vec a, Vec w) noexcept { return { a.re * w.re - a.im * w.im, a.im * w.re + a.re * w.im }; }
    static Vec mulConj (Vec a, Vec w) noexcept { return { a.re * w.re + a.im * w.im, a.im * w.re - a.re * w.im }; }
};

#if defined(__SSE2__) || defined(_M_X64)
// One complex double per register. SSE2 has no add-subtract, so the sign of
// the cross term is flipped by a mask.
struct Sse2Ops
{
    using Vec = __m128d;
    static constexpr int kLanes = 1;

    static Vec load (const double* p) noexcept { return _mm_loadu_pd (p); }
    static void store (double* p, Vec v) noexcept { _mm_storeu_pd (p, v); }
    static Vec add (Vec a, Vec b) noexcept { return _mm_add_pd (a, b); }
    static Vec sub (Vec a, Vec b) noexcept { return _mm_sub_pd (a, b); }
    static Vec timesMinusI (Vec a) noexcept { return _mm_xor_pd (_mm_shuffle_pd (a, a, 1), _mm_set_pd (-0.0, 0.0)); }

    static Vec mul (Vec a, Vec w) noexcept
    {
        const Vec cross = _mm_mul_pd (_mm_shuffle_pd (a, a, 1), _mm_unpackhi_pd (w, w));
        return _mm_add_pd (_mm_mul_pd (a, _mm_unpacklo_pd (w, w)), _mm_xor_pd (cross, _mm_set_pd (0.0, -0.0)));
    }

    static Vec mulConj (Vec a, Vec w) noexcept
    {
        const Vec cross = _mm_mul_pd (_mm_shuffle_pd (a, a, 1), _mm_unpackhi_pd (w, w));
        return _mm_add_pd (_mm_mul_pd (a, _mm_unpacklo_pd (w, w)), _mm_xor_pd (cross, _mm_set_pd (-0.0, 0.0)));
    }
};
#endif

/** A radix-4 butterfly on x0 … x3: with t0 = x0 + x2, t1 = x0 - x2,
    t2 = x1 + x3 and t3 = -i (x1 - x3), the outputs are t0 + t2, t0 - t2,
    t1 + t3 and t1 - t3. The forward transform weighs the outputs with
    twiddles; the inverse, its transpose, weighs the inputs and takes the
    outputs in the transposed order. */
template <typename O>
struct Butterfly
{
    using Vec = typename O::Vec;

    Butterfly (Vec x0, Vec x1, Vec x2, Vec x3) noexcept
        : t0 (O::add (x0, x2)), t1 (O::sub (x0, x2)), t2 (O::add (x1, x3)), t3 (O::timesMinusI (O::sub (x1, x3)))
    {
    }

    Vec y0() const noexcept { return O::add (t0, t2); }
    Vec y1() const noexcept { return O::sub (t0, t2); }
    Vec y2() const noexcept { return O::add (t1, t3); }
    Vec y3() const noexcept { return O::sub (t1, t3); }

    const Vec t0, t1, t2, t3;
};

/** Radix-4 decimation in frequency forward (natural order in, bit-reversed
    out) and its transpose, decimation in time inverse (bit-reversed in,
    natural out). Ops holds Ops::kLanes complex doubles per vector; One holds
    one, for the leaves, whose groups are narrower than a wide vector. */
template <typename Ops, typename One>
struct Radix4
{
    using V = typename Ops::Vec;
    using S = typename One::Vec;

    // One stage over s points (m = s/4 ≥ 2): the quarters are combined and
    // the outputs for k ≡ 0, 2, 1, 3 (mod 4) land in quarters 0 … 3, which
    // makes the final order the bit reversal of k.
    static void forwardStage (double* x, int s, const double* tw) noexcept
    {
        const int m = s / 4;
        double* const x0 = x;
        double* const x1 = x + 2 * m;
        double* const x2 = x + 4 * m;
        double* const x3 = x + 6 * m;
        for (int j = 0; j < m; j += 2, tw += 12)
            for (int h = 0; h < 2; h += Ops::kLanes)
            {
                const int o = 2 * (j + h);
                const V a0 = Ops::load (x0 + o), a1 = Ops::load (x1 + o);
                const V a2 = Ops::load (x2 + o), a3 = Ops::load (x3 + o);
                const Butterfly<Ops> y (a0, a1, a2, a3);
                Ops::store (x0 + o, y.y0());
                Ops::store (x1 + o, Ops::mul (y.y1(), Ops::load (tw + 4 + 2 * h)));
                Ops::store (x2 + o, Ops::mul (y.y2(), Ops::load (tw + 2 * h)));
                Ops::store (x3 + o, Ops::mul (y.y3(), Ops::load (tw + 8 + 2 * h)));
            }
    }

    static void inverseStage (double* x, int s, const double* tw) noexcept
    {
        const int m = s / 4;
        double* const x0 = x;
        double* const x1 = x + 2 * m;
        double* const x2 = x + 4 * m;
        double* const x3 = x + 6 * m;
        for (int j = 0; j < m; j += 2, tw += 12)
            for (int h = 0; h < 2; h += Ops::kLanes)
            {
                const int o = 2 * (j + h);
                const V c0 = Ops::load (x0 + o);
                const V c2 = Ops::mulConj (Ops::load (x1 + o), Ops::load (tw + 4 + 2 * h));
                const V c1 = Ops::mulConj (Ops::load (x2 + o), Ops::load (tw + 2 * h));
                const V c3 = Ops::mulConj (Ops::load (x3 + o), Ops::load (tw + 8 + 2 * h));
                const Butterfly<Ops> y (c0, c1, c2, c3);
                Ops::store (x0 + o, y.y0());
                Ops::store (x1 + o, y.y3());
                Ops::store (x2 + o, y.y1());
                Ops::store (x3 + o, y.y2());
            }
    }

    // The last stage has no twiddles: groups of four (or of two when log2 N is odd).
    static void forwardLeaves4 (double* x, int n) noexcept
    {
        for (double* p = x; p < x + 2 * n; p += 8)
        {
            const S a0 = One::load (p), a1 = One::load (p + 2), a2 = One::load (p + 4), a3 = One::load (p + 6);
            const Butterfly<One> y (a0, a1, a2, a3);
            One::store (p, y.y0());
            One::store (p + 2, y.y1());
            One::store (p + 4, y.y2());
            One::store (p + 6, y.y3());
        }
    }

    static void inverseLeaves4 (double* x, int n) noexcept
    {
        for (double* p = x; p < x + 2 * n; p += 8)
        {
            const S c0 = One::load (p), c2 = One::load (p + 2), c1 = One::load (p + 4), c3 = One::load (p + 6);
            const Butterfly<One> y (c0, c1, c2, c3);
            One::store (p, y.y0());
            One::store (p + 2, y.y3());
            One::store (p + 4, y.y1());
            One::store (p + 6, y.y2());
        }
    }

    static void leaves2 (double* x, int n) noexcept
    {
        for (double* p = x; p < x + 2 * n; p += 4)
        {
            const S a0 = One::load (p), a1 = One::load (p + 2);
            One::store (p, One::add (a0, a1));
            One::store (p + 2, One::sub (a0, a1));
        }
    }

    // A block small enough for the level-1 cache, stage by stage.
    static void forwardBlock (double* x, int n, int log2n, const Plan& plan) noexcept
    {
        int s = n, log2s = log2n;
        for (; s >= 8; s /= 4, log2s -= 2)
            for (int b = 0; b < n; b += s)
                forwardStage (x + 2 * b, s, plan.twiddles[log2s]);
        if (s == 4)
            forwardLeaves4 (x, n);
        else if (s == 2)
            leaves2 (x, n);
    }

    static void inverseBlock (double* x, int n, int log2n, const Plan& plan) noexcept
    {
        int s = 1, log2s = 0;
        if (n >= 2 && (log2n & 1) != 0)
        {
            leaves2 (x, n);
            s = 2, log2s = 1;
        }
        else if (n >= 4)
        {
            inverseLeaves4 (x, n);
            s = 4, log2s = 2;
        }
        for (s *= 4, log2s += 2; s <= n; s *= 4, log2s += 2)
            for (int b = 0; b < n; b += s)
                inverseStage (x + 2 * b, s, plan.twiddles[log2s]);
    }

    static void forward (double* x, int n, int log2n, const Plan& plan) noexcept
    {
        if (n <= kBlockPoints)
            return forwardBlock (x, n, log2n, plan);
        forwardStage (x, n, plan.twiddles[log2n]);
        for (int q = 0; q < 4; ++q)
            forward (x + 2 * q * (n / 4), n / 4, log2n - 2, plan);
    }

    static void inverse (double* x, int n, int log2n, const Plan& plan) noexcept
    {
        if (n <= kBlockPoints)
            return inverseBlock (x, n, log2n, plan);
        for (int q = 0; q < 4; ++q)
            inverse (x + 2 * q * (n / 4), n / 4, log2n - 2, plan);
        inverseStage (x, n, plan.twiddles[log2n]);
    }
};
} // namespace

namespace ov::fftdetail
{
// In FftAvx.cpp, built for AVX2 and FMA; call only where the processor has both.
void forwardAvx (double* data, const Plan& plan) noexcept;
void inverseAvx (double* data, const Plan& plan) noexcept;
} // namespace ov::fftdetail
