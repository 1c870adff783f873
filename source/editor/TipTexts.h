#pragma once

#include <juce_core/juce_core.h>

#include "link/LinkStatus.h"
#include "link/Registry.h"

namespace ui
{
/** Every place of the editor that carries a tip. Both role buttons share one
    tip, as do the three window buttons. */
enum class TipTarget
{
    aboutZone,
    roleButtons,
    pairButton,
    tipsButton,
    languageButton,
    listenProcessed,
    listenOriginal,
    listenDelta,
    modeContinuous,
    modeMeasure,
    windowButtons,
    freezeButton,
    delayAuto,
    delayManual,
    resetButton,
    trimKnob,
    delayBox,
    renderButton,
    linkZone,
    metersZone,
    differenceZone,
    historyZone,
    warningsZone,
    beforeZone,
    count
};

/** Joins the two wordings of a tip: Spanish, U+001F, English. The tooltip
    window picks the half of the interface language each time it shows the tip,
    so a language change never needs the tips set again. A null part counts as empty. */
juce::String tipText (const char* spanish, const char* english);

/** The stored (joined) tip of a target, ready for setTooltip. */
juce::String tipFor (TipTarget target);

/** The plain wordings, for tests and for anything that shows a tip without the tooltip window. */
const char* englishTip (TipTarget target);
const char* spanishTip (TipTarget target);

/** The link status tip, told where the pairs of this process meet and what
    an AFTER's link shows: when the registry could not be shared across
    processes, it says that pairs link only inside this host process, and
    why; a link status that needs the user's hand (another channel layout on
    the BEFORE) says what to do. */
juce::String linkZoneTip (ov::Registry::Reach reach, int linkStatus = ov::kLinked);
} // namespace ui
