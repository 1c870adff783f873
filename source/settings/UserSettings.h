#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

/** The per-user preferences shared by every instance in every host project:
    interface language, tips and the active user theme. The file is opened,
    used and closed on each access; language and tips are cached because
    they are read on every repaint. Message thread only, except the cached
    reads, which are lock-free. */
class UserSettings
{
public:
    static bool isEnglish();
    static void setEnglish (bool english);

    static bool tipsOn();
    static void setTipsOn (bool on);

    /** Name (no folder) of the active theme file; empty = built-in palette. Never cached. */
    static juce::String customThemeFile();
    static void setCustomThemeFile (const juce::String& fileName);

    /** Where the settings live: Calderovento/Olvo.settings in the user's configuration folder. */
    static juce::File settingsFile();

    /** 0 (Spanish) when the user's locale names a Spanish language, 1 (English) otherwise. */
    static int defaultLanguageFromLocale();

    /** Forgets the cached language and tips so the next read goes to the file.
        Only tests need this: within one process the caches otherwise live forever. */
    static void forgetCachedValuesForTesting();

    static constexpr const char* applicationName = "Olvo";

private:
    static std::atomic<int> languageCache; // -1 = not read yet; written by the message thread, read anywhere
    static std::atomic<int> tipsCache;     // -1 = not read yet; likewise
};

/** Picks the English or the Spanish wording by the current interface language. */
inline juce::String bilingual (const char* english, const char* spanish)
{
    return juce::String (juce::CharPointer_UTF8 (UserSettings::isEnglish() ? english : spanish));
}

/** Fixed decimals, decimal comma in Spanish, U+2212 as the minus sign; a
    value that rounds to zero shows no sign (no negative zero). */
juce::String formatNumber (double value, int decimals);

/** A level in dB with one decimal, or an em dash when there is no level. */
juce::String formatLevel (double value);

/** formatNumber with an explicit plus sign for positive values that do not round to zero. */
juce::String formatSigned (double value, int decimals);
