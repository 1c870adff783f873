#pragma once

// The true-peak meter's block kernels, written once over a set of vector
// operations (Ops) and included by the file of each instruction set: plain
// loops and SSE2 (TruePeakMeter.cpp), AVX2/FMA (TruePeakAvx.cpp) and
// AVX-512 (TruePeakAvx512.cpp), each file built with its instructions enabled.
//
// Everything here has internal linkage and calls no function of the
// standard library: an inline function shared with other files could be
// emitted by a file built for wider instructions and picked by the linker
// for the baseline.
//
// Ops provides, on V (kLanes floats, 8 or 16):
//   kLanes; kFused (mulAdd rounds once) and kGroups (first-stage vectors
//     computed side by side, as many as the registers hold);
//   load, store, zero, splat, add, mulAdd (a * b + c), max, magnitude,
//   sanitise (NaN, infinity and magnitudes outside [2^-66, 2^50) become 0),
//   shiftIn (cur, prev) = [prev(last lane), cur0 .. cur(kLanes - 2)],
//   interleave (a, b, low, high): low = [a0 b0 a1 b1 ...] from the first
//     halves of a and b, high from the second halves,
//   candidate (b, l, e, |b|, |l|, |e|): per lane, the detector's estimate for
//     value e after beforeLast b and last l,
//   pairMaxima (m0, m1): lane s the larger of lanes 2s and 2s + 1 of [m0, m1],
//   firstLanes (v, n): lanes from n on set to 0,
//   largest (v): the largest lane.
// The vector Ops take sanitise and candidate from MaskedDetector below.

#include "dsp/TruePeakMeter.h"

#include <cstring>

namespace ov
{
namespace
{
// The first stage's length.
constexpr int kTaps = TruePeakMeter::kMaxTaps;

// NaN and infinity are metered as silence. So are finite samples from 2^50
// (about +300 dBFS) up, where single-precision intermediates (the parabola
// squares differences) could overflow, and samples below 2^-66 (about
// -400 dBFS), so the filters never meet a subnormal operand.
constexpr float kSmallestKept = 0x1p-66f;
constexpr float kLargestKept = 0x1p50f;

inline float sanitiseSample (float x) noexcept
{
    const float magnitude = x < 0.0f ? -x : x;
    return magnitude >= kSmallestKept && magnitude < kLargestKept ? x : 0.0f;
}

// sanitise and candidate for the vector Ops (V), written once over their
// lane compares. Ops gives, besides the above, sub, mul, div and a Mask
// type (a vector of lane masks, or AVX-512's mask register) with
// atLeast (a >= b) and below (a < b), both false for NaN, nonZero (true for
// NaN), both (a and b) and keep (mask, v): v where the mask is set, else 0.
// The plain loops spell the two out instead.
template <typename Ops>
struct MaskedDetector
{
    // V is deduced: Ops is still incomplete where it derives from this.
    template <typename V>
    static V sanitise (V v) noexcept
    {
        // NaN fails both comparisons.
        const V m = Ops::magnitude (v);
        return Ops::keep (Ops::both (Ops::atLeast (m, Ops::splat (kSmallestKept)), Ops::below (m, Ops::splat (kLargestKept))), v);
    }

