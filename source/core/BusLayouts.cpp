/*
 * Maps layout ids to JUCE channel sets and back; the reverse lookup tries each known layout
 * through the forward switch, so one table serves both directions.
 */
#include "core/BusLayouts.h"

namespace ov::buses
{
juce::AudioChannelSet channelSetOf (LayoutId id)
{
    using Set = juce::AudioChannelSet;
    switch (id)
    {
        case LayoutId::mono: return Set::mono();
        case LayoutId::stereo: return Set::stereo();
        case LayoutId::surround50: return Set::create5point0();
        case LayoutId::surround51: return Set::create5point1();
        case LayoutId::surround70: return Set::create7point0();
        case LayoutId::surround71: return Set::create7point1();
        case LayoutId::surround514: return Set::create5point1point4();
        case LayoutId::surround714: return Set::create7point1point4();
    }
    // An id without a case becomes stereo, so layoutOf could then match it to a stereo set.
    return Set::stereo();
}

const ChannelLayout* layoutOf (const juce::AudioChannelSet& set)
{
    // Compares speakers, not channel counts: quadraphonic matches nothing and gives null.
    for (const auto& layout : ChannelLayout::all())
        if (channelSetOf (layout.id) == set)
            return &layout;
    return nullptr;
}
} // namespace ov::buses
