#pragma once

#include "look/Palette.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace ui::tema
{
/** A named palette, as kept in a .cvtema file. */
struct Tema
{
    juce::String name; // at most 60 characters
    Paleta palette;
};

inline constexpr int kMaxNameLength = 60;
inline constexpr juce::int64 kMaxThemeFileBytes = 65536;
inline constexpr const char* kThemeExtension = ".cvtema";

/** The file-name stem for a typed theme name: trimmed, without the characters
    file systems refuse, without trailing dots and spaces, at most 60 characters.
    May be empty. */
juce::String legalName (const juce::String& typedName);

/** legalName without the length cut, which applies to a theme name, not to a file name. */
juce::String legalFileName (const juce::String& text);

/** Writes the theme as a CVTEMA element, creating the folder if needed. An
    existing file is replaced only once the new content is complete. */
bool writeTheme (const Tema& theme, const juce::File& file);

/** A complete theme, or nothing: oversized, binary, malformed or incomplete
    files are not themes. Never reads more than the size limit. */
std::optional<Tema> readTheme (const juce::File& file);

/** A colour as theme files write it ("#rrggbb", alpha left out) and as they
    accept it (trimmed, one optional "#", exactly six hex digits). */
juce::String colourText (juce::uint32 argb);
std::optional<juce::uint32> parseColourText (const juce::String& text);
} // namespace ui::tema
