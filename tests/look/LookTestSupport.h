#pragma once

#include "look/CurrentTheme.h"
#include "look/Palette.h"
#include "look/ThemesFolder.h"
#include "settings/UserSettings.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <set>

namespace juce
{
// JUCE's own message-loop step; declared here because modal loops are off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace olvo::test
{
/** A plug-in lives in a host that handles X errors; this test program stands
    in for it. Without a window manager on the virtual display, JUCE sets window
    properties through atoms that do not exist, and Xlib's default handler would
    end the process. */
inline void tolerateXErrors()
{
    using Handler = int (*) (void*, void*);
    static const bool installed = []
    {
        auto* x11 = ::dlopen ("libX11.so.6", RTLD_NOW);
        if (x11 == nullptr)
            return false;
        using SetHandler = Handler (*) (Handler);
        if (auto* set = reinterpret_cast<SetHandler> (::dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*) { return 0; });
        return true;
    }();
    (void) installed;
}

/** Windows and alerts need an X display: tests run under xvfb-run. */
inline bool hasDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

#define OLVO_REQUIRE_DISPLAY() \
    if (! olvo::test::hasDisplay()) \
        GTEST_SKIP() << "needs a display (run under xvfb-run)"

/** Each test starts with no themes folder, no settings file and the built-in
    palette in force, and leaves things so. */
class ThemeState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tolerateXErrors();
        clear();
    }
    void TearDown() override { clear(); }

    static void clear()
    {
        juce::File (TempHome::path()).getChildFile ("Documents").deleteRecursively();
        ui::tema::useBuiltIn();
        UserSettings::settingsFile().deleteFile();
        UserSettings::forgetCachedValuesForTesting();
    }

    static juce::File folder() { return ui::tema::themesFolder(); }

    /** A theme file's text with the built-in colours; overrides replace
        attribute values, omitted attributes are left out. */
    static juce::String themeText (const std::map<juce::String, juce::String>& overrides = {},
                                   const std::set<juce::String>& omitted = {},
                                   const juce::String& tag = "CVTEMA")
    {
        juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" + tag);

        const auto add = [&] (const juce::String& key, const juce::String& value)
        {
            if (omitted.count (key) > 0)
                return;
            const auto it = overrides.find (key);
            text << " " << key << "=\"" << (it != overrides.end() ? it->second : value) << "\"";
        };

        add ("version", "1");
        add ("nombre", "Prueba");
        for (int role = 0; role < ui::tema::Paleta::kRoles; ++role)
            add (ui::tema::roleKeys[(size_t) role], ui::tema::colourText (ui::tema::builtInPalette[role]));

        return text + "/>\r\n";
    }

    /** Writes a theme file into the themes folder. */
    static juce::File putTheme (const juce::String& fileName, const juce::String& text = themeText())
    {
        // Built from the text: getChildFile would read a leading "~" as a home folder.
        const auto file = juce::File (folder().getFullPathName() + "/" + fileName);
        EXPECT_TRUE (file.create().wasOk());
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }
};

/** Makes a folder the working directory for one test. */
class WorkingDirectoryScope
{
public:
    explicit WorkingDirectoryScope (const juce::File& folder) { folder.setAsCurrentWorkingDirectory(); }
    ~WorkingDirectoryScope() { previous.setAsCurrentWorkingDirectory(); }

private:
    juce::File previous = juce::File::getCurrentWorkingDirectory();
};

/** Runs pending messages for a while (asynchronous deletions, call-outs). */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Colour distance as the largest channel difference. */
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}
} // namespace olvo::test
