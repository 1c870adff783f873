#pragma once

// The stereo K-weighting block kernel, written once in SSE2 intrinsics and
// included by the baseline file (KWeighting.cpp) and by the AVX file
// (KWeightingAvx.cpp), where the same intrinsics compile to three-operand
// instructions that need no register copies. Each file instantiates it
// with a tag type of its own (internal linkage), so the linker can never
// hand the baseline the AVX build.

#include "dsp/KWeighting.h"

#include <emmintrin.h>

#include <limits>

template <typename Isa>
inline double KWeighting::stereoBlock (const float* left, const float* right, int count, double sum) noexcept
{
    // Both channels in the two lanes of one vector, with the state held in
    // registers for the whole run: the operations of processPair in the
    // same order, so the same values.
    const auto both = [] (double value) { return _mm_set1_pd (value); };
    const __m128d shelfB0 = both (shelf.b0), shelfB1 = both (shelf.b1), shelfB2 = both (shelf.b2);
    const __m128d shelfA1 = both (shelf.a1), shelfA2 = both (shelf.a2);
    const __m128d highPassA1 = both (highPass.a1), highPassA2 = both (highPass.a2);
    const __m128d two = both (2.0), antiDenormal = both (kAntiDenormal);
    // Kept from 2^-100 up to the finite limit, as sanitise does, decided on
    // the single-precision samples (every float is exactly a double); NaN
    // fails both tests.
    const __m128 smallest = _mm_set1_ps (0x1p-100f), infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto kept = [&] (__m128 samples) noexcept
    {
        const __m128 magnitude = _mm_and_ps (samples, magnitudeMask);
        return _mm_and_ps (samples, _mm_and_ps (_mm_cmpge_ps (magnitude, smallest), _mm_cmplt_ps (magnitude, infinity)));
    };

    __m128d shelf1 = _mm_loadu_pd (shelfState1), shelf2 = _mm_loadu_pd (shelfState2);
    __m128d highPass1 = _mm_loadu_pd (highPassState1), highPass2 = _mm_loadu_pd (highPassState2);

    // One frame: left and right in the low two floats.
    const auto step = [&] (__m128 frame) noexcept
    {
        const __m128d x = _mm_add_pd (_mm_cvtps_pd (frame), antiDenormal);

        const __m128d t = _mm_add_pd (_mm_mul_pd (shelfB0, x), shelf1);
        shelf1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (shelfB1, x), shelf2), _mm_mul_pd (shelfA1, t));
        shelf2 = _mm_sub_pd (_mm_mul_pd (shelfB2, x), _mm_mul_pd (shelfA2, t));

        const __m128d y = _mm_add_pd (t, highPass1);
        highPass1 = _mm_sub_pd (_mm_sub_pd (highPass2, _mm_mul_pd (two, t)), _mm_mul_pd (highPassA1, y));
        highPass2 = _mm_sub_pd (t, _mm_mul_pd (highPassA2, y));

        const __m128d squares = _mm_mul_pd (y, y);
        sum += _mm_cvtsd_f64 (squares) + _mm_cvtsd_f64 (_mm_unpackhi_pd (squares, squares));
    };

    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        // Four frames: sanitised four samples at a time, then paired.
        const __m128 l = kept (_mm_loadu_ps (left + i)), r = kept (_mm_loadu_ps (right + i));
        const __m128 first = _mm_unpacklo_ps (l, r), second = _mm_unpackhi_ps (l, r);
        step (first);
        step (_mm_movehl_ps (first, first));
        step (second);
        step (_mm_movehl_ps (second, second));
    }
    for (; i < count; ++i)
        step (kept (_mm_setr_ps (left[i], right[i], 0.0f, 0.0f)));

    _mm_storeu_pd (shelfState1, shelf1);
    _mm_storeu_pd (shelfState2, shelf2);
    _mm_storeu_pd (highPassState1, highPass1);
    _mm_storeu_pd (highPassState2, highPass2);
    return sum;
}
