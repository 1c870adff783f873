/*
 * Builds the themes menu and carries out the id it returns. An item's id is its index in the file
 * list plus a base, so the menu and the handler must use the same list; showThemesMenu reads the
 * folder once and carries that list into the asynchronous callback. A successful change of palette
 * is reported through onChanged, while making a new theme is left to the caller.
 */
#include "look/ThemesMenu.h"

#include "look/CurrentTheme.h"
#include "look/Palette.h"
#include "look/ThemesFolder.h"
#include "settings/UserSettings.h"

namespace ui::tema
{
namespace
{
    // Shared by the building and the decoding of the menu, so both stop at the same file. With 130
    // files it gives 100, hence ids 300 to 399, just below kNewThemeItem.
    int shownThemes (const juce::Array<juce::File>& files) { return std::min (files.size(), kMaxMenuThemes); }
} // namespace

juce::PopupMenu buildThemesMenu (const juce::Array<juce::File>& files)
{
    juce::PopupMenu menu;
    // An empty current file name stands for the built-in palette, so this entry then has the tick.
    menu.addItem (kBuiltInItem, builtInName(), true, currentFile().isEmpty());

    if (! files.isEmpty())
    {
        menu.addSeparator();
        menu.addSectionHeader (bilingual ("My themes", "Mis temas"));

        for (int i = 0; i < shownThemes (files); ++i)
            menu.addItem (kFirstThemeItem + i, files[i].getFileNameWithoutExtension(), true,
                          files[i].getFileName() == currentFile());
    }

    menu.addSeparator();
    menu.addItem (kNewThemeItem, bilingual ("New theme from these colours...", "Crear tema con estos colores..."));
    menu.addItem (kOpenFolderItem, bilingual ("Open the themes folder", "Abrir la carpeta de temas"));
    return menu;
}

void handleThemesMenuResult (int result, const juce::Array<juce::File>& files,
                             const std::function<void()>& onNewTheme, const std::function<void()>& onChanged)
{
    const auto call = [] (const std::function<void()>& f) { if (f) f(); };

    // Only ids that were on the menu: with more than 100 files, 400 is not file 100.
    if (result >= kFirstThemeItem && result < kFirstThemeItem + shownThemes (files))
    {
        // The file may have changed or vanished while the menu was open, so onChanged runs only if
        // applying it succeeded.
        if (applyThemeFile (files[result - kFirstThemeItem]))
            call (onChanged);
        return;
    }

    switch (result)
    {
        case kBuiltInItem:    useBuiltIn(); call (onChanged); break;
        case kNewThemeItem:   call (onNewTheme); break;
        case kOpenFolderItem: openThemesFolder(); break;
        default:              break;
    }
}

void showThemesMenu (juce::Component& target, std::function<void()> onNewTheme, std::function<void()> onChanged)
{
    auto files = listThemeFiles();
    // The menu must be built before the list is moved into the callback below, which leaves the
    // local one unspecified.
    auto menu = buildThemesMenu (files);

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&target),
                        [safeTarget = juce::Component::SafePointer<juce::Component> (&target),
                         files = std::move (files),
                         onNewTheme = std::move (onNewTheme),
                         onChanged = std::move (onChanged)] (int result)
                        {
                            // JUCE returns 0 when the menu is dismissed without a choice.
                            if (safeTarget == nullptr || result == 0)
                                return;

                            handleThemesMenuResult (result, files, onNewTheme, onChanged);
                        });
}
} // namespace ui::tema
