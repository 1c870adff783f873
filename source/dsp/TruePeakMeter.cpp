#include "dsp/TruePeakMeter.h"

#include "dsp/TruePeakKernels.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#if defined(__SSE2__) || defined(_M_X64)
    #include <emmintrin.h>
    #define OLVO_SSE 1
#else
    #define OLVO_SSE 0
#endif

// The AVX2/FMA and AVX-512 kernels live in files of their own, built for
// those instructions; this one stays at the SSE2 baseline and picks them at
// run time where the processor has them.
#if OLVO_SSE && (defined(__GNUC__) || defined(__clang__))
    #define OLVO_AVX_DISPATCH 1
#else
    // __builtin_cpu_supports belongs to GCC and Clang, so with other compilers isAvailable reports
    // both AVX variants as absent.
    #define OLVO_AVX_DISPATCH 0
#endif

namespace ov
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Eight lanes as plain loops: the kernels' arithmetic spelled out, for
// processors without the vector kernels.
struct ScalarOps
{
    static constexpr int kLanes = 8;
    static constexpr bool kFused = false;
    static constexpr int kGroups = 4;

    struct V
    {
        float lane[kLanes];
    };

    template <typename Function>
    static V each (Function&& function) noexcept
    {
        V r;
        for (int i = 0; i < kLanes; ++i)
            r.lane[i] = function (i);
        return r;
    }

    static V load (const float* p) noexcept { return each ([p] (int i) { return p[i]; }); }
    static void store (float* p, V v) noexcept { std::copy (std::begin (v.lane), std::end (v.lane), p); }
    static V zero() noexcept { return V {}; }
    static V splat (float x) noexcept { return each ([x] (int) { return x; }); }
    static V add (V a, V b) noexcept { return each ([&] (int i) { return a.lane[i] + b.lane[i]; }); }
    static V mulAdd (V a, V b, V c) noexcept { return each ([&] (int i) { return a.lane[i] * b.lane[i] + c.lane[i]; }); }
    static V max (V a, V b) noexcept { return each ([&] (int i) { return std::max (a.lane[i], b.lane[i]); }); }
    static V magnitude (V v) noexcept { return each ([&] (int i) { return std::abs (v.lane[i]); }); }
    static V sanitise (V v) noexcept { return each ([&] (int i) { return sanitiseSample (v.lane[i]); }); }
    static V shiftIn (V cur, V prev) noexcept { return each ([&] (int i) { return i == 0 ? prev.lane[kLanes - 1] : cur.lane[i - 1]; }); }

    static void interleave (V a, V b, V& low, V& high) noexcept
    {
        low = each ([&] (int i) { return i % 2 == 0 ? a.lane[i / 2] : b.lane[i / 2]; });
        high = each ([&] (int i) { return i % 2 == 0 ? a.lane[4 + i / 2] : b.lane[4 + i / 2]; });
    }

    // Every value counts with its magnitude; a local maximum of magnitude
    // is refined to the vertex of the parabola through it and its neighbours.
    static V candidate (V b, V l, V e, V, V, V) noexcept
    {
        return each ([&] (int i)
        {
            const float before = b.lane[i], last = l.lane[i], value = e.lane[i];
            float result = std::abs (value);
            // Ties count, since a peak can lie between two equal values. With before 0, last 1 and
            // value 1, k is -1 and the vertex is 1 + 1 / 8 = 1.125.
            if (std::abs (last) >= std::abs (before) && std::abs (last) >= std::abs (value))
            {
                const float k = before - 2.0f * last + value;
                // Three equal values give k = 0: there is no curve to fit, and result already
                // holds their magnitude.
                if (k != 0.0f)
                    result = std::max (result, std::abs (last - (value - before) * (value - before) / (8.0f * k)));
            }
            return result;
        });
    }

    // The eight-times kernels have two second-stage values per input sample; this folds their
    // candidates into one peak per sample. Lane 5, for example, is the larger of m1's lanes 2 and
    // 3.
    static V pairMaxima (V m0, V m1) noexcept
    {
        return each ([&] (int i)
        {
            const V& m = i < 4 ? m0 : m1;
            return std::max (m.lane[2 * (i % 4)], m.lane[2 * (i % 4) + 1]);
        });
    }

    // A negative n clears every lane. Zero is neutral here because the candidates are magnitudes.
    static V firstLanes (V v, int n) noexcept { return each ([&] (int i) { return i < n ? v.lane[i] : 0.0f; }); }
    static float largest (V v) noexcept { return *std::max_element (std::begin (v.lane), std::end (v.lane)); }
};

#if OLVO_SSE
// Eight lanes as two SSE2 vectors.
struct SseLanes
{
    __m128 low, high;
};

struct SseOps : MaskedDetector<SseOps>
{
    static constexpr int kLanes = 8;
    static constexpr bool kFused = false;
    static constexpr int kGroups = 4;

