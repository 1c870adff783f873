#pragma once

#include <cmath>

// The "no value" convention shared by meters, engine, editor and tools:
// a LUFS or dBTP reading of -100 means there is nothing to show, and any
// reading at or below -99.9 is treated as absent.
namespace ov
{
inline constexpr double kNoLevel = -100.0;
inline constexpr double kNoLevelThreshold = -99.9;
inline constexpr double kSilentLinear = 0.00001;

constexpr bool hasLevel (double reading) noexcept { return reading > kNoLevelThreshold; }

/** 20·log10 of a linear peak, or kNoLevel at or below 1e-5. */
double peakToDb (double linear) noexcept;

/** BS.1770 loudness of a K-weighted mean-square power, 10·log10 (power) − 0.691
    LUFS, or kNoLevel at or below 1e-12 (about -120 LUFS). */
double lufsFromPower (double power) noexcept;

/** The mean-square power of a loudness: the inverse of lufsFromPower. */
double powerFromLufs (double lufs) noexcept;

/** Peak-to-loudness ratio: true peak minus integrated loudness, 0 when either is absent. */
double peakToLoudnessRatio (double truePeakDb, double integratedLufs) noexcept;

/** A sample as it may be held, repeated or correlated: NaN and infinities as silence. */
inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }
} // namespace ov
