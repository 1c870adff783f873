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

namespace ov
{
namespace
{
struct Avx;

struct FourLanes
{
    using V = __m256d;
    static V add (V a, V b) noexcept { return _mm256_add_pd (a, b); }
    static V sub (V a, V b) noexcept { return _mm256_sub_pd (a, b); }
    static V mul (V a, V b) noexcept { return _mm256_mul_pd (a, b); }
};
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
    const auto shelves = [&] (double BiquadCoefficients::*c) { return _mm256_setr_pd (a.shelf.*c, a.shelf.*c, b.shelf.*c, b.shelf.*c); };
    const auto highPasses = [&] (double BiquadCoefficients::*c)
    { return _mm256_setr_pd (a.highPass.*c, a.highPass.*c, b.highPass.*c, b.highPass.*c); };
    const auto state = [] (const double (&first)[2], const double (&second)[2])
    { return _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (first)), _mm_loadu_pd (second), 1); };
    VectorStages<FourLanes> stages { shelves (&BiquadCoefficients::b0), shelves (&BiquadCoefficients::b1),
                                     shelves (&BiquadCoefficients::b2), shelves (&BiquadCoefficients::a1),
                                     shelves (&BiquadCoefficients::a2), highPasses (&BiquadCoefficients::a1),
                                     highPasses (&BiquadCoefficients::a2), _mm256_set1_pd (2.0),
                                     state (a.shelfState1, b.shelfState1), state (a.shelfState2, b.shelfState2),
                                     state (a.highPassState1, b.highPassState1), state (a.highPassState2, b.highPassState2) };
    const __m256d antiDenormal = _mm256_set1_pd (kAntiDenormal);
    __m256d sums = _mm256_setr_pd (aSum, 0.0, bSum, 0.0);

    const auto step = [&] (__m128 frame) noexcept
    {
        const __m256d y = stages.filter (_mm256_add_pd (_mm256_cvtps_pd (keptSamples (frame)), antiDenormal));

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
    store (stages.shelf1, a.shelfState1, b.shelfState1);
    store (stages.shelf2, a.shelfState2, b.shelfState2);
    store (stages.highPass1, a.highPassState1, b.highPassState1);
    store (stages.highPass2, a.highPassState2, b.highPassState2);
    aSum = _mm256_cvtsd_f64 (sums);
    bSum = _mm_cvtsd_f64 (_mm256_extractf128_pd (sums, 1));
}

KWeighting::TwoBlocksKernel KWeighting::avxTwoBlocksKernel() noexcept
{
    return &KWeighting::avxTwoBlocks;
}
} // namespace ov
#else
namespace ov
{
KWeighting::BlockKernel KWeighting::avxBlockKernel() noexcept
{
    return nullptr;
}

KWeighting::TwoBlocksKernel KWeighting::avxTwoBlocksKernel() noexcept
{
    return nullptr;
}
} // namespace ov
#endif
