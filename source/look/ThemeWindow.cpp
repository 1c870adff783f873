/*
 * Floats an editor it does not own in a small window next to the plug-in window. The constructor
 * sizes the window from its content, places it once, then shows it and starts a timer whose ticks
 * copy the content's colour to the window background. Closing only calls back, so the owner
 * decides when the window goes.
 */
#include "look/ThemeWindow.h"

#include "look/ThemeEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace fam
{
VentanaTema::VentanaTema (ui::tema::Editor& editor, juce::Component& pluginWindow, std::function<void()> onCloseToUse)
    : juce::DocumentWindow (titleFor (pluginWindow), juce::Colours::black, juce::DocumentWindow::closeButton, true),
      onClose (std::move (onCloseToUse))
{
    setLookAndFeel (&pluginWindow.getLookAndFeel());
    setUsingNativeTitleBar (true);
    setResizable (false, false);

    // Transform and size are settled before the editor becomes the content, because the window
    // takes its own size from it and the placement below reads that size.
    editor.setTransform ({});
    editor.setSize (ui::tema::Editor::kCardWidth, ui::tema::Editor::kCardHeight);
    setContentNonOwned (&editor, true);

    setAlwaysOnTop (true);

    const auto pluginBounds = pluginWindow.getTopLevelComponent()->getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (pluginBounds);
    setBounds (placeBeside (pluginBounds, display != nullptr ? display->userArea : pluginBounds, getWidth(), getHeight()));

    setVisible (true);
    startTimer (250);
}

VentanaTema::~VentanaTema()
{
    // The ticks stop before the content they sample is detached, and the borrowed look-and-feel is
    // released while the window still exists.
    stopTimer();
    clearContentComponent();
    setLookAndFeel (nullptr);
}

juce::String VentanaTema::titleFor (juce::Component& pluginWindow)
{
    if (auto* processorEditor = dynamic_cast<juce::AudioProcessorEditor*> (pluginWindow.getTopLevelComponent()))
        return processorEditor->processor.getName();

    return "Calderovento";
}

juce::Rectangle<int> VentanaTema::placeBeside (juce::Rectangle<int> e, juce::Rectangle<int> a, int width, int height)
{
    // Bottom edges line up, with a gap of 8. A plug-in spanning x 100 to 900 puts the window at
    // 908; one spanning 100 to 1800 on a 1920 wide display has no room for a 300 wide window on
    // either side, so it lands inside the corner at 1490.
    juce::Rectangle<int> placed (e.getRight() + 8, e.getBottom() - height, width, height);

    if (! a.contains (placed))
        placed.setX (e.getX() - width - 8);

    if (! a.contains (placed))
        placed.setPosition (e.getRight() - width - 10, e.getBottom() - height - 10);

    // A window larger than the area would give jlimit an upper bound below the lower one; the max
    // with 0 pins it to the top-left corner instead, and its size is then cut to the area.
    placed.setX (juce::jlimit (a.getX(), a.getX() + std::max (0, a.getWidth() - width), placed.getX()));
    placed.setY (juce::jlimit (a.getY(), a.getY() + std::max (0, a.getHeight() - height), placed.getY()));
    placed.setSize (std::min (width, a.getWidth()), std::min (height, a.getHeight()));
    return placed;
}

void VentanaTema::followBackground()
{
    auto* content = getContentComponent();
    if (content == nullptr || content->getWidth() <= 8)
        return;

    // JUCE's software renderer leaves a 1 × 1 grab slightly transparent even
    // inside a solid fill, so the pixel is taken from the middle of a 3 × 3 grab.
    const auto snapshot = content->createComponentSnapshot ({ 13, content->getHeight() / 2 - 1, 3, 3 }, true, 1.0f);
    const auto pixel = snapshot.getPixelAt (1, 1);

    // The comparison spares a repaint on ticks where the colour has not changed.
    if (pixel.isOpaque() && pixel != getBackgroundColour())
    {
        setBackgroundColour (pixel);
        setOpaque (true);
        repaint();
    }
}

void VentanaTema::closeButtonPressed()
{
    if (onClose)
        onClose();
}
} // namespace fam