    template <typename V>
    static V candidate (V b, V l, V e, V absB, V absL, V absE) noexcept
    {
        const V k = Ops::add (Ops::sub (b, Ops::add (l, l)), e);
        const V d = Ops::sub (e, b);
        // A zero k divides by zero harmlessly: that lane is masked out.
        const V vertex = Ops::magnitude (Ops::sub (l, Ops::div (Ops::mul (d, d), Ops::mul (Ops::splat (8.0f), k))));
        const auto isMaximum = Ops::both (Ops::atLeast (absL, Ops::max (absB, absE)), Ops::nonZero (k));
        return Ops::max (Ops::keep (isMaximum, vertex), absE);
    }
};

inline int smaller (int a, int b) noexcept
{
    return a < b ? a : b;
}

template <int Lanes>
inline int roundUpToLanes (int n) noexcept
{
    return (n + Lanes - 1) & ~(Lanes - 1);
}

// Copies sanitised samples to out, then zeroes up to whole vectors.
template <typename Ops>
inline void stageSamples (const float* samples, int count, float* out) noexcept
{
    constexpr int lanes = Ops::kLanes;
    int i = 0;
    for (; i + lanes <= count; i += lanes)
        Ops::store (out + i, Ops::sanitise (Ops::load (samples + i)));
    for (; i < count; ++i)
        out[i] = sanitiseSample (samples[i]);
    for (; i < roundUpToLanes<lanes> (count); ++i)
        out[i] = 0.0f;
}

// Raises peaks[0 .. count) to the per-sample estimates in lanes 0 .. count.
template <typename Ops>
inline void raisePeaks (typename Ops::V estimates, float* peaks, int count) noexcept
{
    if (count == Ops::kLanes)
    {
        Ops::store (peaks, Ops::max (Ops::load (peaks), estimates));
        return;
    }

    alignas (64) float lanes[Ops::kLanes];
    Ops::store (lanes, estimates);
    for (int i = 0; i < count; ++i)
        peaks[i] = lanes[i] > peaks[i] ? lanes[i] : peaks[i];
}

// The first stage's output for Groups x kLanes consecutive samples, the
// first at line[0]: the half-way point after each sample, written after the
// input delayed by kTaps / 2 as a pair of second-stage values.
template <typename Ops, int Groups>
inline void writeHalfwayValues (const float* line, const typename Ops::V (&sums)[Groups], float* values) noexcept
{
    constexpr int lanes = Ops::kLanes;
    for (int g = 0; g < Groups; ++g)
    {
        typename Ops::V low, high;
        Ops::interleave (Ops::load (line + g * lanes - kTaps / 2), sums[g], low, high);
        Ops::store (values + 2 * g * lanes, low);
        Ops::store (values + 2 * g * lanes + lanes, high);
    }
}

// Without a fused multiply-add the symmetric filter costs least folded: each
// sample is added to its mirror before weighing. Even and odd taps sum
// apart, so every group sees the same arithmetic whatever the number of groups.
template <typename Ops, int Groups>
inline void halfwayPointsFolded (const float* folded, const float* line, float* values) noexcept
{
    using V = typename Ops::V;
    constexpr int lanes = Ops::kLanes;
    constexpr int half = kTaps / 2;

    V sums[Groups][2];
    for (auto& group : sums)
        group[0] = group[1] = Ops::zero();

    for (int k = 0; k < half; k += 2)
        for (int parity = 0; parity < 2; ++parity)
        {
            const V weight = Ops::splat (folded[k + parity]);
            for (int g = 0; g < Groups; ++g)
            {
                const float* const first = line + g * lanes;
                const V pair = Ops::add (Ops::load (first - (kTaps - 1) + k + parity), Ops::load (first - k - parity));
                sums[g][parity] = Ops::mulAdd (weight, pair, sums[g][parity]);
            }
        }

    V total[Groups];
    for (int g = 0; g < Groups; ++g)
        total[g] = Ops::add (sums[g][0], sums[g][1]);
    writeHalfwayValues<Ops, Groups> (line, total, values);
}

// With a fused multiply-add, one instruction per tap beats the folded form's
// add, load and multiply-add per pair of taps. The taps are summed oldest
// first into one sum per output, so every group sees the same arithmetic
// whatever the number of groups.
template <typename Ops, int Groups>
inline void halfwayPointsFused (const float* coefficients, const float* line, float* values) noexcept
{
    using V = typename Ops::V;
    constexpr int lanes = Ops::kLanes;

    V sums[Groups];
    for (auto& sum : sums)
        sum = Ops::zero();

    const float* const oldest = line - (kTaps - 1);
#if defined(__GNUC__)
    #pragma GCC unroll 8
#endif
    for (int i = 0; i < kTaps; ++i)
    {
        const V weight = Ops::splat (coefficients[i]);
        for (int g = 0; g < Groups; ++g)
            sums[g] = Ops::mulAdd (weight, Ops::load (oldest + g * lanes + i), sums[g]);
    }

    writeHalfwayValues<Ops, Groups> (line, sums, values);
}

template <typename Ops, int Groups>
inline void halfwayPoints (const float* folded, const float* coefficients, const float* line, float* values) noexcept
{
    if constexpr (Ops::kFused)
        halfwayPointsFused<Ops, Groups> (coefficients, line, values);
    else
        halfwayPointsFolded<Ops, Groups> (folded, line, values);
}

// The first stage over `count` staged samples from first[0] on, values
// written from values[0] on: whole runs of kGroups vectors, then the rest
// in smaller runs.
template <typename Ops>
inline void firstStage (const float* folded, const float* coefficients, const float* first, int count, float* values) noexcept
{
    constexpr int lanes = Ops::kLanes;
    constexpr int groups = Ops::kGroups;
    int n = 0;
    for (; n + groups * lanes <= count; n += groups * lanes)
        halfwayPoints<Ops, groups> (folded, coefficients, first + n, values + 2 * n);
    if constexpr (groups > 4)
        for (; n + 4 * lanes <= count; n += 4 * lanes)
            halfwayPoints<Ops, 4> (folded, coefficients, first + n, values + 2 * n);
    for (; n < count; n += lanes)
        halfwayPoints<Ops, 1> (folded, coefficients, first + n, values + 2 * n);
}

// Weight i of a second-stage phase as a whole vector (spread across the
// lanes by prepare), so that the multiply-add reads it straight from memory.
template <typename Ops>
inline typename Ops::V weight (const float* spread, int i) noexcept
{
    return Ops::load (spread + i * TruePeakMeter::kWidestLanes);
}

// The second stage and the peak detector for the kLanes values from
// values[0] on: each emits phase 0 (the value 8 places back), then phases 1
// to 3 (e0 .. e3), and the value before the first supplies its predecessors,
// its phase 2 (before2, beforeLast) and 3 (before3, last). Returns each
// value's largest candidate; e2 and e3 become this run's phases 2 and 3.
template <typename Ops>
inline typename Ops::V detectFourPhases (const float* spread, const float* values, typename Ops::V before2,
                                         typename Ops::V before3, typename Ops::V& e2, typename Ops::V& e3) noexcept
{
    using V = typename Ops::V;
    constexpr int taps = TruePeakMeter::kStageTwoTaps;

    // Tap by tap, each window of values feeds the three phases.
    V e1 = Ops::zero();
    e2 = e3 = Ops::zero();
    for (int i = 0; i < taps; ++i)
    {
        const V x = Ops::load (values - (taps - 1) + i);
        e1 = Ops::mulAdd (weight<Ops> (spread, i), x, e1);
        e2 = Ops::mulAdd (weight<Ops> (spread, taps + i), x, e2);
        e3 = Ops::mulAdd (weight<Ops> (spread, 2 * taps + i), x, e3);
    }

    const V e0 = Ops::load (values - 8);
    const V shifted2 = Ops::shiftIn (e2, before2);
    const V shifted3 = Ops::shiftIn (e3, before3);
    const V size0 = Ops::magnitude (e0), size1 = Ops::magnitude (e1);
    const V size2 = Ops::magnitude (e2), size3 = Ops::magnitude (e3);
    const V sizeShifted3 = Ops::magnitude (shifted3);
    const V c0 = Ops::candidate (shifted2, shifted3, e0, Ops::magnitude (shifted2), sizeShifted3, size0);
    const V c1 = Ops::candidate (shifted3, e0, e1, sizeShifted3, size0, size1);
    const V c2 = Ops::candidate (e0, e1, e2, size0, size1, size2);
    const V c3 = Ops::candidate (e1, e2, e3, size1, size2, size3);
    return Ops::max (Ops::max (c0, c1), Ops::max (c2, c3));
}
} // namespace

// Makes room in the line and stages the next samples there; returns how
// many (up to kStaged).
template <typename Ops>
inline int TruePeakMeter::stage (const float* samples, int count) noexcept
{
    const int staged = smaller (count, kStaged);
    if (lineEnd + staged > kMaxTaps + kStaged)
    {
        std::memmove (line, line + lineEnd - kMaxTaps, sizeof (float) * kMaxTaps);
        lineEnd = kMaxTaps;
    }
    stageSamples<Ops> (samples, staged, line + lineEnd);
    return staged;
}

template <typename Ops>
inline float TruePeakMeter::processEightTimes (const float* samples, int count, float* peaks) noexcept
{
    using V = typename Ops::V;
    constexpr int lanes = Ops::kLanes;

    // In time order, each second-stage value emits phase 0 (the value 8
    // places back), then phases 1 to 3: E0 .. E3 below, for 2 x kLanes
    // consecutive values (two halves). The last value of the run before
    // supplies the first one's predecessors: its phase 2 (beforeLast) and
    // 3 (last).
    V before2 = Ops::splat (recent[0]);
    V before3 = Ops::splat (recent[1]);
    V best = Ops::zero();

    while (count > 0)
    {
        const int staged = stage<Ops> (samples, count);
        float* const fresh = values + kValueHistory;
        firstStage<Ops> (foldedCoefficients, coefficients, line + lineEnd, staged, fresh);

        for (int n = 0; n < staged; n += lanes)
        {
            // Two vectors of values for kLanes samples.
            const float* const at = fresh + 2 * n;
            V e[4][2], most[2];
            most[0] = detectFourPhases<Ops> (spreadWeights[0][0][0], at, before2, before3, e[2][0], e[3][0]);
            most[1] = detectFourPhases<Ops> (spreadWeights[1][0][0], at + lanes, e[2][0], e[3][0], e[2][1], e[3][1]);

            const int valid = smaller (staged - n, lanes);
            if (valid < lanes)
            {
                // The last samples of the call: lanes past them hold no values.
                most[0] = Ops::firstLanes (most[0], 2 * valid);
                most[1] = Ops::firstLanes (most[1], 2 * valid - lanes);

                alignas (64) float stored[2][2][lanes];
                for (int h = 0; h < 2; ++h)
                {
                    Ops::store (stored[0][h], e[2][h]);
                    Ops::store (stored[1][h], e[3][h]);
                }
                const int lastValue = 2 * valid - 1;
                before2 = Ops::splat (stored[0][lastValue / lanes][lastValue % lanes]);
                before3 = Ops::splat (stored[1][lastValue / lanes][lastValue % lanes]);
            }
            else
            {
                before2 = e[2][1];
                before3 = e[3][1];
            }

            best = Ops::max (best, Ops::max (most[0], most[1]));
            if (peaks != nullptr)
                raisePeaks<Ops> (Ops::pairMaxima (most[0], most[1]), peaks + n, valid);
        }

        // The newest values of the second stage stay for the next pass (a
        // short pass moves them within the history itself).
        std::memmove (values, values + 2 * staged, sizeof (float) * kValueHistory);
        lineEnd += staged;
        samples += staged;
        count -= staged;
        if (peaks != nullptr)
            peaks += staged;
    }

    alignas (64) float stored[2][lanes];
    Ops::store (stored[0], before2);
    Ops::store (stored[1], before3);
    recent[0] = stored[0][lanes - 1];
    recent[1] = stored[1][lanes - 1];
    return Ops::largest (best);
}
} // namespace ov
