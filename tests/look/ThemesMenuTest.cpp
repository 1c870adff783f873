/*
 * Checks the themes menu without showing it. buildThemesMenu turns a list of files into a popup
 * menu, which itemsOf flattens into plain records to compare. A choice is played by passing an
 * item id to handleThemesMenuResult together with a list of files; the id is an offset into that
 * list, so the list must be the one the menu was built from. The outcome shows in the current
 * theme, the saved setting and the two callbacks.
 */
#include "LookTestSupport.h"

#include "look/ThemesMenu.h"
#include "support/LanguageScope.h"

using namespace ui::tema;

namespace
{
struct Item
{
    int id;
    juce::String text;
    bool ticked;
    bool header;
    bool separator;
};

std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& i = it.getItem();
        // Checked here so that each test using this helper also verifies that no entry is greyed
        // out.
        EXPECT_TRUE (i.isEnabled);
        items.push_back ({ i.itemID, i.text, i.isTicked, i.isSectionHeader, i.isSeparator });
    }
    return items;
}

class ThemesMenuTest : public olvo::test::ThemeState
{
protected:
    /** Counts the calls of the menu's two callbacks. */
    struct Calls
    {
        int newTheme = 0;
        int changed = 0;
    };

    static void choose (int result, const juce::Array<juce::File>& files, Calls& calls)
    {
        // Takes the place of a click: the result is the id a popup menu returns, with 0 for a menu
        // closed without a choice.
        handleThemesMenuResult (result, files, [&] { ++calls.newTheme; }, [&] { ++calls.changed; });
    }

    static juce::Array<juce::File> manyThemes (int count)
    {
        // The name inside the file is just the number, so a test can tell whether a menu text came
        // from the file name or from nombre.
        for (int i = 1; i <= count; ++i)
            putTheme ("Tema " + juce::String (i) + ".cvtema", themeText ({ { "nombre", juce::String (i) } }));
        // Returned in listing order, which is natural order, so files[i] is "Tema i+1" even beyond
        // nine.
        return listThemeFiles();
    }
};
} // namespace

TEST_F (ThemesMenuTest, WithoutThemesOffersTheBuiltInPaletteTicked)
{
    const olvo::test::LanguageScope english (true);
    const auto items = itemsOf (buildThemesMenu ({}));

    // Built-in palette, separator and two actions: with no themes there is neither a heading nor a
    // second separator.
    ASSERT_EQ (items.size(), 4u);
    EXPECT_EQ (items[0].id, kBuiltInItem);
    EXPECT_EQ (items[0].text, "Turquoise (default)");
    EXPECT_TRUE (items[0].ticked);
    EXPECT_TRUE (items[1].separator);
    EXPECT_EQ (items[2].id, kNewThemeItem);
    EXPECT_EQ (items[2].text, "New theme from these colours...");
    EXPECT_EQ (items[3].id, kOpenFolderItem);
    EXPECT_EQ (items[3].text, "Open the themes folder");
}

TEST_F (ThemesMenuTest, ShowsTheFirstHundredThemesInNaturalOrderWithTheActiveOneTicked)
{
    const olvo::test::LanguageScope spanish (false);
    const auto files = manyThemes (120);
    // Index 6 is "Tema 7", the one entry expected to carry the tick below.
    ASSERT_TRUE (applyThemeFile (files[6]));
    const auto items = itemsOf (buildThemesMenu (files));

    // One built-in entry, a separator and a heading, 100 of the 120 themes, then a separator and
    // two actions make 106. The themes therefore start at index 3 and the closing separator is at
    // 103.
    ASSERT_EQ (items.size(), 1u + 2u + 100u + 3u);
    EXPECT_EQ (items[0].text, juce::String ("Turquesa (de serie)"));
    EXPECT_FALSE (items[0].ticked);
    EXPECT_TRUE (items[1].separator);
    EXPECT_TRUE (items[2].header);
    EXPECT_EQ (items[2].text, "Mis temas");

    for (int i = 0; i < 100; ++i)
    {
        const auto& item = items[3 + (size_t) i];
        EXPECT_EQ (item.id, kFirstThemeItem + i);
        EXPECT_EQ (item.text, "Tema " + juce::String (i + 1)); // Tema 2 before Tema 10
        EXPECT_EQ (item.ticked, i == 6) << i;
    }

    EXPECT_TRUE (items[103].separator);
    EXPECT_EQ (items[104].text, "Crear tema con estos colores...");
    EXPECT_EQ (items[105].text, "Abrir la carpeta de temas");
}

