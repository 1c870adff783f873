// The oversampling kernels for processors with AVX2 and FMA. Only this
// file is compiled with those instructions enabled; TruePeakMeter::prepare
// asks the processor before it chooses them.

#include "dsp/TruePeakMeter.h"

#if defined(__AVX2__) && defined(__FMA__)
    #include "dsp/TruePeakKernels.h"

namespace
{
// The kernel's operations eight lanes wide, with fused multiply-adds.
struct AvxOps
{
    using V = __m256;
    static constexpr int kWidth = 8;

    static V load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static V zero() noexcept { return _mm256_setzero_ps(); }
    static V splat (const float* p) noexcept { return _mm256_broadcast_ss (p); }
    static V add (V a, V b) noexcept { return _mm256_add_ps (a, b); }
    static V mulAdd (V a, V b, V c) noexcept { return _mm256_fmadd_ps (a, b, c); }
    static __m128 narrow (V a, V b) noexcept
    {
        const V sum = _mm256_add_ps (a, b);
        return _mm_add_ps (_mm256_castps256_ps128 (sum), _mm256_extractf128_ps (sum, 1));
    }
    static float detect (const V* rows, float* recent) noexcept;
};

// The peak detector on the eight emitted values e0..e7 in one vector, with
// masks instead of branches; recent (beforeLast, last) becomes e6, e7.
inline float AvxOps::detect (const V* rows, float* recent) noexcept
{
    const __m256 e = rows[0];
    const __m128 previous = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (recent)); // bL, last
    _mm_storeh_pi (reinterpret_cast<__m64*> (recent), _mm256_extractf128_ps (e, 1));

    // Each value with the one and the two before it.
    const __m256 l = _mm256_blend_ps (_mm256_permutevar8x32_ps (e, _mm256_setr_epi32 (7, 0, 1, 2, 3, 4, 5, 6)),
                                      _mm256_castps128_ps256 (_mm_movehdup_ps (previous)), 0x01);
    const __m256 b = _mm256_blend_ps (_mm256_permutevar8x32_ps (e, _mm256_setr_epi32 (6, 7, 0, 1, 2, 3, 4, 5)),
                                      _mm256_castps128_ps256 (previous), 0x03);

    const __m256 magnitudeMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 k = _mm256_add_ps (_mm256_sub_ps (b, _mm256_add_ps (l, l)), e);
    const __m256 d = _mm256_sub_ps (e, b);
    // A zero k divides by zero harmlessly: that lane is masked out.
    const __m256 vertex = _mm256_and_ps (_mm256_sub_ps (l, _mm256_div_ps (_mm256_mul_ps (d, d), _mm256_mul_ps (_mm256_set1_ps (8.0f), k))),
                                         magnitudeMask);
    const __m256 absB = _mm256_and_ps (b, magnitudeMask);
    const __m256 absL = _mm256_and_ps (l, magnitudeMask);
    const __m256 absE = _mm256_and_ps (e, magnitudeMask);
    const __m256 isMaximum = _mm256_and_ps (_mm256_and_ps (_mm256_cmp_ps (absL, absB, _CMP_GE_OQ), _mm256_cmp_ps (absL, absE, _CMP_GE_OQ)),
                                            _mm256_cmp_ps (k, _mm256_setzero_ps(), _CMP_NEQ_UQ));
    const __m256 candidates = _mm256_max_ps (_mm256_and_ps (isMaximum, vertex), absE);

    __m128 best = _mm_max_ps (_mm256_castps256_ps128 (candidates), _mm256_extractf128_ps (candidates, 1));
    best = _mm_max_ps (best, _mm_movehl_ps (best, best));
    best = _mm_max_ss (best, _mm_shuffle_ps (best, best, 1));
    return _mm_cvtss_f32 (best);
}
} // namespace

float TruePeakMeter::eightTimesAvx256 (TruePeakMeter& m, float sample) noexcept
{
    return m.processEightTimes<AvxOps, kMaxTaps> (sample);
}

float TruePeakMeter::eightTimesAvx64 (TruePeakMeter& m, float sample) noexcept
{
    return m.processEightTimes<AvxOps, kMaxTaps / 4> (sample);
}

TruePeakMeter::Kernel TruePeakMeter::avxKernel (int taps) noexcept
{
    return taps == kMaxTaps ? &TruePeakMeter::eightTimesAvx256 : &TruePeakMeter::eightTimesAvx64;
}
#else
TruePeakMeter::Kernel TruePeakMeter::avxKernel (int) noexcept
{
    return nullptr;
}
#endif
