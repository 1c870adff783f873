// The block kernels for processors with AVX2 and FMA. Only this file is
// compiled with those instructions enabled; TruePeakMeter::prepare asks the
// processor before it chooses them.

#include "dsp/TruePeakMeter.h"

#if defined(__AVX2__) && defined(__FMA__)
    #include "dsp/TruePeakKernels.h"

    #include <immintrin.h>

namespace ov
{
namespace
{
// Eight lanes in one vector, with fused multiply-adds.
struct AvxOps : MaskedDetector<AvxOps>
{
    using V = __m256;
    using Mask = __m256;
    static constexpr int kLanes = 8;
    static constexpr bool kFused = true;
    static constexpr int kGroups = 8;

    static V load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (float* p, V v) noexcept { _mm256_storeu_ps (p, v); }
    static V zero() noexcept { return _mm256_setzero_ps(); }
    static V splat (float x) noexcept { return _mm256_set1_ps (x); }
    static V add (V a, V b) noexcept { return _mm256_add_ps (a, b); }
    static V sub (V a, V b) noexcept { return _mm256_sub_ps (a, b); }
    static V mul (V a, V b) noexcept { return _mm256_mul_ps (a, b); }
    static V div (V a, V b) noexcept { return _mm256_div_ps (a, b); }
    static V mulAdd (V a, V b, V c) noexcept { return _mm256_fmadd_ps (a, b, c); }
    static V max (V a, V b) noexcept { return _mm256_max_ps (a, b); }

    static V magnitude (V v) noexcept { return _mm256_and_ps (v, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff))); }

    static Mask atLeast (V a, V b) noexcept { return _mm256_cmp_ps (a, b, _CMP_GE_OQ); }
    static Mask below (V a, V b) noexcept { return _mm256_cmp_ps (a, b, _CMP_LT_OQ); }
    static Mask nonZero (V v) noexcept { return _mm256_cmp_ps (v, _mm256_setzero_ps(), _CMP_NEQ_UQ); }
    static Mask both (Mask a, Mask b) noexcept { return _mm256_and_ps (a, b); }
    static V keep (Mask m, V v) noexcept { return _mm256_and_ps (m, v); }

    static V shiftIn (V cur, V prev) noexcept
    {
        // [prev4..7, cur0..3], then each 128-bit half shifted by one value.
        const __m256i straddle = _mm256_castps_si256 (_mm256_permute2f128_ps (prev, cur, 0x21));
        return _mm256_castsi256_ps (_mm256_alignr_epi8 (_mm256_castps_si256 (cur), straddle, 12));
    }

    static void interleave (V a, V b, V& low, V& high) noexcept
    {
        const V first = _mm256_unpacklo_ps (a, b);  // a0 b0 a1 b1 | a4 b4 a5 b5
        const V second = _mm256_unpackhi_ps (a, b); // a2 b2 a3 b3 | a6 b6 a7 b7
        low = _mm256_permute2f128_ps (first, second, 0x20);
        high = _mm256_permute2f128_ps (first, second, 0x31);
    }

    static V pairMaxima (V m0, V m1) noexcept
    {
        // Lanes s0 s1 s4 s5 | s2 s3 s6 s7, then the 64-bit pairs in order.
        const V pairs = _mm256_max_ps (_mm256_shuffle_ps (m0, m1, _MM_SHUFFLE (2, 0, 2, 0)), _mm256_shuffle_ps (m0, m1, _MM_SHUFFLE (3, 1, 3, 1)));
        return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (pairs), _MM_SHUFFLE (3, 1, 2, 0)));
    }

    static V firstLanes (V v, int n) noexcept
    {
        n = n < 0 ? 0 : n > kLanes ? kLanes : n;
        return _mm256_and_ps (v, _mm256_castsi256_ps (_mm256_cmpgt_epi32 (_mm256_set1_epi32 (n), _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7))));
    }

    static float largest (V v) noexcept
    {
        __m128 m = _mm_max_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
        m = _mm_max_ps (m, _mm_movehl_ps (m, m));
        m = _mm_max_ss (m, _mm_shuffle_ps (m, m, 1));
        return _mm_cvtss_f32 (m);
    }
};
} // namespace

float TruePeakMeter::avxBlocks (TruePeakMeter& m, const float* samples, int count, float* peaks) noexcept
{
    return m.processEightTimes<AvxOps> (samples, count, peaks);
}

TruePeakMeter::Kernel TruePeakMeter::avxKernel() noexcept
{
    return &TruePeakMeter::avxBlocks;
}
} // namespace ov
#else
namespace ov
{
TruePeakMeter::Kernel TruePeakMeter::avxKernel() noexcept
{
    return nullptr;
}
} // namespace ov
#endif