TEST_F (ThemesMenuTest, ItemTextIsTheFileNameUpToTheLastDot)
{
    const auto items = itemsOf (buildThemesMenu ({ putTheme ("Mi.tema.cvtema") }));
    // Index 3 is the first theme, after the built-in entry, the separator and the heading.
    EXPECT_EQ (items[3].text, "Mi.tema");
}

TEST_F (ThemesMenuTest, ADeletedActiveThemeTicksTheBuiltInPaletteAfterRestore)
{
    const auto gone = putTheme ("Ido.cvtema");
    const auto kept = putTheme ("Otro.cvtema");
    // Applying the theme also saves its file name, and that saved name is what the restore below
    // works from.
    ASSERT_TRUE (applyThemeFile (gone));
    ASSERT_TRUE (gone.deleteFile());

    restoreSavedTheme();
    const auto items = itemsOf (buildThemesMenu ({ kept }));
    EXPECT_TRUE (items[0].ticked);
    EXPECT_FALSE (items[3].ticked);
    // The tick falls back to the built-in palette, but the saved choice is not erased.
    EXPECT_EQ (UserSettings::customThemeFile(), "Ido.cvtema");
}

TEST_F (ThemesMenuTest, ChoicesDoWhatTheirEntriesSay)
{
    const auto files = manyThemes (3);
    Calls calls;

    choose (kFirstThemeItem + 1, files, calls);
    EXPECT_EQ (currentFile(), "Tema 2.cvtema");
    EXPECT_EQ (calls.changed, 1);

    choose (kBuiltInItem, files, calls);
    EXPECT_TRUE (currentFile().isEmpty());
    // Choosing the built-in palette clears the saved file name as well, unlike the fallback after
    // a deleted file.
    EXPECT_TRUE (UserSettings::customThemeFile().isEmpty());
    EXPECT_EQ (calls.changed, 2);

    choose (kNewThemeItem, files, calls);
    EXPECT_EQ (calls.newTheme, 1);

    // A theme that became unreadable after the menu was built: no change, no signal.
    ASSERT_TRUE (files[2].replaceWithText ("roto"));
    choose (kFirstThemeItem + 2, files, calls);
    // 0 stands for a dismissed menu, and the next id lies one past the last of the three files.
    // Neither may change the theme or call back.
    choose (0, files, calls);
    choose (kFirstThemeItem + 3, files, calls);
    EXPECT_TRUE (currentFile().isEmpty());
    EXPECT_EQ (calls.changed, 2);
    EXPECT_EQ (calls.newTheme, 1);
}

TEST_F (ThemesMenuTest, WithMoreThanAHundredThemesTheLastEntriesKeepTheirMeaning)
{
    const auto files = manyThemes (120);
    Calls calls;

    // The list holds 120 files but theme ids end at kFirstThemeItem + 99. A lookup limited by the
    // length of the list alone could take an action's id for a theme.
    choose (kNewThemeItem, files, calls); // not file 101
    EXPECT_EQ (calls.newTheme, 1);
    EXPECT_EQ (calls.changed, 0);
    EXPECT_TRUE (currentFile().isEmpty());

    // The last id that still means a theme: 99 counts from zero, so it is "Tema 100".
    choose (kFirstThemeItem + 99, files, calls);
    EXPECT_EQ (currentFile(), "Tema 100.cvtema");
}

TEST_F (ThemesMenuTest, OpenFolderEntryCreatesTheFolder)
{
    // No opener on the path: only the folder's creation is observable.
    const auto emptyBin = juce::File (olvo::test::TempHome::path()).getChildFile ("no-bin");
    ASSERT_TRUE (emptyBin.createDirectory().wasOk());
    // Copied before PATH is changed, since the pointer from getenv may not survive setenv.
    const juce::String previousPath (std::getenv ("PATH"));
    ::setenv ("PATH", emptyBin.getFullPathName().toRawUTF8(), 1);

    Calls calls;
    choose (kOpenFolderItem, {}, calls);
    ::setenv ("PATH", previousPath.toRawUTF8(), 1);

    EXPECT_TRUE (folder().isDirectory());
    // Opening the folder changes no theme and starts no new one, so neither callback may run.
    EXPECT_EQ (calls.changed + calls.newTheme, 0);
}
