/*
 * Keeps three things in step: the current file name, the remembered name in the user settings and
 * the live palette. Applying a file reads it completely before touching any of them, going back to
 * the built-in palette resets all three, and restoring starts from the remembered name without
 * writing it. Each of these paths ends in replacePalette.
 */
#include "look/CurrentTheme.h"

#include "look/ThemesFolder.h"
#include "settings/UserSettings.h"

namespace ui::tema
{
namespace
{
    juce::String& currentFileStorage()
    {
        static juce::String name;
        return name;
    }

    // The colours go in before the counter moves, so a view that sees the new count finds the new
    // palette.
    void replacePalette (const Paleta& palette)
    {
        actual = palette;
        generacion.fetch_add (1);
    }
} // namespace

const juce::String& currentFile()
{
    return currentFileStorage();
}

bool isPlainThemeFileName (const juce::String& fileName)
{
    // Legalising strips path separators, so "../a" comes back changed and is refused.
    if (fileName.isEmpty() || legalFileName (fileName) != fileName)
        return false;

    const auto stem = fileName.endsWith (kThemeExtension) ? fileName.dropLastCharacters (juce::String (kThemeExtension).length())
                                                          : fileName;
    return stem.length() <= kMaxNameLength;
}

bool applyThemeFile (const juce::File& file)
{
    const auto theme = readTheme (file);
    if (! theme.has_value())
        return false;

    currentFileStorage() = file.getFileName();
    UserSettings::setCustomThemeFile (file.getFileName());
    replacePalette (theme->palette);
    return true;
}

void restoreSavedTheme()
{
    const auto stored = UserSettings::customThemeFile();

    std::optional<Tema> theme;
    if (isPlainThemeFileName (stored))
        if (const auto file = themeFileNamed (stored); file != juce::File())
            theme = readTheme (file);

    currentFileStorage() = theme.has_value() ? stored : juce::String();
    replacePalette (theme.has_value() ? theme->palette : builtInPalette);
}

void useBuiltIn()
{
    currentFileStorage() = {};
    UserSettings::setCustomThemeFile ({});
    replacePalette (builtInPalette);
}

Tema currentTheme()
{
    return { currentFile().upToFirstOccurrenceOf (".", false, false), actual };
}
} // namespace ui::tema
