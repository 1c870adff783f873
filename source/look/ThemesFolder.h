#pragma once

#include <juce_core/juce_core.h>

namespace ui::tema
{
/** Documents/Calderovento/Temas. Not created here: only saving and opening
    the folder create it. */
juce::File themesFolder();

/** The file of that name directly inside the themes folder. The name is taken
    literally (a leading "~" names no home folder); a name that would not stay
    inside the folder ("", ".", "..", anything with a separator) gives no file. */
juce::File themeFileNamed (const juce::String& fileName);

/** The .cvtema files directly inside the themes folder, in natural order of
    their names (Tema 2 before Tema 10). A missing folder gives an empty list. */
juce::Array<juce::File> listThemeFiles();

/** Creates the themes folder if needed and shows it in the system's file
    browser. Does nothing when the folder cannot be created. */
void openThemesFolder();
} // namespace ui::tema
