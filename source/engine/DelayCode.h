#pragma once

#include <algorithm>
#include <limits>

// The engine reads the chain delay and polarity as one atomic int so a block
// never sees a delay from one estimate and a polarity from another:
// delay in samples (at least 0) times two, plus 1 when the chain inverts.
namespace ov
{
inline constexpr int kMaxCodedDelay = std::numeric_limits<int>::max() / 2 - 1;

constexpr int encodeDelayCode (int delaySamples, bool inverted) noexcept
{
    return std::clamp (delaySamples, 0, kMaxCodedDelay) * 2 + (inverted ? 1 : 0);
}

constexpr int delayFromCode (int code, int maxDelay) noexcept
{
    return std::clamp (code / 2, 0, std::max (maxDelay, 0));
}

constexpr bool invertedFromCode (int code) noexcept
{
    return (code & 1) != 0;
}
} // namespace ov
