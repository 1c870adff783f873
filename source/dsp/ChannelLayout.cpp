/*
 * Holds the fixed table of bus layouts, built at compile time, and the lookups into it by name and
 * by channel count. The lookups scan the table and return pointers into it, so a result stays
 * valid for the whole run and is never freed by the caller.
 */
#include "dsp/ChannelLayout.h"

#include <algorithm>
#include <initializer_list>

namespace ov
{
namespace
{
constexpr ChannelLayout make (LayoutId id, std::string_view name, std::initializer_list<Speaker> speakers) noexcept
{
    // Entries of speakers past channelCount keep the zero value, Speaker::left, so callers must
    // stay below channelCount. More than kMaxChannels speakers would index past the array, which
    // fails to compile in a constexpr table.
    ChannelLayout layout;
    layout.id = id;
    layout.name = name;
    layout.channelCount = (int) speakers.size();
    int i = 0;
    for (const auto s : speakers)
        layout.speakers[(std::size_t) i++] = s;
    return layout;
}

using S = Speaker;

// Rows must stay in LayoutId order, because ChannelLayout::of uses the id as the index.
constexpr std::array<ChannelLayout, kLayoutCount> layouts {
    make (LayoutId::mono, "mono", { S::centre }),
    make (LayoutId::stereo, "stereo", { S::left, S::right }),
    make (LayoutId::surround50, "5.0", { S::left, S::right, S::centre, S::leftSurround, S::rightSurround }),
    make (LayoutId::surround51, "5.1", { S::left, S::right, S::centre, S::lfe, S::leftSurround, S::rightSurround }),
    make (LayoutId::surround70, "7.0", { S::left, S::right, S::centre, S::leftSide, S::rightSide, S::leftRear, S::rightRear }),
    make (LayoutId::surround71, "7.1", { S::left, S::right, S::centre, S::lfe, S::leftSide, S::rightSide, S::leftRear, S::rightRear }),
    make (LayoutId::surround514, "5.1.4", { S::left, S::right, S::centre, S::lfe, S::leftSurround, S::rightSurround,
                                            S::topFrontLeft, S::topFrontRight, S::topRearLeft, S::topRearRight }),
    make (LayoutId::surround714, "7.1.4", { S::left, S::right, S::centre, S::lfe, S::leftSide, S::rightSide,
                                            S::topFrontLeft, S::topFrontRight, S::topRearLeft, S::topRearRight,
                                            S::leftRear, S::rightRear }),
};

constexpr bool sameLetters (std::string_view a, std::string_view b) noexcept
{
    // Folds only ASCII A to Z, independent of locale; digits and dots must match exactly.
    const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [&] (char x, char y) { return lower (x) == lower (y); });
}
} // namespace

const std::array<ChannelLayout, kLayoutCount>& ChannelLayout::all() noexcept
{
    return layouts;
}

const ChannelLayout* ChannelLayout::byName (std::string_view name) noexcept
{
    // Whole names are compared, so "5.1" does not find "5.1.4".
    for (const auto& layout : layouts)
        if (sameLetters (layout.name, name))
            return &layout;
    return nullptr;
}

const ChannelLayout* ChannelLayout::byChannelCount (int channels) noexcept
{
    // The first match wins, which is unambiguous only while counts differ: 10 gives 5.1.4, 9 gives
    // null.
    for (const auto& layout : layouts)
        if (layout.channelCount == channels)
            return &layout;
    return nullptr;
}
} // namespace ov
