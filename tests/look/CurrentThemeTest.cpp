/*
 * Checks how a theme file becomes the palette in force and how the choice survives a restart.
 * Tests write files with putTheme, go through applyThemeFile, restoreSavedTheme or useBuiltIn, and
 * then compare shared state: the palette in actual, currentFile(), the stored setting and the
 * counter generacion. That state is global, so the ThemeState base clears it before and after a
 * test, and counter checks compare with a value read just beforehand.
 */
#include "LookTestSupport.h"

using namespace ui::tema;

namespace
{
class CurrentThemeTest : public olvo::test::ThemeState
{
protected:
    static constexpr juce::uint32 kRed = 0xFFC01020;

    static juce::String redThemeText() { return themeText ({ { "acento", "#c01020" } }); }

    /** Stores a choice, restores it, and tells whether the red theme came in. */
    static bool restoresRed (const juce::String& stored)
    {
        // Works because a failed restore puts the built-in palette back; the red of an earlier
        // call cannot linger and be taken for success.
        UserSettings::setCustomThemeFile (stored);
        restoreSavedTheme();
        return actual.acento == kRed;
    }
};
} // namespace

TEST_F (CurrentThemeTest, ApplyingAFileMakesItCurrentAndRemembersIt)
{
    const auto file = putTheme ("Rojo.cvtema", redThemeText());
    const auto before = generacion.load();

    ASSERT_TRUE (applyThemeFile (file));
    EXPECT_EQ (actual.acento, kRed);
    EXPECT_EQ (currentFile(), "Rojo.cvtema");
    EXPECT_EQ (UserSettings::customThemeFile(), "Rojo.cvtema");
    EXPECT_EQ (generacion.load(), before + 1);
}

TEST_F (CurrentThemeTest, ApplyingSomethingThatIsNotAThemeChangesNothing)
{
    ASSERT_TRUE (applyThemeFile (putTheme ("Rojo.cvtema", redThemeText())));
    const auto before = generacion.load();

    // The first file lacks just the secundario attribute and the second was never written, so an
    // incomplete theme and a missing file are both refused.
    EXPECT_FALSE (applyThemeFile (putTheme ("Roto.cvtema", themeText ({}, { "secundario" }))));
    EXPECT_FALSE (applyThemeFile (folder().getChildFile ("Falta.cvtema")));

    EXPECT_EQ (actual.acento, kRed);
    EXPECT_EQ (currentFile(), "Rojo.cvtema");
    EXPECT_EQ (UserSettings::customThemeFile(), "Rojo.cvtema");
    EXPECT_EQ (generacion.load(), before);
}

TEST_F (CurrentThemeTest, RestoreBringsBackTheRememberedThemeOrTheBuiltInOne)
{
    const auto file = putTheme ("Rojo.cvtema", redThemeText());
    ASSERT_TRUE (applyThemeFile (file));
    // Resets the palette alone, so the red accent checked below has to come from restoring the
    // stored choice.
    actual = builtInPalette; // as in a fresh process

    auto before = generacion.load();
    restoreSavedTheme();
    EXPECT_EQ (actual.acento, kRed);
    EXPECT_EQ (currentFile(), "Rojo.cvtema");
    EXPECT_EQ (generacion.load(), before + 1);

    // The active file is deleted: built-in palette, but the choice is kept.
    ASSERT_TRUE (file.deleteFile());
    before = generacion.load();
    restoreSavedTheme();
    EXPECT_EQ (actual, builtInPalette);
    EXPECT_TRUE (currentFile().isEmpty());
    EXPECT_EQ (UserSettings::customThemeFile(), "Rojo.cvtema");
    EXPECT_EQ (generacion.load(), before + 1);
}

