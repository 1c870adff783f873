#pragma once

#include <juce_core/juce_core.h>

namespace ui
{
/** The fixed texts of the editor's controls and panels. Each has an English
    and a Spanish wording, kept in two tables indexed alike; where both
    languages use the same word, both tables hold it. Tips live apart
    (TipTexts.h): they keep both wordings and choose when shown. */
enum class EditorText
{
    // Controls
    before,
    after,
    pair,
    processed,
    original,
    delta,
    continuous,
    measure,
    stop,
    freeze,
    renderCompensated,
    renderUncompensated,
    language,

    // Captions
    listenCaption,
    modeCaption,
    windowCaption,
    delayCaption,
    trimCaption,
    samples,

    // Meters and difference panels
    momentary,
    shortTerm,
    integrated,
    measured,
    truePeak,
    plr,
    differenceTitle,
    measuring,
    frozen,
    monitor,

    // Delay warnings
    invertedPolarity,
    orderWrong,
    unstableDelay,

    // About menu
    compensateInRender,
    themes,

    count
};

/** The wording of the current interface language. */
juce::String editorText (EditorText);

/** The wording of a given language, for tests and for views that fix their language. */
juce::String editorText (EditorText, bool english);

/** Separator of listed items and title suffixes: two blanks, a middle dot, two blanks. */
juce::String listSeparator();
} // namespace ui
