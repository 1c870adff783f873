// The per-user settings file, fed whatever the user, another program or a
// damaged disk left there: any bytes at all.

#include "FuzzSupport.h"

#include "look/CurrentTheme.h"
#include "look/ThemesFolder.h"
#include "settings/UserSettings.h"

#include <cstring>

namespace
{
constexpr ui::tema::Paleta kNoche { 0xFF101820, 0xFF18222C, 0xFF243240, 0xFFE0A040,
                                    0xFFB8D0E0, 0xFFF0F0F0, 0xFF90A0B0, 0xFF607080 };

/** A theme the settings may name, so that restoring a remembered theme has
    something to open. */
void installTheme()
{
    [[maybe_unused]] static const bool done = []
    {
        OLVO_FUZZ_CHECK (ui::tema::writeTheme ({ "Noche", kNoche }, ui::tema::themesFolder().getChildFile ("Noche.cvtema")));
        return true;
    }();
}

struct Reading
{
    bool english;
    bool tips;
    juce::String theme;

    bool operator== (const Reading&) const = default;
};

Reading readAll()
{
    UserSettings::forgetCachedValuesForTesting(); // as a new process would start
    return { UserSettings::isEnglish(), UserSettings::tipsOn(), UserSettings::customThemeFile() };
}

void checkRestoredTheme (const juce::String& stored)
{
    ui::tema::restoreSavedTheme();
    const auto& current = ui::tema::currentFile();

    if (current.isEmpty())
    {
        OLVO_FUZZ_CHECK (ui::tema::actual == ui::tema::builtInPalette);
        return;
    }

    // Only a plain name, inside the themes folder, is ever opened.
    OLVO_FUZZ_CHECK (current == stored);
    OLVO_FUZZ_CHECK (ui::tema::isPlainThemeFileName (stored), stored);
    const auto file = ui::tema::themeFileNamed (stored);
    OLVO_FUZZ_CHECK (file.getParentDirectory() == ui::tema::themesFolder(), stored + " -> " + file.getFullPathName());
    OLVO_FUZZ_CHECK (ui::tema::actual == kNoche, stored);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    olvo::fuzz::initialiseOnce();
    installTheme();

    const auto file = UserSettings::settingsFile();
    const auto folder = file.getParentDirectory();
    OLVO_FUZZ_CHECK (folder.createDirectory().wasOk());
    // An empty input is an empty file, not a missing one.
    OLVO_FUZZ_CHECK (size > 0 ? file.replaceWithData (data, size) : file.deleteFile() && file.create().wasOk());

    // An old time stamp, so a rewrite within the same second still shows.
    const juce::Time stamp (2020, 0, 1, 12, 0);
    OLVO_FUZZ_CHECK (file.setLastModificationTime (stamp));

    const auto first = readAll();
    OLVO_FUZZ_CHECK (readAll() == first, "the same file reads differently twice");
    checkRestoredTheme (first.theme);

    // Reading never writes: same bytes, same time, nothing else left in the folder.
    juce::MemoryBlock after;
    OLVO_FUZZ_CHECK (file.loadFileAsData (after));
    OLVO_FUZZ_CHECK (after.getSize() == size && (size == 0 || std::memcmp (after.getData(), data, size) == 0),
                     "the settings file was rewritten by a read");
    OLVO_FUZZ_CHECK (file.getLastModificationTime() == stamp);
    OLVO_FUZZ_CHECK (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 1);
    return 0;
}
