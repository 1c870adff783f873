#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
/** Item ids of the about menu. */
enum AboutMenuItem
{
    kAboutRenderItem = 1,  // COMPENSATE IN RENDER, ticked while on
    kAboutVersionItem = 2, // product, version and maker; disabled
    kAboutThemesItem = 3   // opens the themes menu
};

/** "PAIR 1" … "PAIR 8" with ids 1 … 8, the current pair ticked. */
juce::PopupMenu buildPairMenu (int currentPair);

/** The render option, the themes entry and, after a separator, the version line. */
juce::PopupMenu buildAboutMenu (bool renderCompensated);

/** "Olvo 1.2.1 · Calderovento": the same in both languages. */
juce::String versionLine();
} // namespace ui
