#include "engine/CaptureRing.h"

#include "dsp/Levels.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace ov
{
namespace
{
constexpr double kCaptureSeconds = 4.0;
} // namespace

void CaptureRing::setRate (double sampleRate)
{
    // Rings of the right size are kept: a copy only ever reads what was
    // written since the position restarted at 0.
    handedOver.store (nullptr, std::memory_order_relaxed);
    ringSize = (size_t) std::bit_ceil ((uint64_t) std::ceil (kCaptureSeconds * sampleRate));
    if (storage != nullptr && storage->before.size() != ringSize)
        storage.reset();
    written.store (0, std::memory_order_release);
}

bool CaptureRing::make()
{
    if (handedOver.load (std::memory_order_acquire) != nullptr)
        return true;
    if (ringSize == 0)
        return false;

    if (storage == nullptr)
        storage = std::make_unique<Rings> (ringSize); // zeroed here, not on the audio thread
    handedOver.store (storage.get(), std::memory_order_release);
    return true;
}

void CaptureRing::release()
{
    handedOver.store (nullptr, std::memory_order_relaxed);
    storage.reset();
    ringSize = 0;
    written.store (0, std::memory_order_release);
}

int CaptureRing::size() const noexcept
{
    const auto* r = handedOver.load (std::memory_order_acquire);
    return r != nullptr ? (int) r->before.size() : 0;
}

void CaptureRing::write (Rings& r, int64_t start, float* beforeLeft, float* beforeRight,
                         const float* afterLeft, const float* afterRight, bool stereo, int length) noexcept
{
    float* const before = beforeLeft;
    float* const after = beforeRight;
    for (int i = 0; i < length; ++i)
        before[i] = 0.5f * (before[i] + after[i]);
    if (stereo)
        for (int i = 0; i < length; ++i)
            after[i] = 0.5f * (afterLeft[i] + afterRight[i]);
    else
        std::copy (afterLeft, afterLeft + length, after);

    writeMixes (r, start, before, after, length);
}

void CaptureRing::writeMixes (Rings& r, int64_t start, float* before, float* after, int length) noexcept
{
    for (int i = 0; i < length; ++i)
    {
        before[i] = finiteOrZero (before[i]);
        after[i] = finiteOrZero (after[i]);
    }

    std::atomic_thread_fence (std::memory_order_release); // see copy

    // At most two stretches of the ring, each written in order.
    const auto size = (int64_t) r.before.size();
    for (int i = 0; i < length;)
    {
        const auto index = (start + i) & (size - 1);
        const int stretch = (int) std::min<int64_t> (length - i, size - index);
        float* const toBefore = r.before.data() + index;
        float* const toAfter = r.after.data() + index;
        for (int j = 0; j < stretch; ++j)
        {
            std::atomic_ref<float> (toBefore[j]).store (before[i + j], std::memory_order_relaxed);
            std::atomic_ref<float> (toAfter[j]).store (after[i + j], std::memory_order_relaxed);
        }
        i += stretch;
    }
}

int CaptureRing::copy (float* destBefore, float* destAfter, int capacity, int chunk) const noexcept
{
    Rings* const r = handedOver.load (std::memory_order_acquire);
    if (r == nullptr || capacity < 1 || destBefore == nullptr || destAfter == nullptr)
        return 0;

    const auto size = (int64_t) r->before.size();
    const int64_t end = written.load (std::memory_order_acquire);
    const int64_t k = std::max<int64_t> (0, std::min<int64_t> ({ (int64_t) capacity, end, size - chunk }));
    const int64_t first = end - k;

    for (int64_t i = 0; i < k; ++i)
    {
        const auto index = (size_t) ((first + i) & (size - 1));
        destBefore[i] = std::atomic_ref<float> (r->before[index]).load (std::memory_order_relaxed);
        destAfter[i] = std::atomic_ref<float> (r->after[index]).load (std::memory_order_relaxed);
    }

    // The audio thread fences (release) before it writes a chunk, so if any
    // sample copied above came from a chunk still being written, the position
    // read here is at least that chunk's start, and the chunk's end at most
    // one chunk further. Anything that far ahead may have overwritten the
    // oldest copied sample.
    std::atomic_thread_fence (std::memory_order_acquire);
    const int64_t endAfter = written.load (std::memory_order_relaxed);

    if (k < 1 || endAfter + chunk > first + size)
        return 0;

    return (int) k;
}
} // namespace ov
