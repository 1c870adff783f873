#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The buses Olvo meters: mono, stereo and the surround and immersive layouts
// of ITU-R BS.2051, each with its channels in the order hosts hand them over
// (the order of the speakers below, which is the plug-in framework's order),
// and the BS.1770 weight of every channel.
namespace ov
{
inline constexpr int kMaxChannels = 12;

/** Where a channel plays. The enumerators' order is the order in which the
    channels of any layout follow one another in a host's buffer. */
enum class Speaker : std::uint8_t
{
    left,
    right,
    centre,
    lfe,
    leftSurround,  // 5.x surrounds, ±110°
    rightSurround,
    leftSide,      // 7.x side surrounds, ±90°
    rightSide,
    topFrontLeft,  // upper layer, +30° … +45° elevation
    topFrontRight,
    topRearLeft,
    topRearRight,
    leftRear,      // 7.x rear surrounds, ±135° … ±150°
    rightRear,
};

enum class LayoutId : std::uint8_t
{
    mono,
    stereo,
    surround50,
    surround51,
    surround70,
    surround71,
    surround514,
    surround714,
};

inline constexpr int kLayoutCount = 8;

/** BS.1770 channel weight: the LFE is not metered; channels within ±30°
    elevation and 60° … 120° azimuth (the 5.x surrounds, the 7.x side
    surrounds) count 1.41 (+1.5 dB); every other channel counts 1. */
constexpr double loudnessWeight (Speaker speaker) noexcept
{
    switch (speaker)
    {
        case Speaker::lfe: return 0.0;
        case Speaker::leftSurround:
        case Speaker::rightSurround:
        case Speaker::leftSide:
        case Speaker::rightSide: return 1.41;
        default: return 1.0;
    }
}

/** One bus layout: its channels in buffer order. Mono is one channel that
    plays everywhere (metered as today: as a stereo pair of the same signal). */
struct ChannelLayout
{
    LayoutId id = LayoutId::stereo;
    int channelCount = 2;
    std::array<Speaker, kMaxChannels> speakers {};
    std::string_view name; // "mono", "stereo", "5.0", "5.1", "7.0", "7.1", "5.1.4", "7.1.4"

    /** More than two channels: weighted per channel, shown by name, linked only to the same layout. */
    constexpr bool isMultichannel() const noexcept { return channelCount > 2; }

    constexpr Speaker speaker (int channel) const noexcept { return speakers[(std::size_t) channel]; }
    constexpr bool isLfe (int channel) const noexcept { return speaker (channel) == Speaker::lfe; }
    constexpr double weight (int channel) const noexcept { return loudnessWeight (speaker (channel)); }

    constexpr bool operator== (const ChannelLayout& other) const noexcept { return id == other.id; }

    /** Every layout, in LayoutId order. */
    static const std::array<ChannelLayout, kLayoutCount>& all() noexcept;

    static const ChannelLayout& of (LayoutId id) noexcept { return all()[(std::size_t) id]; }
    static const ChannelLayout& mono() noexcept { return of (LayoutId::mono); }
    static const ChannelLayout& stereo() noexcept { return of (LayoutId::stereo); }

    /** The layout of that name (as `name` spells it, case-insensitive), or null. */
    static const ChannelLayout* byName (std::string_view name) noexcept;

    /** The layout of that many channels (each has its own count), or null. */
    static const ChannelLayout* byChannelCount (int channels) noexcept;
};
} // namespace ov
