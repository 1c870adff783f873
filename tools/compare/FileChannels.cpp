/*
 * Matches the channels of an audio file to the speakers of a layout, and words the messages for
 * files that do not fit. Everything rests on wavBit(): maskOf() collects its bits into a channel
 * mask, and arranged() turns that mask into each speaker's position in the file. find() tries the
 * forced layout, the channel count or the mask, and on a match returns what arranged() builds.
 * Going the other way, wavMask() and wavChannelSet() describe a layout for writing, from the same
 * bits, so reading and writing agree. There is no shared mutable state.
 */
#include "FileChannels.h"

#include <bit>

namespace olvo::compare
{
namespace
{
using ov::ChannelLayout;
using ov::Speaker;

/** The mask bits of WAVE_FORMAT_EXTENSIBLE, by their names there. */
constexpr const char* kWavSpeakerNames[] { "FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC",
                                           "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR" };

/** Short names by ov::Speaker, in its order. */
constexpr const char* kSpeakerNames[] { "L", "R", "C", "LFE", "Ls", "Rs", "Lss", "Rss", "Ltf", "Rtf", "Ltr", "Rtr", "Lrs", "Rrs" };

/** The mask bit of a speaker. A 5.x layout's surrounds are WAV's back pair,
    or its side pair in files that put them there (mask 0x60F for 5.1); a
    7.x layout has both, the back pair its rear surrounds. */
int wavBit (Speaker speaker, bool surroundsAtSide)
{
    switch (speaker)
    {
        case Speaker::left: return 0;
        case Speaker::right: return 1;
        case Speaker::centre: return 2;
        case Speaker::lfe: return 3;
        case Speaker::leftSurround: return surroundsAtSide ? 9 : 4;
        case Speaker::rightSurround: return surroundsAtSide ? 10 : 5;
        case Speaker::leftSide: return 9;
        case Speaker::rightSide: return 10;
        case Speaker::topFrontLeft: return 12;
        case Speaker::topFrontRight: return 14;
        case Speaker::topRearLeft: return 15;
        case Speaker::topRearRight: return 17;
        case Speaker::leftRear: return 4;
        case Speaker::rightRear: return 5;
    }
    // Bit 31 has no entry in kWavSpeakerNames, and shifting 1u by it is still defined in maskOf()
    // and arranged().
    return 31;
}

// The two surrounds are the speakers wavBit() moves, so a layout with neither has one and the same
// mask either way, and find() need not try it twice. The left one stands for the pair.
bool hasSurrounds (const ChannelLayout& layout)
{
    for (int c = 0; c < layout.channelCount; ++c)
        if (layout.speaker (c) == Speaker::leftSurround)
            return true;
    return false;
}

// 5.1 (L R C LFE Ls Rs) gives bits 0 to 5, 0x3F, with its surrounds at the back, and bits 0 to 3,
// 9 and 10, 0x60F, with them at the side.
std::uint32_t maskOf (const ChannelLayout& layout, bool surroundsAtSide)
{
    std::uint32_t mask = 0;
    for (int c = 0; c < layout.channelCount; ++c)
        mask |= 1u << wavBit (layout.speaker (c), surroundsAtSide);
    return mask;
}

/** A file's channels follow the mask's bits upwards. */
FileChannels arranged (const ChannelLayout& layout, bool surroundsAtSide)
{
    FileChannels channels;
    // Only the address is kept, so the layout has to outlive the result.
    channels.layout = &layout;
    const auto mask = maskOf (layout, surroundsAtSide);
    // A speaker's file channel is the number of mask bits below its own. With mask 0x63F the left
    // side speaker (bit 9) has six bits below it and is file channel 6, while the left rear (bit
    // 4) has four and is file channel 4.
    for (int c = 0; c < layout.channelCount; ++c)
        channels.fileChannel[(size_t) c] = std::popcount (mask & ((1u << wavBit (layout.speaker (c), surroundsAtSide)) - 1u));
    return channels;
}

juce::String hex (std::uint32_t mask) { return "0x" + juce::String::toHexString ((juce::int64) mask).toUpperCase(); }

juce::String wavSpeakers (std::uint32_t mask)
{
    juce::StringArray names;
    // Goes through all 32 bits, not just the 18 named ones, so that a message also shows a stray
    // high bit, as "bit 18" for example.
    for (int bit = 0; bit < 32; ++bit)
        if (mask & (1u << bit))
            names.add (bit < (int) std::size (kWavSpeakerNames) ? juce::String (kWavSpeakerNames[bit]) : "bit " + juce::String (bit));
    return names.joinIntoString (" ");
}

/** The layout's speakers in the order the file holds them. */
juce::String inFileOrder (const FileChannels& channels)
{
    // Every slot up to count gets a name only because the layout's speakers have different mask
    // bits, which makes fileChannel a permutation. Two speakers on one bit would leave a null
    // pointer in the list.
    std::array<const char*, ov::kMaxChannels> names {};
    const auto count = channels.layout->channelCount;
    for (int c = 0; c < count; ++c)
        names[(size_t) channels.fileChannel[(size_t) c]] = kSpeakerNames[(size_t) channels.layout->speaker (c)];
    return juce::StringArray (names.data(), count).joinIntoString (" ");
}

juce::String layoutCounts()
{
    juce::StringArray counts;
    for (const auto& layout : ChannelLayout::all())
        counts.add (nameOf (layout) + " " + juce::String (layout.channelCount));
    return counts.joinIntoString (", ");
}
} // namespace

juce::String nameOf (const ChannelLayout& layout)
{
    return juce::String (layout.name.data(), layout.name.size());
}

juce::String layoutNames()
{
    juce::StringArray names;
    for (const auto& layout : ChannelLayout::all())
        names.add (nameOf (layout));
    // The last name comes out before the join so that "or" can precede it: mono, stereo and 5.0
    // become "mono, stereo or 5.0".
    const auto last = names.strings.removeAndReturn (names.size() - 1);
    return names.joinIntoString (", ") + " or " + last;
}

FileChannels FileChannels::inWavOrder (const ChannelLayout& layout)
{
    return arranged (layout, false);
}

std::uint32_t FileChannels::wavMask (const ChannelLayout& layout)
{
    // Uses the back pair for 5.x surrounds, as inWavOrder() does; the mask and the channel order
    // of a written file have to change together.
    return layout.isMultichannel() ? maskOf (layout, false) : 0u;
}

juce::AudioChannelSet FileChannels::wavChannelSet (const ChannelLayout& layout)
{
    if (! layout.isMultichannel())
        return juce::AudioChannelSet::canonicalChannelSet (layout.channelCount);

    // The set holds its channel types as bits and lists them in ascending order, so the order of
    // the addChannel() calls does not matter. The samples have to be placed by fileChannel, not by
    // the layout's order.
    juce::AudioChannelSet set;
    for (int c = 0; c < layout.channelCount; ++c)
        set.addChannel (static_cast<juce::AudioChannelSet::ChannelType> (wavBit (layout.speaker (c), false) + 1));
    return set;
}

juce::String FileChannels::speakerNames (const ChannelLayout& layout)
{
    juce::StringArray names;
    for (int c = 0; c < layout.channelCount; ++c)
        names.add (kSpeakerNames[(size_t) layout.speaker (c)]);
    return names.joinIntoString (" ");
}

std::optional<FileChannels> FileChannels::find (int channels, std::optional<std::uint32_t> mask, const ChannelLayout* forced,
                                                const juce::String& name, juce::String& error)
{
    const auto count = juce::String (channels) + " channel" + (channels == 1 ? "" : "s");
    // A forced layout is settled before the mask is looked at, so --layout also works for a file
    // whose mask would be refused below. Its channel count must still match.
    if (forced != nullptr)
    {
        if (forced->channelCount == channels)
            return inWavOrder (*forced);
        error = name + ": " + count + ", but --layout " + nameOf (*forced) + " has "
              + juce::String (forced->channelCount);
        return std::nullopt;
    }

    // This also covers mono and stereo: mask 0x3 on a one-channel file is refused here. A mask of
    // 0 goes on to the choice by channel count.
    if (mask.has_value() && *mask != 0 && std::popcount (*mask) != channels)
    {
        error = name + ": its channel mask " + hex (*mask) + " names " + juce::String (std::popcount (*mask)) + " speakers ("
              + wavSpeakers (*mask) + ") for " + count + "; --layout NAME reads the channels as one of " + layoutNames();
        return std::nullopt;
    }

    // Mono and stereo, whatever speakers a mask names, are read as they always were.
    if (channels <= 2 || ! mask.has_value() || *mask == 0)
    {
        const auto* layout = ChannelLayout::byChannelCount (channels);
        if (layout == nullptr)
        {
            error = name + ": " + count + ": no layout Olvo takes has that many (" + layoutCounts() + ")";
            return std::nullopt;
        }
        // A mask that is present with more than two channels can only be 0 here, hence the wording
        // of the assumption.
        auto found = inWavOrder (*layout);
        if (layout->isMultichannel())
            found.assumption = name + ": " + count + (mask.has_value() ? " and a channel mask that names no speaker" : " without a channel mask")
                             + ", read as " + nameOf (*layout) + " (" + inFileOrder (found) + ")";
        return found;
    }

    // The masks must be equal bit for bit. For 0x60F, 5.1 fails with its surrounds at the back
    // (0x3F) and matches with them at the side, and arranged() gets the same atSide so that the
    // positions fit the mask that matched.
    for (const auto& layout : ChannelLayout::all())
        for (const auto atSide : { false, true })
            if (layout.isMultichannel() && (! atSide || hasSurrounds (layout)) && maskOf (layout, atSide) == *mask)
                return arranged (layout, atSide);

    error = name + ": its speakers (" + wavSpeakers (*mask) + ", channel mask " + hex (*mask) + ") are no layout Olvo takes ("
          + layoutNames() + "); --layout NAME reads the channels as one of them";
    return std::nullopt;
}
} // namespace olvo::compare
