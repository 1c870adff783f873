/*
 * Looks up the editor's fixed texts by using the EditorText value as an index into one table per
 * language. The short overload asks UserSettings for the language at each call, so a text already
 * fetched keeps its old wording after a switch.
 */
#include "editor/EditorTexts.h"

#include "settings/UserSettings.h"

#include <iterator>

namespace ui
{
namespace
{
constexpr auto kCount = static_cast<size_t> (EditorText::count);

// UTF-8 throughout: U+2212 minus, U+00B7 middle dot, Spanish letters.
constexpr const char* englishTexts[] {
    "BEFORE",
    "AFTER",
    "PAIR ",
    "PROCESSED",
    "ORIGINAL",
    "DELTA",
    "CONTINUOUS",
    "MEASURE",
    "STOP",
    "FREEZE",
    "RENDER: COMPENSATED",
    "RENDER: UNCOMPENSATED",
    "EN",

    "LISTEN",
    "MODE",
    "WINDOW",
    "DELAY",
    "TRIM",
    " SAMPLES",

    "MOMENTARY",
    "SHORT-TERM",
    "INTEGRATED",
    "MEASURED",
    "TRUE PEAK",
    "PLR",
    "AFTER \xe2\x88\x92 BEFORE",
    "MEASURING",
    "FROZEN",
    "MONITOR",

    "INVERTED POLARITY",
    "ORDER: PUT BEFORE FIRST",
    "UNSTABLE DELAY",

    "COMPENSATE IN RENDER",
    "Themes",
};

// Entries must follow the enum's order. The pair text ends in a blank and the samples text begins
// with one, because callers join a number directly to them.
constexpr const char* spanishTexts[] {
    "ANTES",
    "DESPU\xc3\x89S",
    "PAREJA ",
    "PROCESADO",
    "ORIGINAL",
    "DELTA",
    "CONTINUO",
    "MEDIR",
    "PARAR",
    "CONGELAR",
    "RENDER: COMPENSADO",
    "RENDER: SIN COMPENSAR",
    "ES",

    "ESCUCHAR",
    "MODO",
    "VENTANA",
    "RETARDO",
    "AJUSTE",
    " MUESTRAS",

    "MOMENTARY",
    "SHORT-TERM",
    "INTEGRATED",
    "MEDIDA",
    "TRUE PEAK",
    "PLR",
    "DESPU\xc3\x89S \xe2\x88\x92 ANTES",
    "MIDIENDO",
    "CONGELADO",
    "MONITOR",

    "POLARIDAD INVERTIDA",
    "ORDEN: PON ANTES PRIMERO",
    "RETARDO INESTABLE",

    "COMPENSAR EN EL RENDER",
    "Temas",
};

// Catches a text missing from either table at build time, but not two entries in the wrong order.
static_assert (std::size (englishTexts) == kCount && std::size (spanishTexts) == kCount, "one wording per text in each language");
} // namespace

juce::String editorText (EditorText which, bool inEnglish)
{
    const auto index = static_cast<size_t> (which);
    // The cast turns a negative value into a very large index, so this one test covers both ends;
    // count itself also gives an empty string.
    if (index >= kCount)
        return {};

    return juce::String (juce::CharPointer_UTF8 (inEnglish ? englishTexts[index] : spanishTexts[index]));
}

juce::String editorText (EditorText which)
{
    return editorText (which, UserSettings::isEnglish());
}

juce::String listSeparator()
{
    return juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  "));
}
} // namespace ui
