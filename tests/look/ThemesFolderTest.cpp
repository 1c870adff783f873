/*
 * Checks where the themes folder lies, which files are listed from it and how it is handed to the
 * desktop's opener. The opener tests put a small script named xdg-open on a PATH of their own, so
 * no real file manager starts, and the script leaves a file behind as evidence of its run.
 * Environment changes last for one test, through scope objects that undo them on leaving.
 */
#include "LookTestSupport.h"

#include <cstdlib>

using namespace ui::tema;

namespace
{
class ThemesFolderTest : public olvo::test::ThemeState
{
};

/** Sets an environment variable for one test and puts the old value back. */
class EnvironmentScope
{
public:
    EnvironmentScope (const char* nameToUse, const juce::String& value) : name (nameToUse)
    {
        // The old value is copied into a string because the pointer from getenv may no longer be
        // valid once setenv has run.
        if (const auto* old = std::getenv (name))
            previous = old;
        ::setenv (name, value.toRawUTF8(), 1);
    }

    ~EnvironmentScope()
    {
        // A variable that was not set before is removed again, which is different from leaving it
        // set to an empty value.
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    // Kept as a pointer and used again in the destructor, so the text must outlive the scope; the
    // callers here pass literals.
    const char* name;
    std::optional<std::string> previous;
};

juce::StringArray fileNames (const juce::Array<juce::File>& files)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getFileName());
    return names;
}
} // namespace

TEST_F (ThemesFolderTest, LivesInTheDocumentsFolderOfTheTemporaryHome)
{
    const auto expected = juce::File (olvo::test::TempHome::path()).getChildFile ("Documents/Calderovento/Temas");
    EXPECT_EQ (folder().getFullPathName(), expected.getFullPathName());
}

TEST_F (ThemesFolderTest, ListingIsNaturalOrderOfThemeFilesOnly)
{
    EXPECT_TRUE (listThemeFiles().isEmpty());
    EXPECT_FALSE (folder().exists()); // listing never creates the folder

    // The content "x" is no valid theme, yet the files are listed, so listing goes by name and
    // does not read them. Numbers sort by value and case is ignored: 2, 3, 10. The .txt and .bak
    // files, the file in a subfolder and the folder named like a theme must stay out.
    for (const auto* name : { "Tema 10.cvtema", "tema 3.cvtema", "Tema 2.cvtema", "Azul.cvtema", "Notas.txt",
                              "Tema 1.cvtema.bak", "sub/Dentro.cvtema" })
        putTheme (name, "x");
    folder().getChildFile ("Carpeta.cvtema").createDirectory();

    EXPECT_EQ (fileNames (listThemeFiles()),
               juce::StringArray ({ "Azul.cvtema", "Tema 2.cvtema", "tema 3.cvtema", "Tema 10.cvtema" }));
}

TEST_F (ThemesFolderTest, OpeningHandsTheFolderToXdgOpenAsOneLiteralArgument)
{
    // A home whose path a shell would expand: the opener must get it verbatim.
    const auto root = juce::File (olvo::test::TempHome::path()).getChildFile ("open");
    const auto home = root.getChildFile ("casa $(touch pwned) `touch pwned2` \"q\" 'a'");
    const auto bin = root.getChildFile ("bin");
    const auto log = root.getChildFile ("args.txt");
    ASSERT_TRUE (home.createDirectory().wasOk());
    ASSERT_TRUE (bin.createDirectory().wasOk());

    // The script writes the number of its arguments, the first argument and the word "end", one
    // per line. It is saved with plain "\n" line ends because a carriage return after "#!/bin/sh"
    // would become part of the interpreter's name.
    const auto opener = bin.getChildFile ("xdg-open");
    // Shell built-ins only: PATH holds nothing but this opener.
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"end\" > \"$OLVO_OPEN_LOG\"\n",
                                         false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));

    const EnvironmentScope homeScope ("HOME", home.getFullPathName());
    const EnvironmentScope pathScope ("PATH", bin.getFullPathName());
    const EnvironmentScope logScope ("OLVO_OPEN_LOG", log.getFullPathName());
    const olvo::test::WorkingDirectoryScope cwd (root);

    const auto expected = home.getChildFile ("Documents/Calderovento/Temas");
    // Confirms that folder() already follows the changed HOME; otherwise the rest would run
    // against a different folder.
    ASSERT_EQ (folder(), expected);

    openThemesFolder();
    EXPECT_TRUE (expected.isDirectory());

    juce::StringArray lines;
    // The opener is a separate process, so its log is polled every 10 ms for up to about 5
    // seconds. "end" is written last, so a half-written log is not taken for a finished one.
    for (int waited = 0; waited < 5000 && ! lines.contains ("end"); waited += 10)
    {
        juce::Thread::sleep (10);
        lines.clear();
        lines.addLines (log.loadFileAsString().trimEnd());
    }

    ASSERT_EQ (lines.size(), 3);
    EXPECT_EQ (lines[0], "1");
    EXPECT_EQ (lines[1], expected.getFullPathName());
    EXPECT_FALSE (root.getChildFile ("pwned").exists());
    EXPECT_FALSE (root.getChildFile ("pwned2").exists());
}

TEST_F (ThemesFolderTest, OpeningDoesNothingWhenTheFolderCannotBeMade)
{
    // A file stands where the parent folder belongs, so the themes folder cannot be created.
    const auto blocker = juce::File (olvo::test::TempHome::path()).getChildFile ("Documents/Calderovento");
    ASSERT_TRUE (blocker.create().wasOk());

    const auto bin = juce::File (olvo::test::TempHome::path()).getChildFile ("bin-blocked");
    const auto marker = bin.getChildFile ("ran");
    ASSERT_TRUE (bin.createDirectory().wasOk());
    const auto opener = bin.getChildFile ("xdg-open");
    ASSERT_TRUE (opener.replaceWithText ("#!/bin/sh\n: > \"" + marker.getFullPathName() + "\"\n", false, false, "\n"));
    ASSERT_TRUE (opener.setExecutePermission (true));
    const EnvironmentScope pathScope ("PATH", bin.getFullPathName());

    openThemesFolder();
    // That nothing was started can be judged only after a wait long enough for the script to have
    // left its marker.
    juce::Thread::sleep (300);
    EXPECT_FALSE (marker.exists());
    EXPECT_TRUE (blocker.existsAsFile());
}
