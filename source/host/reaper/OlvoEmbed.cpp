/*
 * Turns the processor's live readings into the small picture REAPER embeds. content() chooses
 * texts and colours for the instance's role, and paintContent() draws them in the places layOut()
 * gives. contentState() gathers the same readings as rounded numbers, and contentKey() turns them
 * into text, so that a changed picture shows as a changed key. A reading added to content()
 * therefore belongs in contentState() and contentKey() too. click() is the one path that writes
 * back, through the "listen" parameter.
 */
#include "host/reaper/OlvoEmbed.h"

#include "core/LinkWords.h"
#include "core/PluginProcessor.h"
#include "editor/EditorSnapshot.h"
#include "look/CurrentTheme.h"
#include "look/Palette.h"
#include "look/Style.h"
#include "settings/UserSettings.h"

#include <array>
#include <cmath>

namespace
{
// The compact view's texts, one table per language, indexed alike.
enum TextId
{
    // The order is the index into both tables below, and textCount must stay last because it gives
    // their size.
    beforeBadge, afterBadge, deltaBadge, shortTermLabel, differenceLabel, pairPrefix,
    matchPrefix, matchShortPrefix, textCount
};

// An entry left out at the end would still compile and leave a null pointer, so both tables must
// grow together with the enum.
constexpr std::array<const char*, textCount> englishTexts {
    "BEFORE", "AFTER", "DELTA", "SHORT-TERM", "AFTER \xe2\x88\x92 BEFORE", "PAIR ",
    "MATCH ", "MATCH "
};

constexpr std::array<const char*, textCount> spanishTexts {
    "ANTES", "DESPU\xc3\x89S", "DELTA", "SHORT-TERM", "DESPU\xc3\x89S \xe2\x88\x92 ANTES", "PAREJA ",
    "COMPENSA ", "COMP. "
};

juce::String text (TextId id)
{
    return bilingual (englishTexts[(size_t) id], spanishTexts[(size_t) id]);
}

juce::String dash() { return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")); } // no value

using ui::role;

// The line's alternatives, led by its longest one with the layout's name
// after it: drawn where that fits, and otherwise the line as it always is.
juce::StringArray withLayoutName (juce::StringArray line, const juce::String& name)
{
    // "PAIR 3" with a layout named "5.1" gives "PAIR 3 · 5.1", then "PAIR 3". An empty line stays
    // empty, so the name never stands alone.
    if (name.isNotEmpty() && ! line.isEmpty())
        line.insert (0, line[0] + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) + name);
    return line;
}

// The BEFORE reading counts as silence from here down.
constexpr float kSilenceLufs = -70.0f;
} // namespace

OlvoEmbed::OlvoEmbed (OlvoAudioProcessor& p)
    : gratis::ReaperVista (p, p.getName()), olvo (p)
{
}

bool OlvoEmbed::isAfter() const
{
    return olvo.roleValue.load() >= 0.5f;
}

int OlvoEmbed::listenIndex() const
{
    // The parameter is a float: it is rounded, then held to 0 (AFTER), 1 (BEFORE) or 2 (DELTA),
    // the three cases content() tells apart.
    return juce::jlimit (0, 2, juce::roundToInt (olvo.listenValue.load()));
}

OlvoEmbed::Description OlvoEmbed::describe() const
{
    Description description;
    description.mainClickable = isAfter();
    description.secondLine = true;
    description.mainWidthShare = 0.5f;
    return description;
}

OlvoEmbed::Content OlvoEmbed::content() const
{
    const auto& palette = ui::tema::actual;
    const auto layoutName = ui::shownLayoutName (olvo.channelLayout().id);
    Content c;

    if (! isAfter())
    {
        const auto lufs = olvo.beforeSide.shortTermLufs();
        const auto v = lufs <= kSilenceLufs ? dash() : formatNumber (lufs, 1);

        c.badge = text (beforeBadge);
        c.badgeColour = role (palette.destacado);
        c.label = text (shortTermLabel);
        // Longest first, since the first text that fits is drawn: the unit is dropped before the
        // number.
        c.value = { v + " LUFS", v };
        c.valueColour = role (palette.destacado);
        c.line = withLayoutName ({ text (pairPrefix) + juce::String (juce::roundToInt (olvo.pairValue.load())) }, layoutName);
        c.lineColour = role (palette.rotulos);
        return c;
    }

    const auto k = listenIndex();
    c.badge = k == 0 ? text (afterBadge) : k == 1 ? text (beforeBadge) : text (deltaBadge);
    c.badgeColour = role (k == 0 ? palette.acento : palette.destacado);
    c.label = text (differenceLabel);

    const auto link = olvo.engine.linkStatus();
    const auto difference = olvo.engine.levelDifferenceDb();

    // Without a working link the difference is not shown, whatever the engine still reports.
    if (link != 0)
    {
        c.value = { dash() };
        c.valueColour = role (palette.rotulos);
    }
    else
    {
        // The sign is turned to match the label AFTER − BEFORE: an engine reading of -2.0 is shown
        // as plus 2.0. NaN means there is no reading yet to show.
        c.value = { std::isnan (difference) ? dash() : formatSigned (-difference, 1) + " LU" };
        c.valueColour = role (palette.texto);
    }

    const auto gain = formatSigned (olvo.engine.appliedGainDb(), 1) + " dB";

    if (link == 0)
    {
        c.line = { text (matchPrefix) + gain, text (matchShortPrefix) + gain, gain };
        c.lineColour = role (palette.acento);
    }
    else if (link > ov::kLinked && link < (int) ov::kLinkWords.size())
    {
        // The bounds above protect this index. A code outside the table leaves the line empty.
        const auto& words = ov::kLinkWords[(size_t) link].brief;
        c.line = { bilingual (words.english, words.spanish) };
        c.lineColour = role (ui::tema::alerta);
    }

    c.line = withLayoutName (c.line, layoutName);
    return c;
}

