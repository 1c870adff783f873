// The mixer-strip picture (the inline display): drawn at the sizes strips
// give, written out for a person to look at, checked by its pixels, and
// asked for again only when what it shows changed.

#include <gtest/gtest.h>

#include "Lv2BundleHost.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace lv2bundletest;

namespace
{
void writePng (const Surface& s, const std::string& name)
{
    const auto folder = std::filesystem::path (OLVO_SNAPSHOT_DIR);
    std::filesystem::create_directories (folder);
    auto* file = std::fopen ((folder / name).c_str(), "wb");
    ASSERT_NE (file, nullptr);

    auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png_create_info_struct (png);
    png_init_io (png, file);
    png_set_IHDR (png, info, (png_uint_32) s.width, (png_uint_32) s.height, 8, PNG_COLOR_TYPE_RGBA,
                  PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info (png, info);

    // Premultiplied native-endian ARGB, as cairo keeps it, to straight RGBA.
    std::vector<unsigned char> row ((size_t) s.width * 4);
    for (int y = 0; y < s.height; ++y)
    {
        const auto* pixels = reinterpret_cast<const uint32_t*> (s.data + (size_t) y * (size_t) s.stride);
        for (int x = 0; x < s.width; ++x)
        {
            const auto p = pixels[x];
            const unsigned a = p >> 24;
            const auto straight = [a] (unsigned c) { return (unsigned char) (a == 0 ? 0 : std::min (255u, c * 255 / a)); };
            row[(size_t) x * 4 + 0] = straight ((p >> 16) & 0xff);
            row[(size_t) x * 4 + 1] = straight ((p >> 8) & 0xff);
            row[(size_t) x * 4 + 2] = straight (p & 0xff);
            row[(size_t) x * 4 + 3] = (unsigned char) a;
        }
        png_write_row (png, row.data());
    }

    png_write_end (png, nullptr);
    png_destroy_write_struct (&png, &info);
    std::fclose (file);
}

uint32_t pixel (const Surface& s, int x, int y)
{
    return reinterpret_cast<const uint32_t*> (s.data + (size_t) y * (size_t) s.stride)[x];
}
} // namespace

// The mixer-strip picture at the sizes strips give, with pictures for a person
// to look at, and one checked by its pixels: the palette's background around
// the content and the accent in the badge of an AFTER that plays PROCESSED.
TEST (Lv2Bundle, InlineDisplayDrawsAtTheHostsSizes)
{
    Instance after, before;
    before.port ("role") = 0;
    before.port ("pair") = 2;
    std::mt19937 noise (6);
    before.run (noise);
    after.run (noise);

    struct Size
    {
        uint32_t width, height;
    };

    for (const auto size : { Size { 60, 20 }, Size { 120, 40 }, Size { 200, 80 } })
    {
        for (auto* olvo : { &after, &before })
        {
            const auto* surface = olvo->render (size.width, size.height);
            ASSERT_NE (surface, nullptr);
            EXPECT_EQ (surface->width, (int) size.width);
            EXPECT_EQ (surface->height, (int) size.height);
            EXPECT_GE (surface->stride, surface->width * 4);
            writePng (*surface, std::string ("lv2-inline-") + (olvo == &after ? "after-" : "before-")
                                    + std::to_string (size.width) + "x" + std::to_string (size.height) + ".png");
        }
    }

    const auto* picture = after.render (200, 80);
    ASSERT_NE (picture, nullptr);
    EXPECT_EQ (pixel (*picture, 3, 40), kFondo);
    EXPECT_EQ (pixel (*picture, 196, 40), kFondo);

    // The badge sits in the left half; its dot and edge are in the accent.
    int accent = 0;
    for (int y = 0; y < picture->height; ++y)
        for (int x = 0; x < picture->width / 2; ++x)
            accent += pixel (*picture, x, y) == kAcento ? 1 : 0;
    EXPECT_GE (accent, 20);

    // Nothing for no room; a clamped picture for an absurd offer.
    EXPECT_EQ (after.render (0, 0), nullptr);
    EXPECT_EQ (after.render (0, 80), nullptr);
    EXPECT_EQ (after.render (200, 0), nullptr);
    const auto* huge = after.render (0xffffffffu, 0xffffffffu);
    ASSERT_NE (huge, nullptr);
    EXPECT_LE (huge->width, 1024);
    EXPECT_LE (huge->height, 256);
}

// The plug-in asks for a new picture only when what it shows changed, and
// once until the host has drawn it.
TEST (Lv2Bundle, InlineDisplayAsksForRedrawOnlyOnChange)
{
    auto& h = host();
    Instance after;
    std::mt19937 noise (7);
    after.run (noise);
    ASSERT_NE (after.render (120, 40), nullptr);

    const auto waitTicks = [] { std::this_thread::sleep_for (std::chrono::milliseconds (200)); };
    const auto start = h.drawRequests.load();

    after.run (noise);
    waitTicks();
    EXPECT_EQ (h.drawRequests.load(), start); // nothing changed

    after.port ("listen") = 1;
    after.run (noise);
    waitTicks();
    EXPECT_EQ (h.drawRequests.load(), start + 1);
    waitTicks();
    EXPECT_EQ (h.drawRequests.load(), start + 1); // once until drawn

    after.render (120, 40);
    waitTicks();
    EXPECT_EQ (h.drawRequests.load(), start + 1);
}
