#include "dsp/DelayEstimator.h"

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define OLVO_DELAY_SSE 1
#else
    #define OLVO_DELAY_SSE 0
#endif

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

namespace ov
{
namespace
{
    // Past any real host rate; keeps 3 × rate and the arrays within int range.
    constexpr double kMaxSampleRate = 1.0e6;
    constexpr double kMinNorm = 1.0e-12;

    int smallestPowerOfTwoAtLeast (int n) noexcept
    {
        int p = 1;
        while (p < n)
            p *= 2;
        return p;
    }

    // Four partial sums break the add dependency chain, the one thing that
    // bounds this loop's speed without reassociating maths.
    double dotProduct (const float* a, const float* b, int count) noexcept
    {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            s0 += (double) a[i] * (double) b[i];
            s1 += (double) a[i + 1] * (double) b[i + 1];
            s2 += (double) a[i + 2] * (double) b[i + 2];
            s3 += (double) a[i + 3] * (double) b[i + 3];
        }
        for (; i < count; ++i)
            s0 += (double) a[i] * (double) b[i];
        return (s0 + s1) + (s2 + s3);
    }

    double sumOfSquares (const float* x, int count) noexcept { return dotProduct (x, x, count); }

    /** out[j] += Σ_i b[i]·a[i + j] for i < length and j < lags: four lags at a
        time share every load of b, two products per instruction. */
    void accumulateLags (const double* b, const double* a, int length, int lags, double* out) noexcept
    {
        int j = 0;
#if OLVO_DELAY_SSE
        const int pairs = length & ~1;
        for (; j + 4 <= lags; j += 4)
        {
            const double* const aj = a + j;
            __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
            for (int i = 0; i < pairs; i += 2)
            {
                const __m128d bv = _mm_loadu_pd (b + i);
                s0 = _mm_add_pd (s0, _mm_mul_pd (bv, _mm_loadu_pd (aj + i)));
                s1 = _mm_add_pd (s1, _mm_mul_pd (bv, _mm_loadu_pd (aj + i + 1)));
                s2 = _mm_add_pd (s2, _mm_mul_pd (bv, _mm_loadu_pd (aj + i + 2)));
                s3 = _mm_add_pd (s3, _mm_mul_pd (bv, _mm_loadu_pd (aj + i + 3)));
            }
            double sums[8];
            _mm_storeu_pd (sums, s0);
            _mm_storeu_pd (sums + 2, s1);
            _mm_storeu_pd (sums + 4, s2);
            _mm_storeu_pd (sums + 6, s3);
            for (int k = 0; k < 4; ++k)
            {
                double sum = sums[2 * k] + sums[2 * k + 1];
                for (int i = pairs; i < length; ++i)
                    sum += b[i] * aj[i + k];
                out[j + k] += sum;
            }
        }
#endif
        for (; j < lags; ++j)
        {
            double s0 = 0.0, s1 = 0.0;
            int i = 0;
            for (; i + 2 <= length; i += 2)
            {
                s0 += b[i] * a[i + j];
                s1 += b[i + 1] * a[i + j + 1];
            }
            if (i < length)
                s0 += b[i] * a[i + j];
            out[j] += s0 + s1;
        }
    }

    // A near-silent capture (a fade, a gated tail) can hold subnormal floats,
    // which many processors convert and multiply on a slow microcode path.
    // The audio callback flushes them, but this thread does not inherit its
    // floating-point state, so each run sets and restores its own.
    class ScopedFlushDenormals
    {
    public:
#if OLVO_DELAY_SSE
        ScopedFlushDenormals() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | kFlushBits); }
        ~ScopedFlushDenormals() { _mm_setcsr (saved); }

    private:
        static constexpr unsigned kFlushBits = 0x8040; // flush-to-zero, denormals-are-zero
        unsigned saved;
#endif
    };
} // namespace

void DelayEstimator::prepare (double sampleRate)
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        sampleRate = 48000.0;
    sampleRate = std::min (sampleRate, kMaxSampleRate);

    decimation = std::max (1, (int) std::lround (sampleRate / kTargetDecimatedRate));
    maxSamples = (int) (3.0 * sampleRate);
    rateSamples = (int) sampleRate;
    maxLeadSamples = (int) (0.2 * sampleRate);

    const int decimatedLength = maxSamples / decimation;
    fftSize = std::max (smallestPowerOfTwoAtLeast (2 * decimatedLength + 2), 4);

    coarse.prepare (fftSize);
    beforePrefixEnergy.assign ((size_t) decimatedLength + 2, 0.0);
    afterPrefixEnergy.assign ((size_t) decimatedLength + 2, 0.0);

    const int maxRefinedLags = 2 * decimation + 17;
    refinedCorrelations.assign ((size_t) maxRefinedLags, 0.0);
    beforeBlock.assign ((size_t) kRefineBlock, 0.0);
    afterBlock.assign ((size_t) (kRefineBlock + maxRefinedLags), 0.0);
}

