#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>

int main (int argc, char** argv)
{
    // A bare X server (tests run under Xvfb) has no window manager, so the
    // window-manager atoms JUCE only looks up (never creates) do not exist
    // yet; JUCE reads them once, when it first meets the display, and a
    // window property written or read by atom 0 ends the process. Created
    // here, before this program's JUCE or a plug-in's meets the display; the
    // connection stays open, since a server whose last client leaves resets
    // and forgets them.
    if (auto* display = XOpenDisplay (nullptr))
        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
