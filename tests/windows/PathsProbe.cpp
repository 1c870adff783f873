// Where the Windows build keeps its files, under Wine: the settings file in
// the user's roaming application data, themes in Documents\Calderovento\Temas,
// both through JUCE's special locations, so they follow the folders Windows
// names (wine_test.py points them at folders with non-ASCII names, or at a
// Documents folder that cannot hold a themes folder).
//
//   olvo_paths_probe usable     settings and a theme round-trip, non-ASCII names and all
//   olvo_paths_probe unusable   Documents cannot take a themes folder: saving a theme
//                               fails cleanly, settings still work
// OLVO_EXPECT_APPDATA and OLVO_EXPECT_DOCUMENTS name the folders the test made
// Windows name (the environment reaches a program in UTF-16; its argv would
// come in the ANSI code page).
#include "look/ThemeFile.h"
#include "look/ThemesFolder.h"
#include "settings/UserSettings.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
int failures = 0;

void check (bool ok, const char* what, const juce::String& detail = {})
{
    std::printf ("%s %s%s\n", ok ? "ok  " : "FAIL", what, detail.isEmpty() ? "" : (" (" + detail + ")").toRawUTF8());
    failures += ok ? 0 : 1;
}

} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    if (argc != 2)
        return 2;
    const bool usable = juce::String (argv[1]) == "usable";
    const juce::File appData (juce::SystemStats::getEnvironmentVariable ("OLVO_EXPECT_APPDATA", {}));
    const juce::File documents (juce::SystemStats::getEnvironmentVariable ("OLVO_EXPECT_DOCUMENTS", {}));

    const auto settings = UserSettings::settingsFile();
    check (settings == appData.getChildFile ("Calderovento").getChildFile ("Olvo.settings"),
           "the settings file is Calderovento\\Olvo.settings in the roaming application data", settings.getFullPathName());

    // Written, then read back by a fresh read of the file.
    UserSettings::setEnglish (true);
    UserSettings::setTipsOn (false);
    UserSettings::forgetCachedValuesForTesting();
    check (settings.existsAsFile() && UserSettings::isEnglish() && ! UserSettings::tipsOn(), "settings are saved and read back");
    UserSettings::setEnglish (false);
    UserSettings::forgetCachedValuesForTesting();
    check (! UserSettings::isEnglish(), "a change is saved too");

    const auto folder = ui::tema::themesFolder();
    check (folder == documents.getChildFile ("Calderovento").getChildFile ("Temas"), "themes live in Documents\\Calderovento\\Temas",
           folder.getFullPathName());

    ui::tema::Tema theme;
    theme.name = juce::String (juce::CharPointer_UTF8 ("Ni\xc3\xb1o del a\xc3\xb1o"));
    const auto file = ui::tema::themeFileNamed (theme.name + ui::tema::kThemeExtension);
    const bool written = ui::tema::writeTheme (theme, file);
    if (usable)
    {
        check (written, "a theme with a non-ASCII name is saved", file.getFullPathName());
        const auto back = ui::tema::readTheme (file);
        check (back.has_value() && back->name == theme.name, "and read back with its name");
        check (ui::tema::listThemeFiles().contains (file), "and listed");
    }
    else
    {
        // Nothing half-written anywhere, the caller told so, settings unharmed.
        check (! written && ! file.existsAsFile(), "saving a theme where no themes folder can be made fails cleanly",
               file.getFullPathName());
        check (ui::tema::listThemeFiles().isEmpty(), "no themes are listed");
        UserSettings::forgetCachedValuesForTesting();
        check (! UserSettings::isEnglish(), "settings still work");
    }

    std::printf ("%s\n", failures == 0 ? "all checks hold" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
