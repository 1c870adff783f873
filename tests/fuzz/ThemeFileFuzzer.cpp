// The theme-file reader, fed what a user may drop into the themes folder:
// any bytes at all.

#include "FuzzSupport.h"

#include "look/ThemeFile.h"

namespace
{
const juce::File& scratchFolder()
{
    static const auto folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("fuzz-themes");
        f.createDirectory();
        return f;
    }();
    return folder;
}

void checkTheme (const ui::tema::Tema& theme)
{
    OLVO_FUZZ_CHECK (theme.name.length() <= ui::tema::kMaxNameLength, theme.name);

    for (int role = 0; role < ui::tema::Paleta::kRoles; ++role)
        OLVO_FUZZ_CHECK ((theme.palette[role] & 0xFF000000u) == 0xFF000000u, "colours are always opaque");

    // What the reader accepts, the writer writes back so that it reads the same.
    const auto copy = scratchFolder().getChildFile ("copy.cvtema");
    OLVO_FUZZ_CHECK (ui::tema::writeTheme (theme, copy));

    const auto reread = ui::tema::readTheme (copy);
    OLVO_FUZZ_CHECK (reread.has_value(), "a written theme does not read back: " + copy.loadFileAsString());
    OLVO_FUZZ_CHECK (reread->palette == theme.palette);
    OLVO_FUZZ_CHECK (reread->name == theme.name, "\"" + reread->name + "\" != \"" + theme.name + "\"");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    olvo::fuzz::initialiseOnce();

    const auto file = scratchFolder().getChildFile ("input.cvtema");
    // An empty input is an empty file, not a missing one.
    OLVO_FUZZ_CHECK (size > 0 ? file.replaceWithData (data, size) : file.deleteFile() && file.create().wasOk());

    if (const auto theme = ui::tema::readTheme (file))
    {
        OLVO_FUZZ_CHECK (size <= (size_t) ui::tema::kMaxThemeFileBytes, "an oversized file was read");
        checkTheme (*theme);
    }

    return 0;
}
