#pragma once

#include "look/ThemeFile.h"

namespace ui::tema
{
/** File name (with extension, no folder) of the user theme in force; empty
    while the built-in palette is. Process-wide, message thread only. */
const juce::String& currentFile();

/** Makes the file's theme current and remembers it in the user settings.
    A file that is not a theme changes nothing and gives false. */
bool applyThemeFile (const juce::File& file);

/** Makes the remembered theme current, or the built-in palette when there is
    none or it cannot be read. Only a plain file name inside the themes folder
    is ever opened. The remembered name itself is left as it is. */
void restoreSavedTheme();

/** Makes the built-in palette current and forgets the user theme. */
void useBuiltIn();

/** The theme in force as the theme editor starts from it: the current file's
    name up to its first "." (empty for the built-in palette) and the palette. */
Tema currentTheme();

/** Whether a stored theme choice is a plain file name as saving writes it:
    legalName leaves it unchanged and its stem has at most 60 characters. */
bool isPlainThemeFileName (const juce::String& fileName);
} // namespace ui::tema