    using V = SseLanes;
    using Mask = SseLanes;

    static V load (const float* p) noexcept { return { _mm_loadu_ps (p), _mm_loadu_ps (p + 4) }; }
    static void store (float* p, V v) noexcept
    {
        _mm_storeu_ps (p, v.low);
        _mm_storeu_ps (p + 4, v.high);
    }
    static V zero() noexcept { return { _mm_setzero_ps(), _mm_setzero_ps() }; }
    static V splat (float x) noexcept { return { _mm_set1_ps (x), _mm_set1_ps (x) }; }
    static V add (V a, V b) noexcept { return { _mm_add_ps (a.low, b.low), _mm_add_ps (a.high, b.high) }; }
    static V sub (V a, V b) noexcept { return { _mm_sub_ps (a.low, b.low), _mm_sub_ps (a.high, b.high) }; }
    static V mul (V a, V b) noexcept { return { _mm_mul_ps (a.low, b.low), _mm_mul_ps (a.high, b.high) }; }
    static V div (V a, V b) noexcept { return { _mm_div_ps (a.low, b.low), _mm_div_ps (a.high, b.high) }; }
    static V mulAdd (V a, V b, V c) noexcept
    {
        return { _mm_add_ps (_mm_mul_ps (a.low, b.low), c.low), _mm_add_ps (_mm_mul_ps (a.high, b.high), c.high) };
    }
    static V max (V a, V b) noexcept { return { _mm_max_ps (a.low, b.low), _mm_max_ps (a.high, b.high) }; }

    static __m128 magnitude (__m128 v) noexcept { return _mm_and_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))); }
    static V magnitude (V v) noexcept { return { magnitude (v.low), magnitude (v.high) }; }

    static Mask atLeast (V a, V b) noexcept { return { _mm_cmpge_ps (a.low, b.low), _mm_cmpge_ps (a.high, b.high) }; }
    static Mask below (V a, V b) noexcept { return { _mm_cmplt_ps (a.low, b.low), _mm_cmplt_ps (a.high, b.high) }; }
    static Mask nonZero (V v) noexcept { return { _mm_cmpneq_ps (v.low, _mm_setzero_ps()), _mm_cmpneq_ps (v.high, _mm_setzero_ps()) }; }
    static Mask both (Mask a, Mask b) noexcept { return { _mm_and_ps (a.low, b.low), _mm_and_ps (a.high, b.high) }; }
    static V keep (Mask m, V v) noexcept { return { _mm_and_ps (m.low, v.low), _mm_and_ps (m.high, v.high) }; }

    // [x3, y0, y1, y2]
    static __m128 shiftIn (__m128 y, __m128 x) noexcept
    {
        // The inner shuffle gives [x3, x3, y0, y0]; the outer one takes its lanes 0 and 2, then y1
        // and y2.
        return _mm_shuffle_ps (_mm_shuffle_ps (x, y, _MM_SHUFFLE (0, 0, 3, 3)), y, _MM_SHUFFLE (2, 1, 2, 0));
    }
    static V shiftIn (V cur, V prev) noexcept { return { shiftIn (cur.low, prev.high), shiftIn (cur.high, cur.low) }; }

    static void interleave (V a, V b, V& low, V& high) noexcept
    {
        // The unpacks give [a0 b0 a1 b1] and [a2 b2 a3 b3], so low needs only the low halves of a
        // and b.
        low = { _mm_unpacklo_ps (a.low, b.low), _mm_unpackhi_ps (a.low, b.low) };
        high = { _mm_unpacklo_ps (a.high, b.high), _mm_unpackhi_ps (a.high, b.high) };
    }

    static __m128 pairMaxima (__m128 a, __m128 b) noexcept
    {
        // The first shuffle collects lanes 0 and 2 of a and b, the second lanes 1 and 3, so each
        // lane meets its pair partner.
        return _mm_max_ps (_mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)), _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
    }
    static V pairMaxima (V m0, V m1) noexcept { return { pairMaxima (m0.low, m0.high), pairMaxima (m1.low, m1.high) }; }

    static V firstLanes (V v, int n) noexcept
    {
        // Eight set entries, then eight zeros: a window of eight that starts at 8 - n has n set
        // entries in front. For n = 3 it starts at index 5 and covers three set entries and five
        // zeros.
        static constexpr int kMask[2 * kLanes] = { -1, -1, -1, -1, -1, -1, -1, -1 };
        // The clamp keeps the window inside the table. With 3 samples left, processEightTimes asks
        // for 6 - 8 = -2 lanes of its second vector; with 7 left, for 14 of its first.
        const int* const mask = kMask + kLanes - std::clamp (n, 0, kLanes);
        return { _mm_and_ps (v.low, _mm_castsi128_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (mask)))),
                 _mm_and_ps (v.high, _mm_castsi128_ps (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (mask + 4)))) };
    }

    static float largest (V v) noexcept
    {
        // Each step halves the contenders: eight lanes to four, to two, to one in lane 0.
        __m128 m = _mm_max_ps (v.low, v.high);
        m = _mm_max_ps (m, _mm_movehl_ps (m, m));
        m = _mm_max_ss (m, _mm_shuffle_ps (m, m, 1));
        return _mm_cvtss_f32 (m);
    }
};
#endif
} // namespace

