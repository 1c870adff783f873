#pragma once

#include <algorithm>

// How every part of the plug-in reads the raw (denormalised) parameter values.
// Kept free of JUCE so the audio library, the tools and the tests share them.
namespace ov::params
{
inline constexpr const char* role = "role";
inline constexpr const char* pair = "pair";
inline constexpr const char* listen = "listen";
inline constexpr const char* mode = "mode";
inline constexpr const char* window = "window";
inline constexpr const char* freeze = "freeze";
inline constexpr const char* trim = "trim";
inline constexpr const char* delayAuto = "delayAuto";
inline constexpr const char* delayMs = "delayMs";

inline constexpr int versionHint = 1;

enum Listen { processed = 0, original = 1, delta = 2 };
enum Mode { continuous = 0, measure = 1 };

constexpr int clampedIndex (float raw, int last) noexcept
{
    // Truncation toward zero, as the host-facing integer and choice values are stored as floats.
    return std::clamp (static_cast<int> (raw), 0, last);
}

constexpr bool isBefore (float role) noexcept { return role < 0.5f; }
constexpr int slotIndex (float pair) noexcept { return std::clamp (static_cast<int> (pair) - 1, 0, 7); }
constexpr int listenIndex (float listen) noexcept { return clampedIndex (listen, 2); }
constexpr int modeIndex (float mode) noexcept { return clampedIndex (mode, 1); }

constexpr int windowSeconds (float window) noexcept
{
    constexpr int seconds[] { 3, 10, 30 };
    return std::clamp (seconds[clampedIndex (window, 2)], 3, 30);
}

constexpr bool isFrozen (float freeze) noexcept { return freeze > 0.5f; }
constexpr bool isManualDelay (float delayAuto) noexcept { return delayAuto < 0.5f; }
} // namespace ov::params
