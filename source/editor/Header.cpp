/*
 * Draws the header shared by both roles and works out the link pill's geometry. A status code
 * becomes text and colour in linkStatusText, and paintHeader hands that text to layoutLinkPill
 * before drawing the pill from the result. The emblem takes a separate path: createEmblem parses
 * vector text such as that from emblemSvg into the drawable that paintHeader accepts as its logo.
 */
#include "editor/Header.h"

#include "core/LinkWords.h"
#include "look/Palette.h"
#include "look/Style.h"
#include "settings/UserSettings.h"

#include <cmath>

namespace ui
{
namespace
{
using ui::role;

// Between the link pill and the layout name after it.
constexpr int kLayoutNameGap = 8;

// A level-matched wave: a sand half-wave and a turquoise half-wave of equal
// height inside a ring, on a 28-unit square.
constexpr const char* kEmblem = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 28 28" width="28" height="28">
  <circle cx="14" cy="14" r="12" fill="none" stroke="#3CC8B4" stroke-width="2.4"/>
  <path d="M6.5 14 C8.5 6.5 11.5 6.5 14 14" fill="none" stroke="#D9C9A3" stroke-width="2.4" stroke-linecap="round"/>
  <path d="M14 14 C16.5 21.5 19.5 21.5 21.5 14" fill="none" stroke="#3CC8B4" stroke-width="2.4" stroke-linecap="round"/>
</svg>)svg";
} // namespace

const char* emblemSvg() noexcept
{
    return kEmblem;
}

// Null text and text that is not well-formed XML both give a null pointer, which paintHeader
// accepts by leaving the emblem out.
std::unique_ptr<juce::Drawable> createEmblem (const char* svgText)
{
    if (svgText == nullptr)
        return {};

    const auto xml = juce::XmlDocument::parse (juce::String (juce::CharPointer_UTF8 (svgText)));
    if (xml == nullptr)
        return {};

    return juce::Drawable::createFromSVG (*xml);
}

// The role decides which code counts: sendState is ignored for AFTER and linkStatus for BEFORE.
// Both are checked against the size of their word table before they index it.
LinkStatusLabel linkStatusText (bool beforeRole, int sendState, int linkStatus)
{
    const auto alert = role (ui::tema::alerta);
    const auto accent = role (ui::tema::actual.acento);

    const auto words = [] (const ov::Wording& w) { return bilingual (w.english, w.spanish); };

    if (beforeRole)
    {
        if (sendState < 0 || sendState >= (int) ov::kSendWords.size())
            return { {}, alert };
        return { words (ov::kSendWords[(size_t) sendState]), sendState == 0 ? accent : alert };
    }

    if (linkStatus < 0 || linkStatus >= (int) ov::kLinkWords.size())
        return { {}, alert };
    return { words (ov::kLinkWords[(size_t) linkStatus].full), linkStatus == ov::kLinked ? accent : alert };
}

LinkPill layoutLinkPill (const juce::String& text, juce::Rectangle<int> zone, const juce::String& layoutName)
{
    LinkPill p;

    // The name is short ("7.1.4") and the zone at least 150 units wide: the
    // pill always keeps room for its dot and some text.
    const auto nameWidth = layoutName.isEmpty() ? 0 : (int) std::ceil (ui::boldFont (11.0f).getStringWidthFloat (layoutName));
    // The gap is charged only when there is a name, so an empty name leaves the pill the full zone
    // width.
    const auto nameRoom = nameWidth > 0 ? nameWidth + kLayoutNameGap : 0;
    const auto w = static_cast<float> (zone.getWidth() - nameRoom);

    p.textWidth = ui::boldFont (p.fontHeight).getStringWidthFloat (text);
    // The 30 units are 22 before the text (10 of margin, a 6-unit dot, 6 of gap) and 8 after it.
    // The second test keeps an empty text from causing a division by zero below.
    if (p.textWidth + 30.0f > w && p.textWidth > 0.0f)
    {
        // Scales the font by the room there is: a text 150 units wide in a 162-unit zone gets 132
        // * 11 / 150 = 9.68. The lower bound keeps the height positive when the zone is narrower
        // than the padding. The width is then measured again, since it need not shrink in exact
        // proportion.
        p.fontHeight = std::max (0.1f, (w - 30.0f) * 11.0f / p.textWidth);
        p.textWidth = ui::boldFont (p.fontHeight).getStringWidthFloat (text);
    }

    const auto pw = std::min (p.textWidth + 30.0f, w);
    // Centres the 22-unit pill in the zone's height: the AFTER zone starts at 8 and is 24 high,
    // which puts the pill at 9.
    p.pill = { static_cast<float> (zone.getX()),
               static_cast<float> (zone.getY()) + static_cast<float> (zone.getHeight() - 22) / 2.0f,
               pw, 22.0f };
    // Keeps the 8 units on the right inside the text area, as slack for rounding and for glyphs
    // wider than measured.
    p.textArea = { juce::roundToInt (p.pill.getX() + 22.0f), juce::roundToInt (p.pill.getY()),
                   juce::roundToInt (std::max (0.0f, pw - 22.0f)), 22 };

    if (nameWidth > 0)
        p.layoutArea = { juce::roundToInt (p.pill.getRight()) + kLayoutNameGap, juce::roundToInt (p.pill.getY()), nameWidth, 22 };
    return p;
}

void paintHeader (juce::Graphics& g, const juce::Drawable* logo, juce::Rectangle<int> linkZone, const LinkStatusLabel& status,
                  const juce::String& layoutName)
{
    const auto& palette = ui::tema::actual;

    // The emblem, name and arrow span 8 to 90 across, within the aboutZone of both layout tables;
    // moving them means moving that zone too.
    if (logo != nullptr)
        logo->drawWithin (g, { 8.0f, 6.0f, 28.0f, 28.0f }, juce::RectanglePlacement::centred, 1.0f);

    // The name is squeezed rather than cut short where the system's sans-serif
    // is wide, and ends 6 units before the about-menu arrow: anti-aliased ink
    // of the two never meets, at any scale.
    g.setColour (role (palette.texto));
    g.setFont (ui::boldFont (17.0f));
    g.drawFittedText ("OLVO", 42, 0, 36, 40, juce::Justification::centredLeft, 1, 0.5f);

    g.setColour (role (palette.rotulos));
    g.setFont (ui::boldFont (10.0f));
    g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xbe")), 82, 0, 8, 40, juce::Justification::centredLeft, false);

    const auto pill = layoutLinkPill (status.text, linkZone, layoutName);

    // A faint wash of the status colour, 36 of 255, lies under the dot and text drawn in the same
    // colour at full strength.
    g.setColour (status.colour.withAlpha (static_cast<juce::uint8> (36)));
    g.fillRoundedRectangle (pill.pill, 11.0f);

    g.setColour (status.colour);
    g.fillEllipse (pill.pill.getX() + 10.0f, pill.pill.getY() + 8.0f, 6.0f, 6.0f);

    g.setFont (ui::boldFont (pill.fontHeight));
    g.drawText (status.text, pill.textArea, juce::Justification::centredLeft, false);

    if (! pill.layoutArea.isEmpty())
    {
        g.setColour (role (palette.rotulos));
        g.setFont (ui::boldFont (11.0f));
        g.drawText (layoutName, pill.layoutArea, juce::Justification::centredLeft, false);
    }
}
} // namespace ui