TEST_F (CurrentThemeTest, OnlyAPlainNameInsideTheThemesFolderIsEverOpened)
{
    const auto home = juce::File (olvo::test::TempHome::path());
    const auto documents = home.getChildFile ("Documents");

    // A readable red theme waits at every place a crafted name could lead to.
    for (const auto& place : { documents.getChildFile ("Calderovento/Evil.cvtema"), home.getChildFile ("Evil.cvtema"),
                               folder().getChildFile ("sub/Evil.cvtema") })
    {
        ASSERT_TRUE (place.create().wasOk());
        ASSERT_TRUE (place.replaceWithText (redThemeText()));
    }
    // These names are legal on the Linux file system, so the files exist and a refusal comes from
    // the name itself, not from a missing file.
    for (const auto* name : { "Ev?il.cvtema", "Evil.cvtema.", "Evil.cvtema ", " Evil.cvtema", "Ev:il.cvtema" })
        putTheme (name, redThemeText());

    // One character over the limit: 61 plus the 7 of the extension, where 60 is still accepted at
    // the end of the test.
    const auto sixtyOne = juce::String::repeatedString ("s", 61) + ".cvtema";
    putTheme (sixtyOne, redThemeText());

    const juce::String refused[] = {
        "../Evil.cvtema", "..\\Evil.cvtema", "sub/Evil.cvtema", home.getChildFile ("Evil.cvtema").getFullPathName(),
        "..", ".", "Ev?il.cvtema", "Evil.cvtema.", "Evil.cvtema ", " Evil.cvtema", "Ev:il.cvtema", sixtyOne,
    };

    for (const auto& stored : refused)
    {
        SCOPED_TRACE (stored);
        EXPECT_FALSE (restoresRed (stored));
        EXPECT_EQ (actual, builtInPalette);
        EXPECT_TRUE (currentFile().isEmpty());
    }

    // The longest plain name still works.
    const auto sixty = juce::String::repeatedString ("s", 60) + ".cvtema";
    putTheme (sixty, redThemeText());
    EXPECT_TRUE (restoresRed (sixty));
}

TEST_F (CurrentThemeTest, ATildeNameStaysInsideTheThemesFolder)
{
    // juce::File would read "~x" as a home folder or a path relative to the working directory.
    const auto elsewhere = juce::File (olvo::test::TempHome::path()).getChildFile ("cwd");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    ASSERT_TRUE (juce::File (elsewhere.getFullPathName() + "/~x.cvtema").replaceWithText (redThemeText()));
    // The decoy lies in the working directory, so resolving the name relative to it would turn the
    // palette red. The scope object puts the old directory back even when an assertion ends the
    // test early.
    const olvo::test::WorkingDirectoryScope cwd (elsewhere);

    EXPECT_FALSE (restoresRed ("~x.cvtema"));
    EXPECT_FALSE (restoresRed ("~"));

    // The same name works once the file is in the themes folder, so the refusal above was about
    // place, not spelling.
    putTheme ("~x.cvtema", redThemeText());
    EXPECT_TRUE (restoresRed ("~x.cvtema"));
    EXPECT_EQ (themeFileNamed ("~x.cvtema").getParentDirectory(), folder());
}

TEST_F (CurrentThemeTest, UseBuiltInForgetsTheUserTheme)
{
    // A user theme has to be in force first; otherwise most checks below would hold before the
    // call.
    ASSERT_TRUE (applyThemeFile (putTheme ("Rojo.cvtema", redThemeText())));
    const auto before = generacion.load();

    useBuiltIn();
    EXPECT_EQ (actual, builtInPalette);
    EXPECT_TRUE (currentFile().isEmpty());
    EXPECT_TRUE (UserSettings::customThemeFile().isEmpty());
    EXPECT_EQ (generacion.load(), before + 1);
}

TEST_F (CurrentThemeTest, SnapshotNamesTheThemeUpToTheFirstDot)
{
    EXPECT_EQ (currentTheme().name, "");
    EXPECT_EQ (currentTheme().palette, builtInPalette);

    // The file's nombre attribute says Prueba, so Mi comes from the file name, cut at its first
    // dot.
    ASSERT_TRUE (applyThemeFile (putTheme ("Mi.tema.cvtema", redThemeText())));
    EXPECT_EQ (currentTheme().name, "Mi");
    EXPECT_EQ (currentTheme().palette.acento, kRed);
}
