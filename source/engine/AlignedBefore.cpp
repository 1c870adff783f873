/*
 * Fetches a stretch of the BEFORE stream from a slot's ring, shifted back by the current delay,
 * and turns it into a finite signal without gaps. takeDelay has to run before the first read and
 * not between a read and its shape, because delayFade tells both whether the previous buffer is in
 * use. read fills the buffers, and shape then applies sign, crossfade and hold in place, using the
 * range read returned. Lengths are not checked against the maxChunk given to prepare.
 */
#include "engine/AlignedBefore.h"

#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace ov
{
void AlignedBefore::prepare (int maxChunk, float step, const ChannelLayout& layout)
{
    streamChannels = std::max (2, layout.channelCount);
    for (int c = 0; c < kMaxChannels; ++c)
    {
        const auto size = c < streamChannels ? (size_t) maxChunk : 0;
        aligned[(size_t) c].assign (size, 0.0f);
        previous[(size_t) c].assign (size, 0.0f);
        heard[(size_t) c] = c < streamChannels ? aligned[(size_t) c].data() : nullptr;
    }
    fadeStep = step;

    held.fill (0.0f);
    // Negative means no delay taken yet, so the first takeDelay adopts its value without a fade.
    currentDelay = -1;
    previousDelay = 0;
    delayFade = 1.0f;
    currentSign = previousSign = 1.0f;
}

void AlignedBefore::release()
{
    for (int c = 0; c < kMaxChannels; ++c)
    {
        // Swapping with an empty vector gives the memory back, where clear() would keep the
        // capacity.
        std::vector<float>().swap (aligned[(size_t) c]);
        std::vector<float>().swap (previous[(size_t) c]);
        heard[(size_t) c] = nullptr;
    }
}

// A change arriving during a fade is ignored, not queued, so the caller must keep passing the
// wanted delay. A new sign alone also starts a fade.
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
    const auto valid = readAt (slot, written, end - currentDelay, length, aligned);
    if (delayFade < 1.0f)
        readAt (slot, written, end - previousDelay, length, previous);
    // Covers the current delay only: where the previous delay has no samples, the fade starts from
    // zeros.
    return valid;
}

AlignedBefore::ValidRange AlignedBefore::readAt (const Slot& slot, int64_t written, int64_t end, int length,
                                                 std::array<std::vector<float>, kMaxChannels>& into) noexcept
{
    // Positions that are negative, already overwritten in the slot's ring or
    // not yet written are outside the valid range.
    const int64_t start = end - length;
    // With nothing overwritten yet, start −212, length 512 and written 1000 give vs = 212 and ve =
    // 512.
    int64_t vs = std::clamp<int64_t> (std::max<int64_t> (written - kRingSize, 0) - start, 0, length);
    int64_t ve = std::clamp<int64_t> (written - start, 0, length);

    for (int c = 0; c < streamChannels; ++c)
        readPointers[(size_t) c] = into[(size_t) c].data() + vs;

    // An empty range or a failed read ends as { 0, 0 }, and the fills below then zero the whole
    // stretch.
    if (ve <= vs || ! slot.read (start + ve, (int) (ve - vs), readPointers.data(), streamChannels))
        vs = ve = 0;

    for (int c = 0; c < streamChannels; ++c)
    {
        float* const channel = into[(size_t) c].data();
        std::fill (channel, channel + vs, 0.0f);
        std::fill (channel + ve, channel + length, 0.0f);
    }
    return { (int) vs, (int) ve };
}

void AlignedBefore::shape (int length, bool stereo, ValidRange valid) noexcept
{
    const int count = streamChannels;
    const bool monoAfter = ! stereo && count == 2; // one AFTER channel: the average of the stream's two

    if (delayFade >= 1.0f)
    {
        // No delay crossfade: the same steps, stretch by stretch.
        const float sign = currentSign;
        if (monoAfter)
        {
            float* const left = aligned[0].data();
            float* const right = aligned[1].data();
            for (int i = valid.start; i < valid.end; ++i)
                left[i] = right[i] = finiteOrZero (0.5f * (left[i] + right[i]) * sign);
        }
        for (int c = 0; c < count; ++c)
        {
            float* const channel = aligned[(size_t) c].data();
            float& last = held[(size_t) c];
            // For length 8 and valid { 2, 5 }, samples 0 and 1 repeat the value held from the last
            // call, and 5 to 7 repeat sample 4.
            std::fill (channel, channel + valid.start, last);
            // The mono average already carries the sign; applying it again would undo an
            // inversion.
            if (! monoAfter)
                for (int i = valid.start; i < valid.end; ++i)
                    channel[i] = finiteOrZero (channel[i] * sign);
            if (valid.end > valid.start)
                last = channel[valid.end - 1];
            std::fill (channel + valid.end, channel + length, last);
        }
        return;
    }

    std::array<float, kMaxChannels> now {};
    for (int i = 0; i < length; ++i)
    {
        const auto k = (size_t) i;
        const auto heardAt = [&] (const std::array<std::vector<float>, kMaxChannels>& from, float sign) noexcept
        {
            if (monoAfter)
                now[0] = now[1] = 0.5f * (from[0][k] + from[1][k]) * sign;
            else
                for (int c = 0; c < count; ++c)
                    now[(size_t) c] = from[(size_t) c][k] * sign;
        };

        heardAt (aligned, currentSign);
        // Copied because the second heardAt call overwrites now.
        auto b = now;

        if (delayFade < 1.0f)
        {
            // Advances before use: a step of 0.25 weights the new delay 0.25, 0.5, 0.75, then 1.
            // It also advances on samples outside the valid range.
            delayFade = std::min (delayFade + fadeStep, 1.0f);
            if (delayFade < 1.0f)
            {
                heardAt (previous, previousSign);
                for (int c = 0; c < count; ++c)
                    b[(size_t) c] = now[(size_t) c] + delayFade * (b[(size_t) c] - now[(size_t) c]);
            }
        }

        const bool inside = i >= valid.start && i < valid.end;
        for (int c = 0; c < count; ++c)
        {
            // A non-finite BEFORE sample would otherwise be held and
            // repeated, and reach DELTA even when the chain removed it.
            if (inside)
                held[(size_t) c] = finiteOrZero (b[(size_t) c]);
            aligned[(size_t) c][k] = held[(size_t) c];
        }
    }
}
} // namespace ov
