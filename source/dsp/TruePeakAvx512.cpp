// The block kernels for processors with AVX-512: sixteen lanes per vector
// and registers enough for sixteen first-stage vectors side by side. Only
// this file is compiled with those instructions enabled;
// TruePeakMeter::prepare asks the processor before it chooses them.

#include "dsp/TruePeakMeter.h"

#if defined(__AVX512F__) && defined(__FMA__)
    #include "dsp/TruePeakKernels.h"

    // GCC 12's AVX-512 intrinsics pass _mm512_undefined_ps() as the unused
    // merge source and then warn that it is uninitialised (fixed in GCC 13).
    #if defined(__GNUC__) && ! defined(__clang__) && __GNUC__ < 13
        #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
        #pragma GCC diagnostic ignored "-Wuninitialized"
    #endif

    #include <immintrin.h>

namespace ov
{
namespace
{
struct Avx512Ops : MaskedDetector<Avx512Ops>
{
    using V = __m512;
    using Mask = __mmask16;
    static constexpr int kLanes = 16;
    static constexpr bool kFused = true;
    static constexpr int kGroups = 16;

    static V load (const float* p) noexcept { return _mm512_loadu_ps (p); }
    static void store (float* p, V v) noexcept { _mm512_storeu_ps (p, v); }
    static V zero() noexcept { return _mm512_setzero_ps(); }
    static V splat (float x) noexcept { return _mm512_set1_ps (x); }
    static V add (V a, V b) noexcept { return _mm512_add_ps (a, b); }
    static V sub (V a, V b) noexcept { return _mm512_sub_ps (a, b); }
    static V mul (V a, V b) noexcept { return _mm512_mul_ps (a, b); }
    static V div (V a, V b) noexcept { return _mm512_div_ps (a, b); }
    static V mulAdd (V a, V b, V c) noexcept { return _mm512_fmadd_ps (a, b, c); }
    static V max (V a, V b) noexcept { return _mm512_max_ps (a, b); }
    static V magnitude (V v) noexcept { return _mm512_castsi512_ps (_mm512_and_epi32 (_mm512_castps_si512 (v), _mm512_set1_epi32 (0x7fffffff))); }

    static Mask atLeast (V a, V b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_GE_OQ); }
    static Mask below (V a, V b) noexcept { return _mm512_cmp_ps_mask (a, b, _CMP_LT_OQ); }
    static Mask nonZero (V v) noexcept { return _mm512_cmp_ps_mask (v, _mm512_setzero_ps(), _CMP_NEQ_UQ); }
    static Mask both (Mask a, Mask b) noexcept { return a & b; }
    static V keep (Mask m, V v) noexcept { return _mm512_maskz_mov_ps (m, v); }

    static V shiftIn (V cur, V prev) noexcept
    {
        // [prev15, cur0 .. cur14]: the pair (cur, prev) moved down by fifteen lanes.
        return _mm512_castsi512_ps (_mm512_alignr_epi32 (_mm512_castps_si512 (cur), _mm512_castps_si512 (prev), 15));
    }

    static void interleave (V a, V b, V& low, V& high) noexcept
    {
        // Lane indices 16 and up pick from b.
        const __m512i first = _mm512_setr_epi32 (0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i second = _mm512_setr_epi32 (8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        low = _mm512_permutex2var_ps (a, first, b);
        high = _mm512_permutex2var_ps (a, second, b);
    }

    static V pairMaxima (V m0, V m1) noexcept
    {
        const __m512i even = _mm512_setr_epi32 (0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i odd = _mm512_setr_epi32 (1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
        return _mm512_max_ps (_mm512_permutex2var_ps (m0, even, m1), _mm512_permutex2var_ps (m0, odd, m1));
    }

    static V firstLanes (V v, int n) noexcept
    {
        n = n < 0 ? 0 : n > kLanes ? kLanes : n;
        return _mm512_maskz_mov_ps ((__mmask16) ((1u << n) - 1u), v);
    }

    static float largest (V v) noexcept
    {
        __m256 m = _mm256_max_ps (_mm512_castps512_ps256 (v), _mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (v), 1)));
        __m128 q = _mm_max_ps (_mm256_castps256_ps128 (m), _mm256_extractf128_ps (m, 1));
        q = _mm_max_ps (q, _mm_movehl_ps (q, q));
        q = _mm_max_ss (q, _mm_shuffle_ps (q, q, 1));
        return _mm_cvtss_f32 (q);
    }
};
} // namespace

float TruePeakMeter::avx512Blocks (TruePeakMeter& m, const float* samples, int count, float* peaks) noexcept
{
    return m.processEightTimes<Avx512Ops> (samples, count, peaks);
}

TruePeakMeter::Kernel TruePeakMeter::avx512Kernel() noexcept
{
    return &TruePeakMeter::avx512Blocks;
}
} // namespace ov
#else
namespace ov
{
TruePeakMeter::Kernel TruePeakMeter::avx512Kernel() noexcept
{
    return nullptr;
}
} // namespace ov
#endif
