#include "dsp/TruePeakMeter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#if defined(__SSE2__) || defined(_M_X64)
    #include "dsp/TruePeakKernels.h"
    #define OLVO_SSE 1
#else
    #define OLVO_SSE 0
#endif

// The AVX2/FMA kernels live in their own file, built for those
// instructions; this one stays at the SSE2 baseline and picks them at run
// time where the processor has them.
#if OLVO_SSE && (defined(__GNUC__) || defined(__clang__))
    #define OLVO_AVX_DISPATCH 1
#else
    #define OLVO_AVX_DISPATCH 0
#endif

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Peak detector over sequence[2 ...], continuing from sequence[0]
// (beforeLast) and sequence[1] (last): every value counts with its
// magnitude, and a local maximum of magnitude is refined to the vertex of
// the parabola through it and its neighbours.
float detectPeak (const float* sequence, int count) noexcept
{
    float result = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const float b = sequence[i], l = sequence[i + 1], e = sequence[i + 2];
        if (std::abs (l) >= std::abs (b) && std::abs (l) >= std::abs (e))
        {
            const float k = b - 2.0f * l + e;
            if (k != 0.0f)
                result = std::max (result, std::abs (l - (e - b) * (e - b) / (8.0f * k)));
        }
        result = std::max (result, std::abs (e));
    }
    return result;
}

#if OLVO_SSE
// Vector operations the kernel is written in; the AVX set runs the same
// kernel eight lanes wide with fused multiply-adds.
struct SseOps
{
    using V = __m128;
    static constexpr int kWidth = 4;

    static V load (const float* p) noexcept { return _mm_loadu_ps (p); }
    static V zero() noexcept { return _mm_setzero_ps(); }
    static V splat (const float* p) noexcept { return _mm_load1_ps (p); }
    static V add (V a, V b) noexcept { return _mm_add_ps (a, b); }
    static V mulAdd (V a, V b, V c) noexcept { return _mm_add_ps (_mm_mul_ps (a, b), c); }
    static __m128 narrow (V a, V b) noexcept { return _mm_add_ps (a, b); }
    static float detect (const V* rows, float* recent) noexcept;
};

// The peak detector on the eight emitted values e0..e7, four at a time,
// with masks instead of branches. recent holds beforeLast and last and is
// updated to e6 and e7.
inline float SseOps::detect (const V* rows, float* recent) noexcept
{
    const __m128 low = rows[0], high = rows[1];
    const __m128 previous = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (recent)); // bL, last
    _mm_storeh_pi (reinterpret_cast<__m64*> (recent), high);

    // Each value with the one and the two before it.
    const __m128 lastLow = _mm_shuffle_ps (_mm_shuffle_ps (previous, low, _MM_SHUFFLE (0, 0, 1, 1)), low, _MM_SHUFFLE (2, 1, 2, 0));
    const __m128 lastHigh = _mm_shuffle_ps (_mm_shuffle_ps (low, high, _MM_SHUFFLE (0, 0, 3, 3)), high, _MM_SHUFFLE (2, 1, 2, 0));
    const __m128 beforeLow = _mm_shuffle_ps (previous, low, _MM_SHUFFLE (1, 0, 1, 0));
    const __m128 beforeHigh = _mm_shuffle_ps (low, high, _MM_SHUFFLE (1, 0, 3, 2));

    const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 zero = _mm_setzero_ps();
    const __m128 eight = _mm_set1_ps (8.0f);

    const auto candidates = [&] (__m128 b, __m128 l, __m128 e)
    {
        const __m128 k = _mm_add_ps (_mm_sub_ps (b, _mm_add_ps (l, l)), e);
        const __m128 d = _mm_sub_ps (e, b);
        // A zero k divides by zero harmlessly: that lane is masked out.
        const __m128 vertex = _mm_and_ps (_mm_sub_ps (l, _mm_div_ps (_mm_mul_ps (d, d), _mm_mul_ps (eight, k))), magnitudeMask);
        const __m128 absB = _mm_and_ps (b, magnitudeMask);
        const __m128 absL = _mm_and_ps (l, magnitudeMask);
        const __m128 absE = _mm_and_ps (e, magnitudeMask);
        const __m128 isMaximum = _mm_and_ps (_mm_and_ps (_mm_cmpge_ps (absL, absB), _mm_cmpge_ps (absL, absE)),
                                             _mm_cmpneq_ps (k, zero));
        return _mm_max_ps (_mm_and_ps (isMaximum, vertex), absE);
    };

    __m128 best = _mm_max_ps (candidates (beforeLow, lastLow, low), candidates (beforeHigh, lastHigh, high));
    best = _mm_max_ps (best, _mm_movehl_ps (best, best));
    best = _mm_max_ss (best, _mm_shuffle_ps (best, best, 1));
    return _mm_cvtss_f32 (best);
}