bool TruePeakMeter::isAvailable (Implementation implementation) noexcept
{
    switch (implementation)
    {
        case Implementation::fastest:
        case Implementation::portable:
            return true;
        case Implementation::baseline:
            return OLVO_SSE != 0;
        case Implementation::avx2:
#if OLVO_AVX_DISPATCH
            __builtin_cpu_init();
            return avxKernel() != nullptr && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
            return false;
#endif
        case Implementation::avx512:
#if OLVO_AVX_DISPATCH
            __builtin_cpu_init();
            return avx512Kernel() != nullptr && __builtin_cpu_supports ("avx512f");
#else
            return false;
#endif
    }
    return false;
}

// The filters are defined in fractions of the rate, so they are the same at
// every rate (the class comment gives the measured reasons).
void TruePeakMeter::prepare (double /* sampleRate */, Implementation implementation) noexcept
{
    // First stage: Hann-windowed sinc centred half-way between taps
    // half - 1 and half, normalised to unit gain at DC. Its 256 taps make
    // the transition band narrow (about +-2 / 256 x rate around half the
    // rate), so that content close to half the rate, which clipped and
    // limited masters carry, is kept. It is symmetric, so only its first
    // half is kept.
    {
        constexpr int half = kMaxTaps / 2;
        double h[kMaxTaps / 2] {};
        double sum = 0.0;
        for (int i = 0; i < half; ++i)
        {
            const double x = (i - half + 0.5) * kPi;
            h[i] = (0.5 + 0.5 * std::cos (x / half)) * std::sin (x) / x;
            sum += 2.0 * h[i];
        }
        for (int i = 0; i < half; ++i)
            foldedCoefficients[i] = static_cast<float> (h[i] / sum);
    }
    for (int i = 0; i < kMaxTaps / 2; ++i)
        coefficients[i] = coefficients[kMaxTaps - 1 - i] = foldedCoefficients[i];

    // Second stage: phase p interpolates p / 4 of the way from the value 8
    // places back towards the next one. It sees the first stage's values,
    // whose spectrum ends near a quarter of their rate, so a short filter
    // with a wide transition band suffices: with its 16 taps the estimator
    // reads steady sines within +0.02 dB of their peak.
    std::fill (&spreadWeights[0][0][0][0], &spreadWeights[0][0][0][0] + sizeof (spreadWeights) / sizeof (float), 0.0f);
    for (int p = 1; p < kMaxPhases; ++p)
    {
        const double f = (double) p / kMaxPhases;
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
            for (auto& copy : spreadWeights)
                std::fill (std::begin (copy[p - 1][kStageTwoTaps - 1 - j]), std::end (copy[p - 1][kStageTwoTaps - 1 - j]),
                           static_cast<float> (g[j] / sum));
    }

    if (implementation == Implementation::fastest)
        implementation = isAvailable (Implementation::avx512) ? Implementation::avx512
                         : isAvailable (Implementation::avx2) ? Implementation::avx2
                                                              : Implementation::baseline;
    if (! isAvailable (implementation))
        implementation = Implementation::baseline;

    chosen = Implementation::portable;
    kernel = &TruePeakMeter::portableBlocks;
#if OLVO_SSE
    if (implementation != Implementation::portable)
    {
        chosen = Implementation::baseline;
        kernel = &TruePeakMeter::sseBlocks;
    }
#endif
    if (implementation == Implementation::avx2)
    {
        chosen = implementation;
        kernel = avxKernel();
    }
    if (implementation == Implementation::avx512)
    {
        chosen = implementation;
        kernel = avx512Kernel();
    }

    reset();
}

void TruePeakMeter::reset() noexcept
{
    std::fill (std::begin (line), std::end (line), 0.0f);
    std::fill (std::begin (values), std::end (values), 0.0f);
    // The first stage reads taps - 1 samples from before lineEnd, so the first block needs that
    // many zeros ahead of it.
    lineEnd = kMaxTaps;
    recent[0] = recent[1] = 0.0f;
}

float TruePeakMeter::portableBlocks (TruePeakMeter& m, const float* samples, int count, float* peaks) noexcept
{
    return m.processEightTimes<ScalarOps> (samples, count, peaks);
}

float TruePeakMeter::sseBlocks (TruePeakMeter& m, const float* samples, int count, float* peaks) noexcept
{
#if OLVO_SSE
    return m.processEightTimes<SseOps> (samples, count, peaks);
#else
    return portableBlocks (m, samples, count, peaks);
#endif
}
} // namespace ov
