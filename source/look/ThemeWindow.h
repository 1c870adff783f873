#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ui::tema { class Editor; }

namespace fam
{
/** The small always-on-top window that shows the theme editor beside the
    plug-in window. It shows the editor without owning it: the plug-in window
    owns both and destroys this window first. Its frame follows the card's
    panel colour while the user edits it. It borrows the plug-in window's
    look-and-feel, which outlives it. */
class VentanaTema : public juce::DocumentWindow, private juce::Timer
{
public:
    /** onClose runs when the user closes the window (the owner cancels the edit). */
    VentanaTema (ui::tema::Editor& editor, juce::Component& pluginWindow, std::function<void()> onClose);
    ~VentanaTema() override;

    /** Takes the colour of the content at (14, middle); when it is opaque and
        new, the window's background becomes it. Runs every 250 ms. */
    void followBackground();

    /** Where a window of this size goes beside the plug-in window's screen
        bounds: right, else left, else over its bottom-right corner; always
        inside the display's user area. */
    static juce::Rectangle<int> placeBeside (juce::Rectangle<int> pluginBounds, juce::Rectangle<int> displayArea,
                                             int width, int height);

    /** The processor's name when the plug-in window is an audio processor editor. */
    static juce::String titleFor (juce::Component& pluginWindow);

    void closeButtonPressed() override;

private:
    void timerCallback() override { followBackground(); }

    std::function<void()> onClose;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VentanaTema)
};
} // namespace fam