void OlvoEmbed::paintContent (juce::Graphics& g, juce::Rectangle<float> area)
{
    // Generation 0 means no theme has been loaded yet. This must come before content(), which
    // reads its colours from the current theme.
    if (ui::tema::generacion.load() == 0)
        ui::tema::restoreSavedTheme();

    const auto layout = layOut (area, describe());
    g.setColour (role (ui::tema::actual.fondo));
    g.fillRect (area);

    const auto c = content();
    drawBadge (g, layout.main, c.badge, c.badgeColour);
    drawLabel (g, layout, layout.label, c.label);
    drawFirstFitting (g, layout, layout.value, c.value, c.valueColour, layout.small ? 10.0f : 13.0f);
    drawFirstFitting (g, layout, layout.line, c.line, c.lineColour, layout.small ? 8.5f : 9.5f);
}

OlvoEmbed::ContentState OlvoEmbed::contentState() const
{
    ContentState state;
    state.after = isAfter();
    if (const auto& layout = olvo.channelLayout(); layout.isMultichannel())
        state.layout = layout.id; // mono draws as stereo does

    if (! state.after)
    {
        // Tenths match the one decimal drawn: -18.04 and -17.96 both give -180, so a change too
        // small to see leaves the state equal.
        state.values[0] = juce::roundToInt (10.0f * olvo.beforeSide.shortTermLufs());
        state.values[1] = juce::roundToInt (olvo.pairValue.load());
        return state;
    }

    const auto difference = olvo.engine.levelDifferenceDb();
    state.values[0] = listenIndex();
    state.values[1] = olvo.engine.linkStatus();
    state.noDifference = std::isnan (difference);
    // NaN cannot be rounded to an integer, so the flag carries it, and the fixed 0 keeps two such
    // states equal.
    state.values[2] = state.noDifference ? 0 : juce::roundToInt (10.0 * difference);
    state.values[3] = juce::roundToInt (10.0 * olvo.engine.appliedGainDb());
    return state;
}

juce::String OlvoEmbed::contentKey() const
{
    const auto state = contentState();

    // Mono and stereo draw alike and add nothing.
    const auto layout = ui::shownLayoutName (state.layout);
    const auto layoutPart = layout.isEmpty() ? juce::String() : "|" + layout;

    // The leading letter keeps the two roles' keys apart, and the bars keep neighbouring numbers
    // from running together: pair 3 at -18.0 LUFS gives "A|-180|3".
    if (! state.after)
        return "A|" + juce::String (state.values[0]) + "|" + juce::String (state.values[1]) + layoutPart;

    return "D|" + juce::String (state.values[0])
         + "|" + juce::String (state.values[1])
         + "|" + (state.noDifference ? juce::String ("-") : juce::String (state.values[2]))
         + "|" + juce::String (state.values[3])
         + layoutPart;
}

void OlvoEmbed::click (int index)
{
    // A BEFORE view ignores clicks, in step with describe(), which makes the badge clickable for
    // AFTER alone.
    if (index != -1 || ! isAfter())
        return;

    auto* listen = olvo.apvts.getParameter ("listen");

    if (listen == nullptr)
        return;

    // DELTA (2) also goes back to 0, so a click never selects it.
    const auto target = listenIndex() == 0 ? 1 : 0; // ORIGINAL from PROCESSED, else back to PROCESSED
    const auto normalised = juce::jlimit (0.0f, 1.0f, listen->convertTo0to1 ((float) target));

    // The gesture calls must stay paired around the change, so that the host takes the click as
    // one complete edit when it records automation.
    listen->beginChangeGesture();
    listen->setValueNotifyingHost (normalised);
    listen->endChangeGesture();
}
