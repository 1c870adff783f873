#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ui::tema
{
/** Item ids of the themes menu. */
enum ThemesMenuId
{
    kBuiltInItem = 200,
    kFirstThemeItem = 300,
    kNewThemeItem = 400,
    kOpenFolderItem = 401
};

inline constexpr int kMaxMenuThemes = 100;

/** The themes menu for these files: the built-in palette, up to 100 user
    themes, a new theme from the colours in force, and the themes folder.
    The entry of the theme in force is ticked. */
juce::PopupMenu buildThemesMenu (const juce::Array<juce::File>& files);

/** Carries out a choice from a menu built from these files. */
void handleThemesMenuResult (int result, const juce::Array<juce::File>& files,
                             const std::function<void()>& onNewTheme, const std::function<void()>& onChanged);

/** Shows the themes menu asynchronously at the target. onNewTheme opens the
    theme editor; onChanged tells the caller to re-apply the palette and repaint.
    Nothing happens when the target is gone by the time the user chooses. */
void showThemesMenu (juce::Component& target, std::function<void()> onNewTheme, std::function<void()> onChanged);
} // namespace ui::tema
