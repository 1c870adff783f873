// The loudness meter on the surround and immersive layouts: each channel's
// BS.1770 weight, the EBU Tech 3341 5.0 signal, and mono and stereo read
// through the channel entry exactly as through the two-channel one. The
// EBU stereo signals on every layout and libebur128 on programme in every
// channel: LoudnessMeterTest.cpp and LoudnessRangeTest.cpp; two meters of
// a layout side by side: LoudnessMeterBlocksTest.cpp.

#include <gtest/gtest.h>

#include "dsp/ChannelLayout.h"
#include "dsp/LayoutSignals.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/LoudnessRange.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// The file's own namespace, tests included: the test programs compile
// several files to a unit.
namespace layouttest
{
using ov::ChannelLayout;
using ov::LayoutId;
using ov::LoudnessMeter;

struct Readings
{
    double momentary, shortTerm, integrated;
};

Readings readingsOf (const LoudnessMeter& meter)
{
    return { meter.momentaryLufs(), meter.shortTermLufs(), meter.integratedLufs() };
}

// Feeds the whole bus in blocks of the given length.
void feed (LoudnessMeter& meter, const signals::Bus& bus, size_t block = 512)
{
    for (size_t start = 0; start < bus.size(); start += block)
        meter.process (bus.from (start).data(), (int) std::min (block, bus.size() - start));
}

// The same 997 Hz tone in one channel of a bus, against that tone in the
// left channel of stereo: every channel of the middle layer within ±30° and
// behind ±120°, and every height channel, counts 1; the 5.x surrounds and
// the 7.x sides count 1.41 (+1.49 LU); the LFE is not metered at all.
TEST (LoudnessLayout, ChannelWeights)
{
    constexpr double kSilent = ov::kNoLevel;
    const double surround = 10.0 * std::log10 (1.41);
    struct Case
    {
        LayoutId layout;
        int channel;
        const char* name;
        double differenceLu; // kSilent: no reading at all
    };
    const Case cases[] = {
        { LayoutId::surround50, 2, "5.0 centre (paired with itself)", 0.0 },
        { LayoutId::surround50, 4, "5.0 right surround", surround },
        { LayoutId::surround51, 3, "5.1 LFE", kSilent },
        { LayoutId::surround51, 4, "5.1 left surround", surround },
        { LayoutId::surround70, 3, "7.0 left side", surround },
        { LayoutId::surround70, 6, "7.0 right rear (paired with itself)", 0.0 },
        { LayoutId::surround71, 3, "7.1 LFE", kSilent },
        { LayoutId::surround71, 5, "7.1 right side", surround },
        { LayoutId::surround71, 6, "7.1 left rear", 0.0 },
        { LayoutId::surround514, 5, "5.1.4 right surround", surround },
        { LayoutId::surround514, 6, "5.1.4 top front left", 0.0 },
        { LayoutId::surround514, 9, "5.1.4 top rear right", 0.0 },
        { LayoutId::surround714, 2, "7.1.4 centre", 0.0 },
        { LayoutId::surround714, 3, "7.1.4 LFE", kSilent },
        { LayoutId::surround714, 4, "7.1.4 left side", surround },
        { LayoutId::surround714, 8, "7.1.4 top rear left", 0.0 },
        { LayoutId::surround714, 11, "7.1.4 right rear (paired with itself)", 0.0 },
    };

    constexpr double rate = 48000.0;
    const auto tone = signals::sine (rate, 997.0, signals::dbToGain (-20.0), 5 * 48000);
    const std::vector<float> silence (tone.size(), 0.0f);
    LoudnessMeter stereo;
    stereo.prepare (rate, ChannelLayout::stereo());
    feed (stereo, signals::onFrontPair (ChannelLayout::stereo(), tone, silence));
    ASSERT_NEAR (stereo.shortTermLufs(), -23.0, 0.05);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto& layout = ChannelLayout::of (c.layout);
        ASSERT_LT (c.channel, layout.channelCount);
        signals::Bus bus (layout, tone.size());
        bus.channels[(size_t) c.channel] = tone;

        LoudnessMeter meter;
        meter.prepare (rate, layout);
        feed (meter, bus);
        const auto readings = readingsOf (meter);
        if (c.differenceLu == kSilent)
        {
            EXPECT_EQ (readings.momentary, kSilent);
            EXPECT_EQ (readings.shortTerm, kSilent);
            EXPECT_EQ (readings.integrated, kSilent);
            continue;
        }
        EXPECT_NEAR (readings.momentary - stereo.momentaryLufs(), c.differenceLu, 1e-9);
        EXPECT_NEAR (readings.shortTerm - stereo.shortTermLufs(), c.differenceLu, 1e-9);
        EXPECT_NEAR (readings.integrated - stereo.integratedLufs(), c.differenceLu, 0.1); // 0.1 LU bins
    }
}

