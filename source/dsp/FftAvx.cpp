// The FFT's butterflies for processors with AVX2 and FMA. Only this file is
// compiled with those instructions enabled; Fft::prepare asks the processor
// before it chooses them.

#include "dsp/Fft.h"

#if defined(__AVX2__) && defined(__FMA__)
    #include "dsp/FftKernels.h"

    #include <immintrin.h>

namespace
{
// Two complex doubles per register; a fused multiply-add-subtract forms both
// complex products at once once the twiddles' parts are duplicated.
struct AvxOps
{
    using Vec = __m256d;
    static constexpr int kLanes = 2;

    static Vec load (const double* p) noexcept { return _mm256_loadu_pd (p); }
    static void store (double* p, Vec v) noexcept { _mm256_storeu_pd (p, v); }
    static Vec add (Vec a, Vec b) noexcept { return _mm256_add_pd (a, b); }
    static Vec sub (Vec a, Vec b) noexcept { return _mm256_sub_pd (a, b); }

    static Vec timesMinusI (Vec a) noexcept
    {
        return _mm256_xor_pd (_mm256_permute_pd (a, 0b0101), _mm256_set_pd (-0.0, 0.0, -0.0, 0.0));
    }

    static Vec mul (Vec a, Vec w) noexcept
    {
        const Vec cross = _mm256_mul_pd (_mm256_permute_pd (a, 0b0101), _mm256_permute_pd (w, 0b1111));
        return _mm256_fmaddsub_pd (a, _mm256_movedup_pd (w), cross);
    }

    static Vec mulConj (Vec a, Vec w) noexcept
    {
        const Vec cross = _mm256_mul_pd (_mm256_permute_pd (a, 0b0101), _mm256_permute_pd (w, 0b1111));
        return _mm256_fmsubadd_pd (a, _mm256_movedup_pd (w), cross);
    }
};

using AvxRadix4 = Radix4<AvxOps, Sse2Ops>;
} // namespace

namespace ov::fftdetail
{
void forwardAvx (double* data, const Plan& plan) noexcept
{
    AvxRadix4::forward (data, plan.size, plan.log2Size, plan);
}

void inverseAvx (double* data, const Plan& plan) noexcept
{
    AvxRadix4::inverse (data, plan.size, plan.log2Size, plan);
}
} // namespace ov::fftdetail
#endif
