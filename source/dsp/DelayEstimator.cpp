#include "dsp/DelayEstimator.h"

#include <algorithm>
#include <cmath>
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

    double sumOfSquares (const float* x, int count) noexcept
    {
        double sum = 0.0;
        for (int i = 0; i < count; ++i)
            sum += (double) x[i] * (double) x[i];
        return sum;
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
    fftSize = smallestPowerOfTwoAtLeast (2 * decimatedLength + 2);

    fft.prepare (fftSize);
    beforeSpectrum.assign ((size_t) fftSize, {});
    afterSpectrum.assign ((size_t) fftSize, {});
    beforePrefixEnergy.assign ((size_t) decimatedLength + 2, 0.0);
    afterPrefixEnergy.assign ((size_t) decimatedLength + 2, 0.0);
}

DelayEstimate DelayEstimator::estimateDelay (const float* before, const float* after, int n, int maxLag) noexcept
{
    DelayEstimate result;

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
    auto* const b = beforeSpectrum.data();
    auto* const a = afterSpectrum.data();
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
        b[k] = { meanB, 0.0 };
        a[k] = { meanA, 0.0 };
        pb[k + 1] = pb[k] + meanB * meanB;
        pa[k + 1] = pa[k] + meanA * meanA;
    }
    std::fill (b + count, b + fftSize, std::complex<double> {});
    std::fill (a + count, a + fftSize, std::complex<double> {});

    fft.forward (b);
    fft.forward (a);

    // conj(B)·A, written into a; its inverse is r(τ) = Σ b[t]·a[t + τ].
    for (int k = 0; k < fftSize; ++k)
    {
        const double br = b[k].real(), bi = b[k].imag();
        const double ar = a[k].real(), ai = a[k].imag();
        a[k] = { br * ar + bi * ai, br * ai - bi * ar };
    }
    fft.inverse (a);

    const double scale = 1.0 / fftSize;
    auto correlation = [&] (int index) { return a[index].real() * scale; };

    // Positive lags: AFTER behind BEFORE. The first of equal scores wins.
    const int maxCoarseLag = std::min (count - 1, maxFullLag / d);
    int bestLag = -1;
    double bestScore = 0.0;
    for (int tau = 0; tau <= maxCoarseLag; ++tau)
    {
        const double norm = std::sqrt ((pa[count] - pa[tau]) * pb[count - tau]);
        if (norm >= kMinNorm)
        {
            const double s = std::abs (correlation (tau)) / norm;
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
            bestLeadScore = std::max (bestLeadScore, std::abs (correlation (fftSize - tau)) / norm);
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

        const int overlap = n - l;
        if (overlap <= 0)
            continue;

        const double norm = std::sqrt (eB * eA);
        if (norm < kMinNorm)
            continue;

        const double c = dotProduct (before, after + l, overlap);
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
} // namespace ov
