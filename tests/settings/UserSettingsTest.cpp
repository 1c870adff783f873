/*
 * Exercises the stored user settings against a real file in a temporary home folder. The fixture
 * deletes that file and drops the cached values around each test, and LocaleScope fixes the
 * environment wherever a default language matters. Tests then write through the setters or plant
 * raw bytes, call forgetCachedValuesForTesting to force a fresh read, and compare the getters with
 * what the file should yield. File, caches and environment are shared by the whole process, so
 * these tests must not run concurrently within it.
 */
#include <gtest/gtest.h>

#include "settings/UserSettings.h"
#include "support/TempHome.h"

#include <cstdlib>
#include <cstring>

namespace
{
/** Each test starts from no settings file and empty caches, and leaves it so. */
class UserSettingsFile : public ::testing::Test
{
protected:
    // Clearing here as well as in TearDown protects the test from anything left by code outside
    // this fixture.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    // Both steps are needed: deleting the file alone leaves the language and tips answering from
    // their caches, as CachesSurviveTheFileBeingDeleted shows.
    static void clear()
    {
        UserSettings::settingsFile().deleteFile();
        UserSettings::forgetCachedValuesForTesting();
    }

    static juce::File file() { return UserSettings::settingsFile(); }
};

/** Sets locale variables for one test. */
class LocaleScope
{
public:
    // A null argument removes that variable. LC_MESSAGES is always removed, because it ranks
    // between LC_ALL and LANG and a value from the developer's shell could override the lang under
    // test.
    LocaleScope (const char* lcAll, const char* lang)
    {
        // Must come before the first change, or the destructor would restore the test's own
        // values.
        save ("LC_ALL"), save ("LC_MESSAGES"), save ("LANG");
        set ("LC_ALL", lcAll);
        ::unsetenv ("LC_MESSAGES");
        set ("LANG", lang);
    }

    ~LocaleScope()
    {
        // An empty saved string means unset, so a variable that was originally set but empty also
        // ends up removed.
        for (auto& [name, value] : saved)
            set (name.c_str(), value.empty() ? nullptr : value.c_str());
    }

private:
    static void set (const char* name, const char* value)
    {
        if (value == nullptr)
            ::unsetenv (name);
        else
            ::setenv (name, value, 1);
    }

    void save (const char* name)
    {
        const auto* value = std::getenv (name);
        // Copied into a std::string because the pointer from getenv may become invalid once the
        // variable is changed.
        saved.emplace_back (name, value != nullptr ? value : "");
    }

    std::vector<std::pair<std::string, std::string>> saved;
};
} // namespace

TEST_F (UserSettingsFile, LivesInTheUsersConfigurationFolder)
{
    const auto expected = juce::File (olvo::test::TempHome::path()).getChildFile (".config/Calderovento/Olvo.settings");
    EXPECT_EQ (file().getFullPathName(), expected.getFullPathName());
}

TEST_F (UserSettingsFile, DefaultsAreNeverWrittenBack)
{
    // Neither English nor Spanish, so the expected English comes from the fallback and not from a
    // match.
    const LocaleScope locale (nullptr, "de_DE.UTF-8");
    EXPECT_TRUE (UserSettings::isEnglish());
    EXPECT_TRUE (UserSettings::tipsOn());
    EXPECT_TRUE (UserSettings::customThemeFile().isEmpty());
    EXPECT_FALSE (file().exists());
}

TEST_F (UserSettingsFile, DefaultLanguageFollowsTheLocale)
{
    // In expected, 0 stands for Spanish and 1 for English. The last two rows set both variables to
    // conflicting values: LC_ALL wins, so "C" over "es_ES.UTF-8" gives 1.
    struct Case { const char* lcAll; const char* lang; int expected; };
    for (const auto& c : { Case { nullptr, "es_ES.UTF-8", 0 },
                           Case { nullptr, "ES_mx", 0 },
                           Case { nullptr, "en_GB.UTF-8", 1 },
                           Case { nullptr, "fr_FR.UTF-8", 1 },
                           Case { "es_AR.UTF-8", "en_US.UTF-8", 0 },
                           Case { "C", "es_ES.UTF-8", 1 } })
    {
        const LocaleScope locale (c.lcAll, c.lang);
        EXPECT_EQ (UserSettings::defaultLanguageFromLocale(), c.expected) << (c.lcAll ? c.lcAll : "") << " " << c.lang;
    }
}

TEST_F (UserSettingsFile, WritesSaveAtOnceAndSurviveANewProcess)
{
    UserSettings::setEnglish (false);
    UserSettings::setTipsOn (false);
    UserSettings::setCustomThemeFile ("Noche.cvtema");

    // Parsed straight from disk before the caches are dropped, which shows that the setters
    // themselves had already written the file.
    const auto xml = juce::parseXML (file());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));

    std::map<juce::String, juce::String> values;
    for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
        values[e->getStringAttribute ("name")] = e->getStringAttribute ("val");

    // Comparing the whole map also catches an extra or missing key, not just a wrong value.
    EXPECT_EQ (values, (std::map<juce::String, juce::String> { { "lang", "0" }, { "tips", "0" }, { "temaPropio", "Noche.cvtema" } }));

    UserSettings::forgetCachedValuesForTesting(); // as a fresh process would start
    EXPECT_FALSE (UserSettings::isEnglish());
    EXPECT_FALSE (UserSettings::tipsOn());
    EXPECT_EQ (UserSettings::customThemeFile(), "Noche.cvtema");

    // The opposite value proves that an existing entry is overwritten, not only added.
    UserSettings::setEnglish (true);
    UserSettings::forgetCachedValuesForTesting();
    EXPECT_TRUE (UserSettings::isEnglish());
}

