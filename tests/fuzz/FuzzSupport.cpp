#include "FuzzSupport.h"

#include "core/SafeXmlText.h"
#include "support/TempHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace olvo::fuzz
{
void initialiseOnce()
{
    [[maybe_unused]] static const bool done = []
    {
        olvo::test::TempHome::installForProcess();
        std::atexit ([] { std::error_code ignored; std::filesystem::remove_all (olvo::test::TempHome::path(), ignored); });

        // The default language comes from the locale: fixed, so a crash reproduces anywhere.
        ::unsetenv ("LC_ALL");
        ::unsetenv ("LC_MESSAGES");
        ::setenv ("LANG", "en_US.UTF-8", 1);

        // Left alive on purpose: libFuzzer exits from inside its loop, and the
        // framework's shutdown would then race whatever the target still holds.
        static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
        return initialiser != nullptr;
    }();
}

juce::String textOf (const std::uint8_t* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const char*> (data);
    if (ov::isWellFormedUtf8 (bytes, size))
        return juce::String::fromUTF8 (bytes, (int) size);

    std::u32string latin1 (data, data + size);
    return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (latin1.c_str())));
}

void fail (const char* file, int line, const char* condition, const juce::String& detail)
{
    std::fprintf (stderr, "\n%s:%d: invariant broken: %s\n%s\n", file, line, condition, detail.toRawUTF8());
    std::fflush (stderr);
    std::abort();
}
} // namespace olvo::fuzz
