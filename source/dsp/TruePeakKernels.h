#pragma once

// The true-peak meter's oversampling kernel, written once over a set of
// vector operations and included by the file of each instruction set: the
// SSE2 baseline (TruePeakMeter.cpp) and AVX2/FMA (TruePeakAvx.cpp, built
// with those instructions enabled). Everything here has internal linkage,
// so the linker can never hand the baseline a copy built for AVX2.

#include "dsp/TruePeakMeter.h"

#include <immintrin.h>

namespace
{
float horizontalSum (__m128 v) noexcept
{
    v = _mm_add_ps (v, _mm_movehl_ps (v, v));
    v = _mm_add_ss (v, _mm_shuffle_ps (v, v, 1));
    return _mm_cvtss_f32 (v);
}

// First stage: the dot product of the coefficients with the newest Taps
// samples. The coefficients are symmetric, so each sample is added to its
// mirror before weighting: oldestFirst[k] pairs with newestFirst[k], weighed
// by folded[k]. Four interleaved partial sums keep the chains short.
template <typename Ops, int Taps>
inline float foldedDot (const float* folded, const float* oldestFirst, const float* newestFirst) noexcept
{
    using V = typename Ops::V;
    constexpr int vectors = Taps / 2 / Ops::kWidth;
    constexpr int chains = 4;
    static_assert (vectors % chains == 0);

    V partial[chains];
    for (auto& p : partial)
        p = Ops::zero();
    for (int i = 0; i < vectors; i += chains)
        for (int c = 0; c < chains; ++c)
        {
            const int offset = (i + c) * Ops::kWidth;
            partial[c] = Ops::mulAdd (Ops::load (folded + offset),
                                      Ops::add (Ops::load (oldestFirst + offset), Ops::load (newestFirst + offset)),
                                      partial[c]);
        }

    return horizontalSum (Ops::narrow (Ops::add (partial[0], partial[2]), Ops::add (partial[1], partial[3])));
}

// Second stage for two pushes: the eight emitted values, in time order, as
// the sum over 17 columns of column * window value (four partial sums; the
// newest value's column comes last, so the first stage's result is needed
// as late as possible).
template <typename Ops>
inline void emitEight (const float* matrix, const float* window, typename Ops::V* rows) noexcept
{
    using V = typename Ops::V;
    constexpr int perColumn = 8 / Ops::kWidth;
    constexpr int columns = TruePeakMeter::kStageTwoTaps + 1;

    V partial[4][perColumn];
    for (auto& chain : partial)
        for (auto& p : chain)
            p = Ops::zero();
    for (int m = 0; m < columns; ++m)
    {
        const V value = Ops::splat (window + m);
        for (int r = 0; r < perColumn; ++r)
            partial[m % 4][r] = Ops::mulAdd (Ops::load (matrix + m * 8 + r * Ops::kWidth), value, partial[m % 4][r]);
    }

    for (int r = 0; r < perColumn; ++r)
        rows[r] = Ops::add (Ops::add (partial[1][r], partial[2][r]), Ops::add (partial[3][r], partial[0][r]));
}
} // namespace

template <typename Ops, int Taps>
inline float TruePeakMeter::processEightTimes (float sample) noexcept
{
    // Written forwards at firstWrite, backwards at Taps - 1 - firstWrite.
    const int backwards = Taps - 1 - firstWrite;
    firstLine[firstWrite] = sample;
    firstLine[firstWrite + Taps] = sample;
    reversedLine[backwards] = sample;
    reversedLine[backwards + Taps] = sample;
    const float* const window = firstLine + firstWrite + 1; // oldest first, window[Taps - 1] = sample
    firstWrite = (firstWrite + 1) & (Taps - 1);

    // The previous sample's pair goes through the second stage while this
    // sample's pair is computed.
    const float delayed = pendingDelayed;
    const float halfway = pendingHalfway;

    // The input delayed by Taps / 2, then the point half a sample later. The
    // sample just written pairs with the oldest one outside the vector loop:
    // a vector load of a value stored moments ago by a single-float store
    // would wait for the store to reach the cache. The vector loop pairs
    // window[k + 1] with the sample k + 1 places back.
    pendingDelayed = window[Taps / 2 - 1];
    pendingHalfway = foldedDot<Ops, Taps> (foldedCoefficients, window + 1, reversedLine + backwards + 1)
                     + firstCoefficients[0] * (window[0] + sample);

    secondLine[secondWrite] = delayed;
    secondLine[secondWrite + kLineRing] = delayed;
    const int newest = ((secondWrite + 1) & (kLineRing - 1)) + kLineRing;
    secondLine[newest - kLineRing] = halfway;
    secondLine[newest] = halfway;
    secondWrite = (secondWrite + 2) & (kLineRing - 1);

    typename Ops::V rows[8 / Ops::kWidth];
    emitEight<Ops> (secondMatrix, secondLine + newest - (kMaxColumns - 1), rows);
    return Ops::detect (rows, recent);
}
