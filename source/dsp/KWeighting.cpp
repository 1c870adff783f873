#include "dsp/KWeighting.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
#endif

void KWeighting::prepare (double sampleRate) noexcept
{
    {
        // High shelf: +3.999843853973347 dB above about 1682 Hz.
        const double k = std::tan (5284.078578647628 / sampleRate);
        const double vh = std::pow (10.0, 0.19999219269866736);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double q = 0.7071752369554196;
        const double a0 = 1.0 + k / q + k * k;

        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        // High-pass at about 38 Hz.
        const double k = std::tan (119.8061151453059 / sampleRate);
        const double q = 0.5003270373238773;
        const double g = 1.0 + k / q + k * k;

        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / g;
        highPass.a2 = (1.0 - k / q + k * k) / g;
    }

    reset();
}

void KWeighting::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
        shelfState1[c] = shelfState2[c] = highPassState1[c] = highPassState2[c] = 0.0;
}

bool KWeighting::repairState() noexcept
{
    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        sum += shelfState1[c] + shelfState2[c] + highPassState1[c] + highPassState2[c];

    // Any NaN or infinity in the state makes the sum non-finite.
    if (std::isfinite (sum))
        return false;

    reset();
    return true;
}

#if defined(__SSE2__) || defined(_M_X64)
double KWeighting::processBlock (const float* left, const float* right, int count, double sum) noexcept
{
    // Both channels in the two lanes of one vector, with the state held in
    // registers for the whole run: the operations of processPair in the
    // same order, so the same values.
    const auto both = [] (double value) { return _mm_set1_pd (value); };
    const __m128d shelfB0 = both (shelf.b0), shelfB1 = both (shelf.b1), shelfB2 = both (shelf.b2);
    const __m128d shelfA1 = both (shelf.a1), shelfA2 = both (shelf.a2);
    const __m128d highPassA1 = both (highPass.a1), highPassA2 = both (highPass.a2);
    const __m128d two = both (2.0), antiDenormal = both (kAntiDenormal);
    const __m128d smallest = both (0x1p-100), infinity = both (std::numeric_limits<double>::infinity());
    const __m128d magnitudeMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));

    __m128d shelf1 = _mm_loadu_pd (shelfState1), shelf2 = _mm_loadu_pd (shelfState2);
    __m128d highPass1 = _mm_loadu_pd (highPassState1), highPass2 = _mm_loadu_pd (highPassState2);

    for (int i = 0; i < count; ++i)
    {
        // Kept from 2^-100 up to the finite limit, as sanitise does; NaN fails both tests.
        const __m128d raw = _mm_setr_pd (left[i], right[i]);
        const __m128d magnitude = _mm_and_pd (raw, magnitudeMask);
        const __m128d keep = _mm_and_pd (_mm_cmpge_pd (magnitude, smallest), _mm_cmplt_pd (magnitude, infinity));
        const __m128d x = _mm_add_pd (_mm_and_pd (raw, keep), antiDenormal);

        const __m128d t = _mm_add_pd (_mm_mul_pd (shelfB0, x), shelf1);
        shelf1 = _mm_sub_pd (_mm_add_pd (_mm_mul_pd (shelfB1, x), shelf2), _mm_mul_pd (shelfA1, t));
        shelf2 = _mm_sub_pd (_mm_mul_pd (shelfB2, x), _mm_mul_pd (shelfA2, t));

        const __m128d y = _mm_add_pd (t, highPass1);
        highPass1 = _mm_sub_pd (_mm_sub_pd (highPass2, _mm_mul_pd (two, t)), _mm_mul_pd (highPassA1, y));
        highPass2 = _mm_sub_pd (t, _mm_mul_pd (highPassA2, y));

        const __m128d squares = _mm_mul_pd (y, y);
        sum += _mm_cvtsd_f64 (squares) + _mm_cvtsd_f64 (_mm_unpackhi_pd (squares, squares));
    }

    _mm_storeu_pd (shelfState1, shelf1);
    _mm_storeu_pd (shelfState2, shelf2);
    _mm_storeu_pd (highPassState1, highPass1);
    _mm_storeu_pd (highPassState2, highPass2);
    return sum;
}
#else
double KWeighting::processBlock (const float* left, const float* right, int count, double sum) noexcept
{
    for (int i = 0; i < count; ++i)
        sum += processPair (left[i], right[i]);
    return sum;
}
#endif

// Chosen once when the library loads: audio code only reads it.
const KWeighting::TwoBlocksKernel KWeighting::twoBlocksKernel = [] () noexcept -> KWeighting::TwoBlocksKernel
{
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__SSE2__) || defined(_M_X64))
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx"))
        return avxTwoBlocksKernel();
#endif
    return nullptr;
}();

bool KWeighting::hasFourChannelKernel() noexcept
{
    return twoBlocksKernel != nullptr;
}

void KWeighting::processTwoBlocks (KWeighting& a, const float* aLeft, const float* aRight, double& aSum,
                                   KWeighting& b, const float* bLeft, const float* bRight, double& bSum, int count) noexcept
{
    if (twoBlocksKernel != nullptr)
    {
        twoBlocksKernel (a, aLeft, aRight, aSum, b, bLeft, bRight, bSum, count);
        return;
    }
    aSum = a.processBlock (aLeft, aRight, count, aSum);
    bSum = b.processBlock (bLeft, bRight, count, bSum);
}
