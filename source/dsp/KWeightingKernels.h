#pragma once

// The stereo K-weighting block kernel, written once in SSE2 intrinsics and
// included by the baseline file (KWeighting.cpp) and by the AVX file
// (KWeightingAvx.cpp), where the same intrinsics compile to three-operand
// instructions that need no register copies. Each file instantiates it
// with a tag type of its own (internal linkage), so the linker can never
// hand the baseline the AVX build; the helpers below have internal linkage
// for the same reason.

#include "dsp/KWeighting.h"

#include <emmintrin.h>

#include <limits>

namespace ov
{
namespace
{
// Both stages on every lane of a vector: processPair's operations in its
// order, so the same values, whether the lanes hold one filter's two
// channels (SSE2) or two filters' four (AVX). Ops gives V and add, sub and
// mul on it.
template <typename Ops>
struct VectorStages
{
    using V = typename Ops::V;

    // Coefficients, each lane its channel's.
    V shelfB0, shelfB1, shelfB2, shelfA1, shelfA2, highPassA1, highPassA2, two;
    // The filter state.
    V shelf1, shelf2, highPass1, highPass2;

    // Filters one sample per lane (sanitised, anti-denormal added) and returns the output.
    V filter (V x) noexcept
    {
        // The terms that do not depend on this sample's output are added
        // first, so each recursion waits for one multiply and one subtract.
        const V t = Ops::add (Ops::mul (shelfB0, x), shelf1);
        shelf1 = Ops::sub (Ops::add (Ops::mul (shelfB1, x), shelf2), Ops::mul (shelfA1, t));
        shelf2 = Ops::sub (Ops::mul (shelfB2, x), Ops::mul (shelfA2, t));

        const V y = Ops::add (t, highPass1);
        highPass1 = Ops::sub (Ops::sub (highPass2, Ops::mul (two, t)), Ops::mul (highPassA1, y));
        highPass2 = Ops::sub (t, Ops::mul (highPassA2, y));
        return y;
    }
};

struct TwoLanes
{
    using V = __m128d;
    static V add (V a, V b) noexcept { return _mm_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm_mul_pd (a, b); }
};

// Four single-precision samples kept from 2^-100 up to the finite limit, as
// sanitise does (every float is exactly a double), the others zero. NaN
// fails both tests.
inline __m128 keptSamples (__m128 samples) noexcept
{
    const __m128 magnitude = _mm_and_ps (samples, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    return _mm_and_ps (samples, _mm_and_ps (_mm_cmpge_ps (magnitude, _mm_set1_ps (0x1p-100f)),
                                            _mm_cmplt_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::infinity()))));
}
} // namespace

template <typename Isa>
inline double KWeighting::stereoBlock (const float* left, const float* right, int count, double sum) noexcept
{
    // Both channels in the two lanes of one vector, with the state held in
    // registers for the whole run: the operations of processPair in the
    // same order, so the same values.
    const auto both = [] (double value) { return _mm_set1_pd (value); };
    VectorStages<TwoLanes> stages { both (shelf.b0), both (shelf.b1), both (shelf.b2), both (shelf.a1), both (shelf.a2),
                                    both (highPass.a1), both (highPass.a2), both (2.0),
                                    _mm_loadu_pd (shelfState1), _mm_loadu_pd (shelfState2),
                                    _mm_loadu_pd (highPassState1), _mm_loadu_pd (highPassState2) };
    const __m128d antiDenormal = both (kAntiDenormal);

    // One frame: left and right in the low two floats.
    const auto step = [&] (__m128 frame) noexcept
    {
        const __m128d y = stages.filter (_mm_add_pd (_mm_cvtps_pd (frame), antiDenormal));
        const __m128d squares = _mm_mul_pd (y, y);
        sum += _mm_cvtsd_f64 (squares) + _mm_cvtsd_f64 (_mm_unpackhi_pd (squares, squares));
    };

    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        // Four frames: sanitised four samples at a time, then paired.
        const __m128 l = keptSamples (_mm_loadu_ps (left + i)), r = keptSamples (_mm_loadu_ps (right + i));
        const __m128 first = _mm_unpacklo_ps (l, r), second = _mm_unpackhi_ps (l, r);
        step (first);
        step (_mm_movehl_ps (first, first));
        step (second);
        step (_mm_movehl_ps (second, second));
    }
    for (; i < count; ++i)
        step (keptSamples (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f)));

    _mm_storeu_pd (shelfState1, stages.shelf1);
    _mm_storeu_pd (shelfState2, stages.shelf2);
    _mm_storeu_pd (highPassState1, stages.highPass1);
    _mm_storeu_pd (highPassState2, stages.highPass2);
    return sum;
}
} // namespace ov