#endif
} // namespace

void TruePeakMeter::prepare (double sampleRate, Implementation implementation) noexcept
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        sampleRate = 48000.0;

    upsampleTwice = sampleRate <= 100000.0;
    phases = upsampleTwice ? 4 : 2;
    taps = sampleRate <= 50000.0 ? 256 : 64;

    // First stage: Hann-windowed sinc centred half-way between taps
    // half - 1 and half, normalised to unit gain at DC. It is symmetric;
    // mirroring the first half keeps it exactly so in single precision.
    std::fill (std::begin (firstCoefficients), std::end (firstCoefficients), 0.0f);
    {
        const int half = taps / 2;
        double h[kMaxTaps] {};
        double sum = 0.0;
        for (int i = 0; i < half; ++i)
        {
            const double x = (i - half + 0.5) * kPi;
            h[i] = h[taps - 1 - i] = (0.5 + 0.5 * std::cos (x / half)) * std::sin (x) / x;
            sum += 2.0 * h[i];
        }
        for (int i = 0; i < taps; ++i)
            firstCoefficients[i] = static_cast<float> (h[i] / sum);

        std::fill (std::begin (foldedCoefficients), std::end (foldedCoefficients), 0.0f);
        for (int k = 0; k + 1 < half; ++k)
            foldedCoefficients[k] = firstCoefficients[k + 1];
    }

    // Second stage: weights[p][i] applies to window value i (oldest first,
    // i = 15 the newest). Phase 0 is the value 8 places back; phase p
    // interpolates p / phases of the way from it towards the next one.
    float weights[kMaxPhases][kStageTwoTaps] {};
    weights[0][7] = 1.0f;
    for (int p = 1; p < phases; ++p)
    {
        const double f = (double) p / phases;
        double g[kStageTwoTaps] {};
        double sum = 0.0;
        for (int j = 0; j < kStageTwoTaps; ++j)
        {
            const double t = (j - 8 + f) * kPi;
            g[j] = (0.5 + 0.5 * std::cos (t / 9.0)) * std::sin (t) / t;
            sum += g[j];
        }
        // g[j] weighs the value j places before the newest.
        for (int j = 0; j < kStageTwoTaps; ++j)
            weights[p][kStageTwoTaps - 1 - j] = static_cast<float> (g[j] / sum);
    }

    std::fill (std::begin (secondMatrix), std::end (secondMatrix), 0.0f);
    if (upsampleTwice)
    {
        for (int push = 0; push < 2; ++push)
            for (int p = 0; p < phases; ++p)
                for (int i = 0; i < kStageTwoTaps; ++i)
                    secondMatrix[(i + push) * kMaxEmitted + push * phases + p] = weights[p][i];
    }
    else
    {
        std::copy (std::begin (weights[1]), std::end (weights[1]), secondMatrix);
    }

    kernel = &TruePeakMeter::portable;
#if OLVO_SSE
    if (implementation != Implementation::portable)
        kernel = ! upsampleTwice ? &TruePeakMeter::twiceSse
                                 : taps == kMaxTaps ? &TruePeakMeter::eightTimesSse256 : &TruePeakMeter::eightTimesSse64;
#endif
#if OLVO_AVX_DISPATCH
    __builtin_cpu_init();
    if (implementation == Implementation::fastest && upsampleTwice
        && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        if (const Kernel avx = avxKernel (taps))
            kernel = avx;
#endif

    reset();
}

void TruePeakMeter::reset() noexcept
{
    std::fill (std::begin (firstLine), std::end (firstLine), 0.0f);
    std::fill (std::begin (reversedLine), std::end (reversedLine), 0.0f);
    std::fill (std::begin (secondLine), std::end (secondLine), 0.0f);
    firstWrite = 0;
    secondWrite = 0;
    recent[0] = recent[1] = 0.0f;
    pendingDelayed = pendingHalfway = 0.0f;
}

#if OLVO_SSE
float TruePeakMeter::eightTimesSse256 (TruePeakMeter& m, float sample) noexcept
{
    return m.processEightTimes<SseOps, kMaxTaps> (sample);
}

float TruePeakMeter::eightTimesSse64 (TruePeakMeter& m, float sample) noexcept
{
    return m.processEightTimes<SseOps, kMaxTaps / 4> (sample);
}

float TruePeakMeter::twiceSse (TruePeakMeter& m, float sample) noexcept
{
    return m.processTwiceSse (sample);
}
#else
float TruePeakMeter::eightTimesSse256 (TruePeakMeter& m, float sample) noexcept { return m.processPortable (sample); }
float TruePeakMeter::eightTimesSse64 (TruePeakMeter& m, float sample) noexcept { return m.processPortable (sample); }
float TruePeakMeter::twiceSse (TruePeakMeter& m, float sample) noexcept { return m.processPortable (sample); }
#endif

