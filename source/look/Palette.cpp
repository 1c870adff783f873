/*
 * Defines the shared palette, which starts as the built-in one, its change counter, and the
 * lookups for names shown in the interface language.
 */
#include "look/Palette.h"

#include "settings/UserSettings.h"

namespace ui::tema
{
Paleta actual = builtInPalette;
std::atomic<std::int32_t> generacion { 0 };

juce::String roleLabel (int role)
{
    return bilingual (englishRoleLabels[(size_t) role], spanishRoleLabels[(size_t) role]);
}

juce::String builtInName()
{
    return bilingual ("Turquoise (default)", "Turquesa (de serie)");
}
} // namespace ui::tema