TEST_F (UserSettingsFile, CachesSurviveTheFileBeingDeleted)
{
    UserSettings::setEnglish (false);
    UserSettings::setTipsOn (false);
    UserSettings::setCustomThemeFile ("Noche.cvtema");
    file().deleteFile();

    // The first two getters still return what was set, while the theme name comes back empty once
    // the file is gone.
    EXPECT_FALSE (UserSettings::isEnglish());
    EXPECT_FALSE (UserSettings::tipsOn());
    EXPECT_TRUE (UserSettings::customThemeFile().isEmpty());
}

TEST_F (UserSettingsFile, UnreadableOrOddFilesGiveDefaultsAndStayUntouched)
{
    // Makes the default English, so a "lang" of 0 taken from a file that should be refused would
    // show up as Spanish.
    const LocaleScope locale (nullptr, "en_US.UTF-8");
    const char* contents[] = {
        "",
        "not xml at all \x01\x02",
        "<PROPERTIES><VALUE name=\"lang\" val=\"1\"",                                   // truncated
        "<OTHER><VALUE name=\"lang\" val=\"0\"/></OTHER>",                              // another root
        "<PROPERTIES><VALUE name=\"tips\" val=\"yes\"/><VALUE name=\"lang\" val=\"7\"/></PROPERTIES>",
        // The framework's parser would loop forever on this, and read past the text on the next three.
        "<PROPERTIES><?x?>text<VALUE name=\"lang\" val=\"0\"/><VALUE name=\"tips\" val=\"0\"/></PROPERTIES>",
        "<PROPERTIES><VALUE name=\"lang\" val=\"0\"/><VALUE name=\"tips\" val=\"0\xc0\x80\"/></PROPERTIES>",
        "<PROPERTIES><VALUE name=\"lang\" val=\"0\"/><VALUE name=\"tips\" val=\"0\"/></PROPERTIES>\xf0",
        "<PROPERTIES><VALUE name=\"lang\" val=\"0\"/><VALUE name=\"tips\" val=\"0\"/>&#x",
        // The framework's reader would write this value's content out with a null line break.
        "<PROPERTIES><VALUE name=\"lang\" val=\"0\"/><VALUE name=\"tips\" val=\"0\"><A>t<B><C/></B></A></VALUE></PROPERTIES>",
    };
    struct Expected { bool english; bool tips; };
    // Matched to contents by index, so a row added to one array needs its partner at the same
    // position in the other. Only the fifth file is accepted: its 7 and "yes" both count as false.
    // The others must give the defaults, even where they hold readable zeros.
    const Expected expected[] = { { true, true }, { true, true }, { true, true }, { true, true }, { false, false },
                                  { true, true }, { true, true }, { true, true }, { true, true }, { true, true } };

    for (size_t i = 0; i < std::size (contents); ++i)
    {
        SCOPED_TRACE (contents[i]);
        const juce::MemoryBlock bytes (contents[i], std::strlen (contents[i])); // as they are, not as text
        // The fixture removes only the file, and no setter has run here that might have created
        // the folder.
        ASSERT_TRUE (file().getParentDirectory().createDirectory());
        ASSERT_TRUE (file().replaceWithData (bytes.getData(), bytes.getSize()));
        // Without this, the values cached for the previous row would answer for this one.
        UserSettings::forgetCachedValuesForTesting();

        // Another number than 1, or text, selects Spanish; text for tips switches them off.
        EXPECT_EQ (UserSettings::isEnglish(), expected[i].english);
        EXPECT_EQ (UserSettings::tipsOn(), expected[i].tips);
        juce::MemoryBlock after;
        file().loadFileAsData (after);
        // Proves that reading left the file as it was. Base64 keeps a failure message printable
        // whatever the bytes are.
        EXPECT_EQ (after.toBase64Encoding(), bytes.toBase64Encoding());
    }
}

TEST_F (UserSettingsFile, AFileThatCannotBeReadIsReplacedByTheNextWrite)
{
    const LocaleScope locale (nullptr, "en_US.UTF-8");
    // The explicit length keeps the embedded NULs: 4 + 4 + 5 + 2 = 15 bytes. The literal is split
    // so that the digit 0 does not join the preceding octal escape.
    const std::string binary ("PROP\x01\0\0\0lang\0" "0\0", 15); // the framework's binary format, never written here
    ASSERT_TRUE (file().getParentDirectory().createDirectory());
    ASSERT_TRUE (file().replaceWithData (binary.data(), binary.size()));

    // Read before the write, so the unreadable file has already been met when setTipsOn has to
    // replace it.
    EXPECT_TRUE (UserSettings::isEnglish());
    UserSettings::setTipsOn (false);

    UserSettings::forgetCachedValuesForTesting();
    // Still English under this locale, so the write of tips did not bring in a wrong language.
    EXPECT_TRUE (UserSettings::isEnglish());
    EXPECT_FALSE (UserSettings::tipsOn());
    EXPECT_TRUE (file().loadFileAsString().contains ("<VALUE name=\"tips\" val=\"0\"/>"));
}
