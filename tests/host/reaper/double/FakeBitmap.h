#pragma once

#include "host/reaper/ReaperEmbedInterface.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace olvo::test
{
/** The host's bitmap as REAPER hands it to a paint message: `rowSpan`
    pixels from one row to the next, rows bottom-up when flipped, and an
    advisory scale in 24.8 fixed point. Guard pixels around the rows and the
    padding at the end of each row must never be written. */
class FakeBitmap final : public reaper::Bitmap
{
public:
    static constexpr unsigned int kUntouched = 0xDEADBEEF;
    static constexpr std::size_t kGuard = 64;

    FakeBitmap (int width, int height, int rowSpan, bool flipped = false, int advisoryScale = 0, bool withBits = true)
        : width (width), height (height), rowSpan (rowSpan), flipped (flipped), advisory (advisoryScale),
          withBits (withBits),
          memory (kGuard * 2 + (std::size_t) std::max (0, rowSpan) * (std::size_t) std::max (0, height), kUntouched)
    {
    }

    unsigned int* getBits() override { return withBits ? memory.data() + kGuard : nullptr; }
    int getWidth() override { return width; }
    int getHeight() override { return height; }
    int getRowSpan() override { return claimedRowSpan; }
    bool isFlipped() override { return flipped; }
    bool resize (int, int) override { ++forbiddenCalls; return false; }
    void* getDC() override { ++forbiddenCalls; return nullptr; }

    std::intptr_t Extended (int id, void*) override
    {
        return id == reaper::kExtGetAdvisoryScaling ? advisory : 0;
    }

    /** Pixel of the picture as the host shows it: (0, 0) is the top-left corner. */
    unsigned int shown (int x, int y) const
    {
        const auto row = flipped ? height - 1 - y : y;
        return memory[kGuard + (std::size_t) row * (std::size_t) rowSpan + (std::size_t) x];
    }

    /** Guards and row padding still hold the fill they started with. */
    bool onlyPictureWritten() const
    {
        for (std::size_t i = 0; i < kGuard; ++i)
            if (memory[i] != kUntouched || memory[memory.size() - 1 - i] != kUntouched)
                return false;

        for (int y = 0; y < height; ++y)
            for (int x = width; x < rowSpan; ++x)
                if (memory[kGuard + (std::size_t) y * (std::size_t) rowSpan + (std::size_t) x] != kUntouched)
                    return false;

        return true;
    }

    bool untouched() const
    {
        return std::all_of (memory.begin(), memory.end(), [] (unsigned int p) { return p == kUntouched; });
    }

    void refill() { std::fill (memory.begin(), memory.end(), kUntouched); }

    /** A broken host record: the row span it reports is not the one of its memory. */
    void claimRowSpan (int span) { claimedRowSpan = span; }

    int forbiddenCalls = 0;

private:
    int width, height, rowSpan;
    int claimedRowSpan = rowSpan;
    bool flipped;
    int advisory;
    bool withBits;
    std::vector<unsigned int> memory;
};

inline reaper::DrawInfo drawInfo (int width, int height, int mouseX = 0, int mouseY = 0, int flags = 0, int dpi = 256)
{
    reaper::DrawInfo info {};
    info.context = 1;
    info.dpi = dpi;
    info.width = width;
    info.height = height;
    info.mouseX = mouseX;
    info.mouseY = mouseY;
    info.flags = flags;
    return info;
}

inline Steinberg::TPtrInt asParm (const void* p) { return (Steinberg::TPtrInt) reinterpret_cast<std::uintptr_t> (p); }
} // namespace olvo::test
