#pragma once

// What the link's test files share: names for the cases of their tables,
// the block of silence a BEFORE appends when only its stream position counts,
// and streams whose every sample names its channel and position.

#include "link/Registry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace linktest
{
/** Names the cases of a TEST_P table after their `name` member. */
inline constexpr auto caseName = [] (const auto& info) { return std::string (info.param.name); };

inline void writeSilence (ov::Slot& slot, int n, int channels = 2)
{
    static const std::vector<float> zeros (8192, 0.0f);
    std::array<const float*, ov::kMaxChannels> each {};
    each.fill (zeros.data());
    slot.write (each.data(), channels, n);
}

// Each sample names its channel and position, so a copy from another
// channel, position or stream cannot pass for the right one. A stream of
// `tagged` channels is negated: a read that mixed it in shows.
inline float channelSample (int channel, int64_t position, bool tagged = false)
{
    const auto value = static_cast<float> ((int64_t { channel } << 20) + (position & 0xFFFFF));
    return tagged ? -1.0f - value : value;
}

/** Multichannel blocks of the channel pattern, and the check of what came back. */
struct ChannelStream
{
    explicit ChannelStream (int channelCount) : channels (channelCount)
    {
        for (auto& channel : data)
            channel.resize (4096);
        for (int c = 0; c < ov::kMaxChannels; ++c)
        {
            in[(size_t) c] = data[(size_t) c].data();
            out[(size_t) c] = data[(size_t) c].data();
        }
    }

    void write (ov::Slot& slot, int64_t count, int block, bool tagged = false)
    {
        for (int64_t done = 0; done < count;)
        {
            const int n = (int) std::min<int64_t> (block, count - done);
            const int64_t position = slot.writePosition.load();
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    data[(size_t) c][(size_t) i] = channelSample (c, position + i, tagged);
            slot.write (in.data(), channels, n);
            done += n;
        }
    }

    /** Reads n samples ending at `end`; -1 when refused, else the samples that are not the pattern. */
    int readMismatches (const ov::Slot& slot, int64_t end, int n, int asChannels = -1)
    {
        const int count = asChannels < 0 ? channels : asChannels;
        if (! slot.read (end, n, out.data(), count))
            return -1;
        int bad = 0;
        for (int c = 0; c < count; ++c)
            for (int i = 0; i < n; ++i)
                bad += data[(size_t) c][(size_t) i] != channelSample (c, end - n + i);
        return bad;
    }

    int channels;
    std::array<std::vector<float>, ov::kMaxChannels> data;
    std::array<const float*, ov::kMaxChannels> in {};
    std::array<float*, ov::kMaxChannels> out {};
};

} // namespace linktest