float TruePeakMeter::portable (TruePeakMeter& m, float sample) noexcept
{
    return m.processPortable (sample);
}

#if OLVO_SSE
// Above 100 kHz: one push, the value 8 places back and the half-way point.
float TruePeakMeter::processTwiceSse (float sample) noexcept
{
    secondLine[secondWrite] = sample;
    secondLine[secondWrite + kLineRing] = sample;
    const float* const window = secondLine + secondWrite + kLineRing - (kStageTwoTaps - 1);
    secondWrite = (secondWrite + 1) & (kLineRing - 1);

    // The newest four values were stored by the last calls one float at a
    // time; a vector load over them would wait for those stores to reach the
    // cache, so they are weighed one by one, the newest from its register.
    __m128 sum = _mm_setzero_ps();
    for (int i = 0; i < kStageTwoTaps - 4; i += 4)
        sum = _mm_add_ps (sum, _mm_mul_ps (_mm_loadu_ps (secondMatrix + i), _mm_loadu_ps (window + i)));
    const float newest = secondMatrix[12] * window[12] + secondMatrix[13] * window[13]
                         + secondMatrix[14] * window[14] + secondMatrix[15] * sample;
    const __m128 halfway = _mm_set_ss (horizontalSum (sum) + newest);

    // e = [e0, e1], l = [last, e0], b = [beforeLast, last]; lanes 2 and 3 are not used.
    const __m128 e = _mm_unpacklo_ps (_mm_load_ss (window + 7), halfway);
    const __m128 b = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (recent));
    const __m128 l = _mm_unpacklo_ps (_mm_shuffle_ps (b, b, _MM_SHUFFLE (1, 1, 1, 1)), e);
    _mm_storel_pi (reinterpret_cast<__m64*> (recent), e);

    const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 k = _mm_add_ps (_mm_sub_ps (b, _mm_add_ps (l, l)), e);
    const __m128 d = _mm_sub_ps (e, b);
    const __m128 vertex = _mm_and_ps (_mm_sub_ps (l, _mm_div_ps (_mm_mul_ps (d, d), _mm_mul_ps (_mm_set1_ps (8.0f), k))), magnitudeMask);
    const __m128 absB = _mm_and_ps (b, magnitudeMask);
    const __m128 absL = _mm_and_ps (l, magnitudeMask);
    const __m128 absE = _mm_and_ps (e, magnitudeMask);
    const __m128 isMaximum = _mm_and_ps (_mm_and_ps (_mm_cmpge_ps (absL, absB), _mm_cmpge_ps (absL, absE)),
                                         _mm_cmpneq_ps (k, _mm_setzero_ps()));
    const __m128 best = _mm_max_ps (_mm_and_ps (isMaximum, vertex), absE);
    return _mm_cvtss_f32 (_mm_max_ss (best, _mm_shuffle_ps (best, best, 1)));
}
#endif

// The same computation in plain loops, for processors without the vector
// kernels.
float TruePeakMeter::processPortable (float sample) noexcept
{
    const auto push = [this] (float value)
    {
        secondLine[secondWrite] = value;
        secondLine[secondWrite + kLineRing] = value;
        const int newest = secondWrite + kLineRing;
        secondWrite = (secondWrite + 1) & (kLineRing - 1);
        return newest;
    };

    float sequence[2 + kMaxEmitted] { recent[0], recent[1] };
    int count = 0;

    if (upsampleTwice)
    {
        firstLine[firstWrite] = sample;
        firstLine[firstWrite + taps] = sample;
        const float* const firstWindow = firstLine + firstWrite + 1;
        firstWrite = (firstWrite + 1) & (taps - 1);

        push (pendingDelayed);
        const float* const window = secondLine + push (pendingHalfway) - (kMaxColumns - 1);

        pendingDelayed = firstWindow[taps / 2 - 1];
        pendingHalfway = 0.0f;
        for (int i = 0; i < taps; ++i)
            pendingHalfway += firstCoefficients[i] * firstWindow[i];

        count = kMaxEmitted;
        for (int r = 0; r < count; ++r)
        {
            float value = 0.0f;
            for (int m = 0; m < kMaxColumns; ++m)
                value += secondMatrix[m * kMaxEmitted + r] * window[m];
            sequence[2 + r] = value;
        }
    }
    else
    {
        const float* const window = secondLine + push (sample) - (kStageTwoTaps - 1);
        float halfway = 0.0f;
        for (int m = 0; m < kStageTwoTaps; ++m)
            halfway += secondMatrix[m] * window[m];

        count = 2;
        sequence[2] = window[7];
        sequence[3] = halfway;
    }

    recent[0] = sequence[count];
    recent[1] = sequence[count + 1];
    return detectPeak (sequence, count);
}