// EBU Tech 3341 case 6, a 1 kHz tone at -28 dBFS in left and right, -24 in
// the centre and -30 in the surrounds, reads -23 LUFS; on the 7.x layouts
// the sides take the surrounds' part. Every other channel is silent.
TEST (LoudnessLayout, EbuTech3341Case6)
{
    constexpr double rate = 48000.0;
    const auto at = [] (double dbfs) { return signals::toneSequence (rate, 1000.0, { { dbfs, 20.0 } }); };
    const auto front = at (-28.0), centre = at (-24.0), surround = at (-30.0);

    for (const auto id : { LayoutId::surround50, LayoutId::surround51, LayoutId::surround70, LayoutId::surround71,
                           LayoutId::surround514, LayoutId::surround714 })
    {
        const auto& layout = ChannelLayout::of (id);
        SCOPED_TRACE (layout.name);
        auto bus = signals::onFrontPair (layout, front, front);
        for (int c = 2; c < layout.channelCount; ++c)
        {
            const auto speaker = layout.speaker (c);
            if (speaker == ov::Speaker::centre)
                bus.channels[(size_t) c] = centre;
            else if (layout.weight (c) > 1.0)
                bus.channels[(size_t) c] = surround;
        }

        LoudnessMeter meter;
        meter.prepare (rate, layout);
        feed (meter, bus, 4410);
        EXPECT_NEAR (meter.momentaryLufs(), -23.0, 0.1);
        EXPECT_NEAR (meter.shortTermLufs(), -23.0, 0.1);
        EXPECT_NEAR (meter.integratedLufs(), -23.0, 0.1);
    }
}

// Mono and stereo through the channel entries read what the two-channel
// entries read, bit for bit: the meter alone, two side by side, and the
// loudness range. Mono is its one channel fed as both.
TEST (LoudnessLayout, MonoAndStereoReadAsTheTwoChannelEntries)
{
    constexpr double rate = 44100.0;
    const auto material = signals::programme (rate, 8.0, 2718u);
    const auto other = signals::programme (rate, 8.0, 1414u);
    constexpr int kBlockLengths[] = { 1, 7, 512, 4410, 4411, 10000 };

    for (const auto id : { LayoutId::mono, LayoutId::stereo })
    {
        const auto& layout = ChannelLayout::of (id);
        SCOPED_TRACE (layout.name);
        const auto bus = signals::onFrontPair (layout, material.left, material.right);
        const auto otherBus = signals::onFrontPair (layout, other.left, other.right);
        const auto& right = id == LayoutId::mono ? material.left : material.right;
        const auto& otherRight = id == LayoutId::mono ? other.left : other.right;

        LoudnessMeter pairEntry, channelEntry, pairA, pairB, channelA, channelB;
        pairEntry.prepare (rate);
        pairA.prepare (rate);
        pairB.prepare (rate);
        for (auto* m : { &channelEntry, &channelA, &channelB })
            m->prepare (rate, layout);
        EXPECT_EQ (channelEntry.layout(), layout);

        size_t start = 0;
        for (int k = 0; start < bus.size(); ++k)
        {
            const auto length = std::min ((size_t) kBlockLengths[k % std::size (kBlockLengths)], bus.size() - start);
            pairEntry.process (material.left.data() + start, right.data() + start, (int) length);
            channelEntry.process (bus.from (start).data(), (int) length);
            LoudnessMeter::processTwo (pairA, material.left.data() + start, right.data() + start,
                                       pairB, other.left.data() + start, otherRight.data() + start, (int) length);
            LoudnessMeter::processTwo (channelA, bus.from (start).data(), channelB, otherBus.from (start).data(), (int) length);
            start += length;

            for (const auto& [two, channels] : { std::pair { &pairEntry, &channelEntry }, std::pair { &pairA, &channelA },
                                                 std::pair { &pairB, &channelB } })
            {
                ASSERT_EQ (channels->momentaryLufs(), two->momentaryLufs()) << "after sample " << start;
                ASSERT_EQ (channels->shortTermLufs(), two->shortTermLufs()) << "after sample " << start;
                ASSERT_EQ (channels->integratedLufs(), two->integratedLufs()) << "after sample " << start;
            }
        }
        EXPECT_GT (channelEntry.integratedLufs(), -40.0);

        ov::LoudnessRange pairRange, channelRange;
        pairRange.prepare (rate);
        channelRange.prepare (rate, layout);
        pairRange.process (material.left.data(), right.data(), (int) material.size());
        channelRange.process (bus.from (0).data(), (int) bus.size());
        EXPECT_EQ (channelRange.rangeLu(), pairRange.rangeLu());
        EXPECT_GT (channelRange.rangeLu(), 1.0);
    }
}

} // namespace layouttest
