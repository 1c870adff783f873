#include "settings/UserSettings.h"

#include "core/Parameters.h"
#include "core/SafeXmlText.h"
#include "dsp/Levels.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

std::atomic<int> UserSettings::languageCache { -1 };
std::atomic<int> UserSettings::tipsCache { -1 };

namespace
{
// The parameters' value texts show numbers as the interface does.
[[maybe_unused]] const bool numberFormatHandedIn = (ov::params::useNumberFormat (&formatNumber), true);

constexpr const char* kLangKey = "lang";
constexpr const char* kTipsKey = "tips";
constexpr const char* kThemeKey = "temaPropio";

juce::PropertiesFile::Options fileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = UserSettings::applicationName;
    options.filenameSuffix = ".settings";
    options.folderName = "Calderovento";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

/** Whether the framework's property-file reader may read the file. It tries
    two binary formats first and then parses the file as XML unchecked (see
    SafeXmlText.h): a damaged file could hang or crash every host that loads
    the plug-in. Only XML is ever written, so anything else is unreadable. */
bool isSafeToRead (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return true; // missing or unreadable: the reader sees nothing either

    std::string_view text (static_cast<const char*> (data.getData()), data.getSize());
    if (text.size() >= 3 && juce::CharPointer_UTF8::isByteOrderMark (text.data()))
        text.remove_prefix (3);

    const auto first = text.find_first_not_of (" \t\r\n");
    if (first == std::string_view::npos)
        return true;

    if (text[first] != '<' || text.find ('\0') != std::string_view::npos || ! ov::isSafeXmlText (text.data(), text.size()))
        return false;

    // The reader writes a value's child elements back out as text, and the
    // framework's single-line writer crashes on some nestings (it writes a
    // null line break). Settings are attributes only: such a file is not ours.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
    if (xml != nullptr)
        for (const auto* value : xml->getChildIterator())
            if (value->getNumChildElements() > 0)
                return false;

    return true;
}

// The file object is short-lived on purpose: every access re-reads the file,
// so another instance's write is seen at the next uncached read. A file that
// is unsafe to read is not opened: reads give the defaults.
std::unique_ptr<juce::PropertiesFile> openFile()
{
    const auto file = UserSettings::settingsFile();
    return std::make_unique<juce::PropertiesFile> (isSafeToRead (file) ? file : juce::File(), fileOptions());
}

void store (const char* key, const juce::var& value)
{
    // A write replaces a file that cannot be read, as it would a malformed one.
    if (const auto path = UserSettings::settingsFile(); ! isSafeToRead (path))
        path.deleteFile();

    auto file = openFile();
    file->setValue (key, value);

    const juce::ScopedLock lock (file->getLock());
    if (file->needsToBeSaved())
        file->save(); // a failed save is ignored: the caches keep the new value
}

juce::String localeLanguage()
{
    for (auto* name : { "LC_ALL", "LC_MESSAGES", "LANG" })
        if (auto* value = std::getenv (name); value != nullptr && *value != 0)
            return value;

    return juce::SystemStats::getUserLanguage();
}
} // namespace

juce::File UserSettings::settingsFile()
{
    // JUCE's own Linux default would put the folder straight into the home
    // directory; the configuration folder is where Linux users look.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Calderovento")
        .getChildFile (juce::String (applicationName) + ".settings");
}

int UserSettings::defaultLanguageFromLocale()
{
    auto name = localeLanguage().trim();
    if (name.isEmpty())
        name = "en";

    return name.startsWithIgnoreCase ("es") ? 0 : 1;
}

bool UserSettings::isEnglish()
{
    if (const auto cached = languageCache.load(); cached >= 0)
        return cached == 1;

    const auto value = openFile()->getIntValue (kLangKey, defaultLanguageFromLocale());
    languageCache.exchange (value);
    return value == 1;
}

void UserSettings::setEnglish (bool english)
{
    languageCache.exchange (english ? 1 : 0);
    store (kLangKey, english ? 1 : 0);
}

bool UserSettings::tipsOn()
{
    if (const auto cached = tipsCache.load(); cached >= 0)
        return cached == 1;

    const auto value = openFile()->getIntValue (kTipsKey, 1) != 0 ? 1 : 0;
    tipsCache.exchange (value);
    return value == 1;
}

void UserSettings::setTipsOn (bool on)
{
    tipsCache.exchange (on ? 1 : 0);
    store (kTipsKey, on ? 1 : 0);
}

juce::String UserSettings::customThemeFile()
{
    return openFile()->getValue (kThemeKey, {});
}

void UserSettings::setCustomThemeFile (const juce::String& fileName)
{
    store (kThemeKey, fileName);
}

void UserSettings::forgetCachedValuesForTesting()
{
    languageCache = -1;
    tipsCache = -1;
}

namespace
{
/** A value that rounds to zero at the shown decimals shows no sign: only
    digits other than 0 make a minus or a plus meaningful. */
bool showsNonZeroDigit (const juce::String& digits)
{
    return digits.containsAnyOf ("123456789");
}
} // namespace

juce::String formatNumber (double value, int decimals)
{
    const auto halfUnit = 0.5 * std::pow (10.0, -decimals);
    if (! (std::abs (value) >= halfUnit)) // also folds NaN into 0 rather than showing "nan"
        value = 0.0;

    auto digits = decimals < 1 ? juce::String (juce::roundToInt (std::abs (value)))
                               : juce::String (std::abs (value), decimals);

    // −0.5 with no decimals rounds (ties to even) to 0: no negative zero either.
    const auto negative = value < 0.0 && showsNonZeroDigit (digits);

    if (! UserSettings::isEnglish())
        digits = digits.replaceCharacter ('.', ',');

    return negative ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + digits : digits;
}

juce::String formatLevel (double value)
{
    return ov::hasLevel (value) ? formatNumber (value, 1)
                                : juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"));
}

juce::String formatSigned (double value, int decimals)
{
    const auto text = formatNumber (value, decimals);
    return value > 0.0 && showsNonZeroDigit (text) ? "+" + text : text;
}
