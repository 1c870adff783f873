#include "engine/AlignedBefore.h"

#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ov
{
void AlignedBefore::prepare (int maxChunk, float step)
{
    for (auto* buffer : { &alignedLeft, &alignedRight, &previousLeft, &previousRight })
        buffer->assign ((size_t) maxChunk, 0.0f);
    fadeStep = step;

    heldLeft = heldRight = 0.0f;
    currentDelay = -1;
    previousDelay = 0;
    delayFade = 1.0f;
    currentSign = previousSign = 1.0f;
}

void AlignedBefore::release()
{
    for (auto* buffer : { &alignedLeft, &alignedRight, &previousLeft, &previousRight })
        std::vector<float>().swap (*buffer);
}

void AlignedBefore::takeDelay (int delay, float sign) noexcept
{
    if (currentDelay < 0)
    {
        currentDelay = delay;
        currentSign = sign;
    }
    else if (delayFade >= 1.0f && (delay != currentDelay || sign != currentSign))
    {
        previousDelay = currentDelay;
        previousSign = currentSign;
        delayFade = 0.0f;
        currentDelay = delay;
        currentSign = sign;
    }
}

AlignedBefore::ValidRange AlignedBefore::read (const Slot& slot, int64_t written, int64_t end, int length) noexcept
{
    const auto valid = readAt (slot, written, end - currentDelay, length, alignedLeft.data(), alignedRight.data());
    if (delayFade < 1.0f)
        readAt (slot, written, end - previousDelay, length, previousLeft.data(), previousRight.data());
    return valid;
}

AlignedBefore::ValidRange AlignedBefore::readAt (const Slot& slot, int64_t written, int64_t end, int length,
                                                 float* left, float* right) noexcept
{
    // Positions that are negative, already overwritten in the slot's ring or
    // not yet written are outside the valid range.
    const int64_t start = end - length;
    int64_t vs = std::clamp<int64_t> (std::max<int64_t> (written - kRingSize, 0) - start, 0, length);
    int64_t ve = std::clamp<int64_t> (written - start, 0, length);

    if (ve <= vs || ! slot.read (start + ve, (int) (ve - vs), left + vs, right + vs))
        vs = ve = 0;

    std::fill (left, left + vs, 0.0f);
    std::fill (right, right + vs, 0.0f);
    std::fill (left + ve, left + length, 0.0f);
    std::fill (right + ve, right + length, 0.0f);
    return { (int) vs, (int) ve };
}

void AlignedBefore::shape (int length, bool stereo, ValidRange valid) noexcept
{
    const auto heard = [stereo] (float left, float right, float sign) noexcept -> std::pair<float, float>
    {
        if (stereo)
            return { left * sign, right * sign };
        const auto mono = 0.5f * (left + right) * sign;
        return { mono, mono };
    };

    float* const left = alignedLeft.data();
    float* const right = alignedRight.data();

    if (delayFade >= 1.0f)
    {
        // No delay crossfade: the same steps, stretch by stretch.
        std::fill (left, left + valid.start, heldLeft);
        std::fill (right, right + valid.start, heldRight);
        const float sign = currentSign;
        if (stereo)
        {
            for (int i = valid.start; i < valid.end; ++i)
            {
                left[i] = finiteOrZero (left[i] * sign);
                right[i] = finiteOrZero (right[i] * sign);
            }
        }
        else
        {
            for (int i = valid.start; i < valid.end; ++i)
                left[i] = right[i] = finiteOrZero (0.5f * (left[i] + right[i]) * sign);
        }
        if (valid.end > valid.start)
        {
            heldLeft = left[valid.end - 1];
            heldRight = right[valid.end - 1];
        }
        std::fill (left + valid.end, left + length, heldLeft);
        std::fill (right + valid.end, right + length, heldRight);
        return;
    }

    for (int i = 0; i < length; ++i)
    {
        const auto k = (size_t) i;
        auto [bL, bR] = heard (left[k], right[k], currentSign);

        if (delayFade < 1.0f)
        {
            delayFade = std::min (delayFade + fadeStep, 1.0f);
            if (delayFade < 1.0f)
            {
                const auto [pL, pR] = heard (previousLeft[k], previousRight[k], previousSign);
                bL = pL + delayFade * (bL - pL);
                bR = pR + delayFade * (bR - pR);
            }
        }

        if (i >= valid.start && i < valid.end)
        {
            // A non-finite BEFORE sample would otherwise be held and
            // repeated, and reach DELTA even when the chain removed it.
            heldLeft = finiteOrZero (bL);
            heldRight = finiteOrZero (bR);
        }

        left[k] = heldLeft;
        right[k] = heldRight;
    }
}
} // namespace ov
