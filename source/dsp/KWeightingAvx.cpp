// K-weighting kernels for processors with AVX: one stereo filter (the
// baseline's kernel in three-operand instructions), and two filters side by
// side, the four channels of two stereo meters in the four lanes of one
// vector. Only this file is compiled with AVX enabled (and without fused
// multiply-adds, which would round differently); KWeighting asks the
// processor before it uses them.

#include "dsp/KWeighting.h"

#if defined(__AVX__)
    #include "dsp/KWeightingKernels.h"

    #include <immintrin.h>

    #include <limits>

namespace
{
struct Avx;
} // namespace

double KWeighting::avxBlock (KWeighting& k, const float* left, const float* right, int count, double sum) noexcept
{
    return k.stereoBlock<Avx> (left, right, count, sum);
}

KWeighting::BlockKernel KWeighting::avxBlockKernel() noexcept
{
    return &KWeighting::avxBlock;
}

void KWeighting::avxTwoBlocks (KWeighting& a, const float* aLeft, const float* aRight, double& aSum,
                               KWeighting& b, const float* bLeft, const float* bRight, double& bSum, int count) noexcept
{
    // Lanes: a left, a right, b left, b right; the operations of processPair
    // in the same order, so the same values.
    const auto both = [&] (double BiquadCoefficients::*member, const BiquadCoefficients& ca, const BiquadCoefficients& cb)
    { return _mm256_setr_pd (ca.*member, ca.*member, cb.*member, cb.*member); };
    const __m256d shelfB0 = both (&BiquadCoefficients::b0, a.shelf, b.shelf);
    const __m256d shelfB1 = both (&BiquadCoefficients::b1, a.shelf, b.shelf);
    const __m256d shelfB2 = both (&BiquadCoefficients::b2, a.shelf, b.shelf);
    const __m256d shelfA1 = both (&BiquadCoefficients::a1, a.shelf, b.shelf);
    const __m256d shelfA2 = both (&BiquadCoefficients::a2, a.shelf, b.shelf);
    const __m256d highPassA1 = both (&BiquadCoefficients::a1, a.highPass, b.highPass);
    const __m256d highPassA2 = both (&BiquadCoefficients::a2, a.highPass, b.highPass);
    const __m256d two = _mm256_set1_pd (2.0), antiDenormal = _mm256_set1_pd (kAntiDenormal);
    // Kept from 2^-100 up to the finite limit, as sanitise does, decided on
    // the single-precision samples (every float is exactly a double).
    const __m128 smallest = _mm_set1_ps (0x1p-100f), infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    const auto state = [] (const double (&first)[2], const double (&second)[2])
    { return _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (first)), _mm_loadu_pd (second), 1); };
    __m256d shelf1 = state (a.shelfState1, b.shelfState1), shelf2 = state (a.shelfState2, b.shelfState2);
    __m256d highPass1 = state (a.highPassState1, b.highPassState1), highPass2 = state (a.highPassState2, b.highPassState2);
    __m256d sums = _mm256_setr_pd (aSum, 0.0, bSum, 0.0);

    const auto step = [&] (__m128 frame) noexcept
    {
        // NaN fails both tests.
        const __m128 magnitude = _mm_and_ps (frame, magnitudeMask);
        const __m128 keep = _mm_and_ps (_mm_cmpge_ps (magnitude, smallest), _mm_cmplt_ps (magnitude, infinity));
        const __m256d x = _mm256_add_pd (_mm256_cvtps_pd (_mm_and_ps (frame, keep)), antiDenormal);

        const __m256d t = _mm256_add_pd (_mm256_mul_pd (shelfB0, x), shelf1);
        shelf1 = _mm256_sub_pd (_mm256_add_pd (_mm256_mul_pd (shelfB1, x), shelf2), _mm256_mul_pd (shelfA1, t));
        shelf2 = _mm256_sub_pd (_mm256_mul_pd (shelfB2, x), _mm256_mul_pd (shelfA2, t));

        const __m256d y = _mm256_add_pd (t, highPass1);
        highPass1 = _mm256_sub_pd (_mm256_sub_pd (highPass2, _mm256_mul_pd (two, t)), _mm256_mul_pd (highPassA1, y));
        highPass2 = _mm256_sub_pd (t, _mm256_mul_pd (highPassA2, y));

        // Lanes 0 and 2: each meter's left square plus its right square.
        const __m256d squares = _mm256_mul_pd (y, y);
        sums = _mm256_add_pd (sums, _mm256_hadd_pd (squares, squares));
    };

    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        // Four frames at a time, turned from channels into frames.
        __m128 f0 = _mm_loadu_ps (aLeft + i), f1 = _mm_loadu_ps (aRight + i);
        __m128 f2 = _mm_loadu_ps (bLeft + i), f3 = _mm_loadu_ps (bRight + i);
        _MM_TRANSPOSE4_PS (f0, f1, f2, f3);
        step (f0);
        step (f1);
        step (f2);
        step (f3);
    }
    for (; i < count; ++i)
        step (_mm_setr_ps (aLeft[i], aRight[i], bLeft[i], bRight[i]));

    const auto store = [] (__m256d v, double (&first)[2], double (&second)[2])
    {
        _mm_storeu_pd (first, _mm256_castpd256_pd128 (v));
        _mm_storeu_pd (second, _mm256_extractf128_pd (v, 1));
    };
    store (shelf1, a.shelfState1, b.shelfState1);
    store (shelf2, a.shelfState2, b.shelfState2);
    store (highPass1, a.highPassState1, b.highPassState1);
    store (highPass2, a.highPassState2, b.highPassState2);
    aSum = _mm256_cvtsd_f64 (sums);
    bSum = _mm_cvtsd_f64 (_mm256_extractf128_pd (sums, 1));
}

KWeighting::TwoBlocksKernel KWeighting::avxTwoBlocksKernel() noexcept
{
    return &KWeighting::avxTwoBlocks;
}
#else
KWeighting::BlockKernel KWeighting::avxBlockKernel() noexcept
{
    return nullptr;
}

KWeighting::TwoBlocksKernel KWeighting::avxTwoBlocksKernel() noexcept
{
    return nullptr;
}
#endif