DelayEstimate DelayEstimator::estimateDelay (const float* before, const float* after, int n, int maxLag) noexcept
{
    DelayEstimate result;
    const ScopedFlushDenormals flushDenormals;

    const int d = decimation;
    if (n < 1 || n > maxSamples || n / d < 2)
        return result;

    const int count = n / d;

    const double beforeEnergy = sumOfSquares (before, n);
    const double afterEnergy = sumOfSquares (after, n);
    const double silentEnergy = (double) n * kSilentMeanSquare;
    if (afterEnergy < silentEnergy || beforeEnergy < silentEnergy)
    {
        result.silent = true;
        return result;
    }

    // At least one second of history before any search.
    const int maxFullLag = std::min (n - rateSamples, maxLag);
    if (maxFullLag < 0)
        return result;

    // Block means; the zero padding to N ≥ 2·count + 2 keeps the circular
    // correlation linear for every lag examined.
    auto* const z = coarse.signals();
    auto* const pb = beforePrefixEnergy.data();
    auto* const pa = afterPrefixEnergy.data();
    pb[0] = 0.0;
    pa[0] = 0.0;

    for (int k = 0; k < count; ++k)
    {
        double sumB = 0.0, sumA = 0.0;
        for (int i = k * d; i < k * d + d; ++i)
        {
            sumB += before[i];
            sumA += after[i];
        }
        const double meanB = sumB / d;
        const double meanA = sumA / d;
        z[k] = { meanB, meanA };
        pb[k + 1] = pb[k] + meanB * meanB;
        pa[k + 1] = pa[k] + meanA * meanA;
    }
    std::fill (z + count, z + fftSize, std::complex<double> {});

    coarse.compute();

    // Positive lags: AFTER behind BEFORE. The first of equal scores wins.
    const int maxCoarseLag = std::min (count - 1, maxFullLag / d);
    int bestLag = -1;
    double bestScore = 0.0;
    for (int tau = 0; tau <= maxCoarseLag; ++tau)
    {
        const double norm = std::sqrt ((pa[count] - pa[tau]) * pb[count - tau]);
        if (norm >= kMinNorm)
        {
            const double s = std::abs (coarse.at (tau)) / norm;
            if (s > bestScore)
            {
                bestScore = s;
                bestLag = tau;
            }
        }
    }

    // Negative lags: AFTER ahead of BEFORE, i.e. the host ran them in the wrong order.
    const int maxLead = std::min (std::max (n - rateSamples, 0), maxLeadSamples) / d;
    double bestLeadScore = 0.0;
    for (int tau = 1; tau <= maxLead; ++tau)
    {
        const double norm = std::sqrt ((pb[count] - pb[tau]) * pa[count - tau]);
        if (norm >= kMinNorm)
            bestLeadScore = std::max (bestLeadScore, std::abs (coarse.at (-tau)) / norm);
    }

    if (bestLeadScore > kMinScore && bestLeadScore > bestScore + kOrderMargin)
    {
        result.orderWrong = true;
        return result;
    }

    if (bestLag < 0 || bestScore <= kMinScore)
        return result;

    // Full-rate refinement around d × the coarse lag.
    const int lo = std::max (d * bestLag - d - 8, 0);
    const int hi = std::min (d * bestLag + d + 8, maxFullLag);

    correlateAround (before, after, n, lo, hi);

    // Overlap energies grow by one sample per step down from hi, so they are
    // sums of squares, never differences that could cancel.
    double eB = sumOfSquares (before, std::max (n - hi, 0));
    double eA = sumOfSquares (after + std::min (hi, n), std::max (n - hi, 0));

    double refinedScore = -1.0, refinedCorrelation = 0.0;
    int refinedLag = -1;

    for (int l = hi; l >= lo; --l)
    {
        if (l < hi)
        {
            eB += (double) before[n - l - 1] * (double) before[n - l - 1];
            eA += (double) after[l] * (double) after[l];
        }

        const double norm = std::sqrt (eB * eA);
        if (n - l <= 0 || norm < kMinNorm)
            continue;

        const double c = refinedCorrelations[(size_t) (l - lo)];
        const double s = std::abs (c) / norm;
        // Walking down, ">=" lets the smaller lag win a tie.
        if (s >= refinedScore)
        {
            refinedScore = s;
            refinedCorrelation = c;
            refinedLag = l;
        }
    }

    if (refinedLag >= 0)
    {
        result.lag = refinedLag;
        result.score = refinedScore;
        result.inverted = refinedCorrelation < 0.0;
    }
    return result;
}

void DelayEstimator::correlateAround (const float* before, const float* after, int n, int lo, int hi) noexcept
{
    // Σ_t before[t]·after[t + l] for lo ≤ l ≤ hi over the whole overlap. The
    // floats are converted to double once per block, not once per lag: the
    // blocks run over the samples every lag shares, then each lag adds the
    // few samples only it still overlaps.
    const int lags = hi - lo + 1;
    double* const out = refinedCorrelations.data();
    std::fill (out, out + lags, 0.0);

    const int shared = n - hi;
    for (int start = 0; start < shared; start += kRefineBlock)
    {
        const int length = std::min (kRefineBlock, shared - start);
        std::copy (before + start, before + start + length, beforeBlock.data());
        std::copy (after + start + lo, after + start + lo + length + lags - 1, afterBlock.data());
        accumulateLags (beforeBlock.data(), afterBlock.data(), length, lags, out);
    }

    for (int l = lo; l <= hi; ++l)
    {
        const int first = std::max (shared, 0);
        out[l - lo] += dotProduct (before + first, after + first + l, n - l - first);
    }
}
} // namespace ov
