#pragma once

// The true-peak meter's block kernels, written once over a set of
// eight-lane operations (Ops) and included by the file of each instruction
// set: plain loops and SSE2 (TruePeakMeter.cpp) and AVX2/FMA
// (TruePeakAvx.cpp, built with those instructions enabled).
//
// Everything here has internal linkage and calls no function of the
// standard library: an inline function shared with other files could be
// emitted by the AVX2 file and picked by the linker for the baseline.
//
// Ops provides, on V (eight floats):
//   load, store, zero, splat, add, mulAdd (a * b + c), max,
//   sanitise (NaN, infinity and magnitudes outside [2^-66, 2^50) become 0),
//   shiftIn (cur, prev) = [prev7, cur0 .. cur6],
//   interleave (a, b, low, high): low = [a0 b0 a1 b1 a2 b2 a3 b3], high the rest,
//   candidate (b, l, e): per lane, the detector's estimate for value e after
//     beforeLast b and last l,
//   pairMaxima (m0, m1): lane s the larger of lanes 2s and 2s + 1 of [m0, m1],
//   firstLanes (v, n): lanes from n on set to 0,
//   largest (v): the largest lane.

#include "dsp/TruePeakMeter.h"

#include <cstring>

namespace
{
constexpr int kLanes = 8;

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

inline int smaller (int a, int b) noexcept
{
    return a < b ? a : b;
}

inline int roundUpToLanes (int n) noexcept
{
    return (n + kLanes - 1) & ~(kLanes - 1);
}

// Copies sanitised samples to out, then zeroes up to whole vectors.
template <typename Ops>
inline void stageSamples (const float* samples, int count, float* out) noexcept
{
    int i = 0;
    for (; i + kLanes <= count; i += kLanes)
        Ops::store (out + i, Ops::sanitise (Ops::load (samples + i)));
    for (; i < count; ++i)
        out[i] = sanitiseSample (samples[i]);
    for (; i < roundUpToLanes (count); ++i)
        out[i] = 0.0f;
}

// Raises peaks[0 .. count) to the per-sample estimates in lanes 0 .. count.
template <typename Ops>
inline void raisePeaks (typename Ops::V estimates, double* peaks, int count) noexcept
{
    alignas (32) float lanes[kLanes];
    Ops::store (lanes, estimates);
    for (int i = 0; i < count; ++i)
        peaks[i] = (double) lanes[i] > peaks[i] ? (double) lanes[i] : peaks[i];
}

// First stage for Groups x 8 consecutive samples, the first at line[0]:
// the half-way point after each sample, written after the input delayed by
// Taps / 2 as a pair of second-stage values. The symmetric filter adds each
// sample to its mirror before weighing; even and odd taps sum apart, so
// every group sees the same arithmetic whatever the number of groups.
template <typename Ops, int Taps, int Groups>
inline void halfwayPoints (const float* folded, const float* line, float* values) noexcept
{
    using V = typename Ops::V;
    constexpr int half = Taps / 2;

    V sums[Groups][2];
    for (auto& group : sums)
        group[0] = group[1] = Ops::zero();

    for (int k = 0; k < half; k += 2)
        for (int parity = 0; parity < 2; ++parity)
        {
            const V weight = Ops::splat (folded[k + parity]);
            for (int g = 0; g < Groups; ++g)
            {
                const float* const first = line + g * kLanes;
                const V pair = Ops::add (Ops::load (first - (Taps - 1) + k + parity), Ops::load (first - k - parity));
                sums[g][parity] = Ops::mulAdd (weight, pair, sums[g][parity]);
            }
        }

    for (int g = 0; g < Groups; ++g)
    {
        V low, high;
        Ops::interleave (Ops::load (line + g * kLanes - half), Ops::add (sums[g][0], sums[g][1]), low, high);
        Ops::store (values + 2 * g * kLanes, low);
        Ops::store (values + 2 * g * kLanes + kLanes, high);
    }
}

// One phase of the second stage for the 8 values from values[0] on.
template <typename Ops>
inline typename Ops::V phase (const float* weights, const float* values) noexcept
{
    using V = typename Ops::V;
    V sum = Ops::zero();
    for (int i = 0; i < TruePeakMeter::kStageTwoTaps; ++i)
        sum = Ops::mulAdd (Ops::splat (weights[i]), Ops::load (values - (TruePeakMeter::kStageTwoTaps - 1) + i), sum);
    return sum;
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

template <typename Ops, int Taps>
inline float TruePeakMeter::processEightTimes (const float* samples, int count, double* peaks) noexcept
{
    using V = typename Ops::V;

    // In time order, each second-stage value emits phase 0 (the value 8
    // places back), then phases 1 to 3: E0 .. E3 below, for 16 consecutive
    // values. The last value of the group before supplies the first one's
    // predecessors: its phase 2 (beforeLast) and 3 (last).
    V before2 = Ops::splat (recent[0]);
    V before3 = Ops::splat (recent[1]);
    V best = Ops::zero();

    while (count > 0)
    {
        const int staged = stage<Ops> (samples, count);
        const float* const first = line + lineEnd;
        float* const fresh = values + kValueHistory;

        int n = 0;
        for (; n + 4 * kLanes <= staged; n += 4 * kLanes)
            halfwayPoints<Ops, Taps, 4> (foldedCoefficients, first + n, fresh + 2 * n);
        for (; n < staged; n += kLanes)
            halfwayPoints<Ops, Taps, 1> (foldedCoefficients, first + n, fresh + 2 * n);

        for (n = 0; n < staged; n += kLanes)
        {
            const float* const at = fresh + 2 * n;
            V e[4][2];
            for (int h = 0; h < 2; ++h)
            {
                e[0][h] = Ops::load (at + h * kLanes - 8);
                for (int p = 1; p < 4; ++p)
                    e[p][h] = phase<Ops> (phaseWeights[p - 1], at + h * kLanes);
            }

            const V shifted2[2] = { Ops::shiftIn (e[2][0], before2), Ops::shiftIn (e[2][1], e[2][0]) };
            const V shifted3[2] = { Ops::shiftIn (e[3][0], before3), Ops::shiftIn (e[3][1], e[3][0]) };

            V most[2];
            for (int h = 0; h < 2; ++h)
            {
                const V c0 = Ops::candidate (shifted2[h], shifted3[h], e[0][h]);
                const V c1 = Ops::candidate (shifted3[h], e[0][h], e[1][h]);
                const V c2 = Ops::candidate (e[0][h], e[1][h], e[2][h]);
                const V c3 = Ops::candidate (e[1][h], e[2][h], e[3][h]);
                most[h] = Ops::max (Ops::max (c0, c1), Ops::max (c2, c3));
            }

            const int valid = smaller (staged - n, kLanes);
            if (valid < kLanes)
            {
                // The last samples of the call: lanes past them hold no values.
                most[0] = Ops::firstLanes (most[0], 2 * valid);
                most[1] = Ops::firstLanes (most[1], 2 * valid - kLanes);

                alignas (32) float lanes[2][2][kLanes];
                for (int h = 0; h < 2; ++h)
                {
                    Ops::store (lanes[0][h], e[2][h]);
                    Ops::store (lanes[1][h], e[3][h]);
                }
                const int lastValue = 2 * valid - 1;
                before2 = Ops::splat (lanes[0][lastValue / kLanes][lastValue % kLanes]);
                before3 = Ops::splat (lanes[1][lastValue / kLanes][lastValue % kLanes]);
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

    alignas (32) float lanes[2][kLanes];
    Ops::store (lanes[0], before2);
    Ops::store (lanes[1], before3);
    recent[0] = lanes[0][kLanes - 1];
    recent[1] = lanes[1][kLanes - 1];
    return Ops::largest (best);
}

template <typename Ops>
inline float TruePeakMeter::processTwice (const float* samples, int count, double* peaks) noexcept
{
    using V = typename Ops::V;

    // Each input sample is one second-stage value, emitting phase 0 (the
    // value 8 places back) and the half-way phase: E0 and E1 below.
    V before0 = Ops::splat (recent[0]);
    V before1 = Ops::splat (recent[1]);
    V best = Ops::zero();

    while (count > 0)
    {
        const int staged = smaller (count, kStaged);
        float* const fresh = values + kValueHistory;
        stageSamples<Ops> (samples, staged, fresh);

        for (int n = 0; n < staged; n += kLanes)
        {
            const float* const at = fresh + n;
            const V e0 = Ops::load (at - 8);
            const V e1 = phase<Ops> (phaseWeights[0], at);
            const V shifted0 = Ops::shiftIn (e0, before0);
            const V shifted1 = Ops::shiftIn (e1, before1);

            V most = Ops::max (Ops::candidate (shifted0, shifted1, e0), Ops::candidate (shifted1, e0, e1));

            const int valid = smaller (staged - n, kLanes);
            if (valid < kLanes)
            {
                most = Ops::firstLanes (most, valid);
                alignas (32) float lanes[2][kLanes];
                Ops::store (lanes[0], e0);
                Ops::store (lanes[1], e1);
                before0 = Ops::splat (lanes[0][valid - 1]);
                before1 = Ops::splat (lanes[1][valid - 1]);
            }
            else
            {
                before0 = e0;
                before1 = e1;
            }

            best = Ops::max (best, most);
            if (peaks != nullptr)
                raisePeaks<Ops> (most, peaks + n, valid);
        }

        std::memmove (values, values + staged, sizeof (float) * kValueHistory);
        samples += staged;
        count -= staged;
        if (peaks != nullptr)
            peaks += staged;
    }

    alignas (32) float lanes[2][kLanes];
    Ops::store (lanes[0], before0);
    Ops::store (lanes[1], before1);
    recent[0] = lanes[0][kLanes - 1];
    recent[1] = lanes[1][kLanes - 1];
    return Ops::largest (best);
}
