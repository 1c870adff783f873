/*
 * Checks where the theme window is placed, what it is called and how it deals with the editor it
 * shows. Placement is tested as plain arithmetic on rectangles. The tests that open a real window
 * need a display and use the ThemeState fixture, because editing a colour changes the palette
 * shared through ui::tema::actual.
 */
#include "LookTestSupport.h"

#include "look/ThemeEditor.h"
#include "look/ThemeWindow.h"

#include <juce_audio_processors/juce_audio_processors.h>

using fam::VentanaTema;

namespace
{
class ThemeWindowTest : public olvo::test::ThemeState
{
};
} // namespace

TEST (ThemeWindowPlacement, RightElseLeftElseOverTheCornerAlwaysOnTheDisplay)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        const char* what;
        R plugin, display, expected;
    };

    const R screen (0, 0, 1920, 1080);
    // The gap beside the plug-in is 8: 100 + 800 + 8 gives x = 908, and the bottom at 700 less 300
    // gives y = 400. On the left it is 1100 - 8 - 440 = 652. Over the corner the inset is 10: 1920
    // - 10 - 440 = 1470. In the fourth row the right side has width enough, but aligned bottoms
    // would put y at 150 - 300 = -150, off the display, so the corner is used and y is clamped to
    // 0.
    const Case cases[] = {
        { "right, bottoms aligned", { 100, 100, 800, 600 }, screen, { 908, 400, 440, 300 } },
        { "at the right edge: left", { 1100, 100, 800, 600 }, screen, { 652, 400, 440, 300 } },
        { "neither side: over the corner", { 0, 0, 1920, 1000 }, screen, { 1470, 690, 440, 300 } },
        { "corner clamped to the top", { 100, -50, 800, 200 }, screen, { 450, 0, 440, 300 } },
        { "second display", { 2000, 100, 600, 500 }, { 1920, 0, 1280, 1024 }, { 2608, 300, 440, 300 } },
        { "display smaller than the window", { 0, 0, 300, 200 }, { 0, 0, 300, 200 }, { 0, 0, 300, 200 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (VentanaTema::placeBeside (c.plugin, c.display, 440, 300), c.expected) << c.what;
}

TEST (ThemeWindowTitle, IsTheProcessorNameInsideAPluginEditor)
{
    juce::Component standalone;
    EXPECT_EQ (VentanaTema::titleFor (standalone), "Calderovento");

    juce::AudioProcessorGraph processor;
    juce::GenericAudioProcessorEditor editor (processor);
    juce::Component child;
    editor.addAndMakeVisible (child);

    EXPECT_EQ (VentanaTema::titleFor (editor), processor.getName());
    // A component inside the editor gets the same title, so the caller need not pass the editor
    // itself.
    EXPECT_EQ (VentanaTema::titleFor (child), processor.getName());
    editor.removeChildComponent (&child);
}

TEST_F (ThemeWindowTest, ShowsTheEditorOnTopWithoutOwningIt)
{
    OLVO_REQUIRE_DISPLAY();
    juce::Component pluginWindow;
    pluginWindow.setBounds (100, 100, 600, 400);
    // Declared outside the inner block so that it outlives the window, which shows it without
    // owning it.
    ui::tema::Editor editor;
    int closeRequests = 0;

    {
        // The close button ends up in this callback, and the callback cancels the edit. Cancelling
        // then calls onClose and puts the palette back, which is what the counters and the
        // comparison below follow.
        VentanaTema window (editor, pluginWindow, [&] { ++closeRequests; editor.cancel(); });
        EXPECT_EQ (window.getName(), "Calderovento");
        EXPECT_TRUE (window.isVisible());
        EXPECT_TRUE (window.isAlwaysOnTop());
        EXPECT_TRUE (window.isOnDesktop());
        EXPECT_FALSE (window.isResizable());
        EXPECT_EQ (window.getContentComponent(), &editor);
        EXPECT_EQ (editor.getBounds().getWidth(), 440);
        EXPECT_EQ (editor.getBounds().getHeight(), 300);

        int editorCloses = 0;
        editor.onClose = [&] { ++editorCloses; };
        editor.setColour (3, juce::Colour (0xFF2040E0));
        window.closeButtonPressed(); // behaves like CANCEL
        EXPECT_EQ (closeRequests, 1);
        EXPECT_EQ (editorCloses, 1);
        EXPECT_EQ (ui::tema::actual, ui::tema::builtInPalette);
    }

    EXPECT_EQ (editor.getParentComponent(), nullptr); // the window let go of it
}

TEST_F (ThemeWindowTest, FrameFollowsThePanelColour)
{
    OLVO_REQUIRE_DISPLAY();
    juce::Component pluginWindow;
    pluginWindow.setBounds (100, 100, 600, 400);
    ui::tema::Editor editor;
    VentanaTema window (editor, pluginWindow, {});

    window.followBackground();
    EXPECT_EQ (window.getBackgroundColour().getARGB(), ui::tema::builtInPalette.panel);

    // Role 1 is the panel colour. The edit counts at once, without being saved, and the frame is
    // checked after followBackground() has picked it up.
    editor.setColour (1, juce::Colour (0xFF336699));
    window.followBackground();
    EXPECT_EQ (window.getBackgroundColour().getARGB(), 0xFF336699u);
    EXPECT_TRUE (window.isOpaque());
}
