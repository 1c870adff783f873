#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
/** The text and colour of the link status pill. */
struct LinkStatusLabel
{
    juce::String text;
    juce::Colour colour;
};

/** BEFORE shows its send state (0 sending, 1 no signal, 2 duplicate pair);
    AFTER its link status (ov::kLinked … ov::kLinkLayoutMismatch). A code
    outside those gives an empty pill in the alert colour. Wording of the
    current interface language. */
LinkStatusLabel linkStatusText (bool beforeRole, int sendState, int linkStatus);

/** Where the pill and its text go inside the link zone: the 11-unit font
    shrinks until text plus 30 units fits the zone width. A layout name
    (see shownLayoutName) follows the pill in the 11-unit font and takes its
    width and a gap from the pill's room; without one the pill has the whole zone. */
struct LinkPill
{
    float fontHeight = 11.0f;
    float textWidth = 0.0f;
    juce::Rectangle<float> pill;
    juce::Rectangle<int> textArea;
    juce::Rectangle<int> layoutArea; // empty: no layout name shown
};

LinkPill layoutLinkPill (const juce::String& text, juce::Rectangle<int> zone, const juce::String& layoutName = {});

/** The header both roles share: emblem (when there is one), "OLVO", the
    about-menu arrow, the link status pill in the link zone and after it the
    name of a multichannel bus layout (empty: none). [message] */
void paintHeader (juce::Graphics&, const juce::Drawable* logo, juce::Rectangle<int> linkZone, const LinkStatusLabel&,
                  const juce::String& layoutName = {});

/** The maker's emblem: a small vector drawing held in the plug-in. Empty when
    the text does not parse. */
std::unique_ptr<juce::Drawable> createEmblem (const char* svgText);

/** The emblem's vector text. */
const char* emblemSvg() noexcept;
} // namespace ui
