#pragma once

#include "host/reaper/OlvoEmbed.h"
#include "host/lv2/InlineDisplay.h"

#include <juce_graphics/juce_graphics.h>

class OlvoAudioProcessor;

namespace ov::lv2
{
/** Olvo's picture in a mixer strip (the inline-display extension): the same
    content as the compact view REAPER shows, drawn at whatever width the
    host gives with the height the content needs. The pixels are kept
    between calls and drawn again only when what they show has changed, so
    a host asking for the same picture costs a comparison.

    Threads: [message] everything; the plug-in instance brings the host's
    calls there. */
class InlineView
{
public:
    explicit InlineView (OlvoAudioProcessor&);

    /** The picture for at most `width` × `height` pixels, or null when that
        is too small to show anything. */
    const InlineDisplaySurface* render (uint32_t width, uint32_t height);

    /** True when the picture last rendered no longer shows what it would
        show now (readings, role, listen mode, link, palette, language). */
    bool isOutdated() const;

    /** The size drawn for what a host offers: its width up to a limit, the
        height the content needs at that width up to what it offers; empty
        when the offer is too small. */
    static juce::Rectangle<int> sizeFor (uint32_t width, uint32_t height);

    static constexpr int kMinWidth = 24, kMinHeight = 12;
    static constexpr int kMaxWidth = 1024, kMaxHeight = 256;

private:
    struct Key
    {
        OlvoEmbed::ContentState content;
        int palette = 0;
        bool english = true;

        bool operator== (const Key&) const = default;
    };

    Key currentKey() const;

    OlvoEmbed view;
    juce::Image image;
    InlineDisplaySurface surface {};
    Key drawnKey;
    bool drawn = false;
};
} // namespace ov::lv2
