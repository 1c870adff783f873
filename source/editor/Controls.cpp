/*
 * Configures the editor's controls and writes displayed state into them. Fixed texts and slider
 * behaviour are set once, language texts separately, and the show methods copy the current state
 * in without triggering the buttons' callbacks. Colours are stored as component properties, so
 * they are copies of the palette at the time of writing and have to be written again when it
 * changes. The window and render setters skip work when the control already shows the wanted
 * state, unless they are forced.
 */
#include "editor/Controls.h"

#include "editor/EditorSnapshot.h"
#include "editor/EditorTexts.h"
#include "editor/OlvoTips.h"
#include "look/Palette.h"
#include "look/Style.h"
#include "look/TurquesaLookAndFeel.h"
#include "settings/UserSettings.h"

namespace ui
{
namespace
{
const juce::Identifier dotProperty ("dot");
const juce::Identifier colourId ("colour");
const juce::Identifier boxProperty ("box");
const juce::Identifier liveProperty ("live");

void setDot (juce::Button& button) { button.getProperties().set (dotProperty, true); }

// Without dontSendNotification, mirroring a parameter into its button would notify the button's
// listeners as if the user had changed it.
void setToggle (juce::Button& button, bool on) { button.setToggleState (on, juce::dontSendNotification); }

// Dragging is absolute over dragDistance pixels, and a double-click returns the slider to 0.
// Velocity mode is off by default, but its parameters still matter: holding shift swaps to it for
// as long as the key is down.
void configureSlider (juce::Slider& slider, int dragDistance)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setMouseDragSensitivity (dragDistance);
    slider.setVelocityBasedMode (false);
    slider.setVelocityModeParameters (0.3, 1, 0.0, true, juce::ModifierKeys::shiftModifier);
    slider.setDoubleClickReturnValue (true, 0.0);
}
} // namespace

EditorControls::EditorControls() = default;

void EditorControls::configure()
{
    const auto& palette = ui::tema::actual;

    for (auto& b : roleButtons)
        setDot (b);

    setDot (tipsButton);
    tipsButton.setComponentID (OlvoTips::kTipsButtonId);

    languageButton.getProperties().set (colourId, ui::argbText (palette.rotulos));

    for (auto& b : listenButtons)
        setDot (b);
    for (auto& b : modeButtons)
        setDot (b);

    const char* const windowTexts[] { "3 s", "10 s", "30 s" };
    for (size_t i = 0; i < windowButtons.size(); ++i)
    {
        // These texts are the same in both languages, so applyLanguage leaves them alone. The
        // colour written here is the unselected one, which setWindowColours relies on: it skips
        // buttons whose toggle state is already right.
        windowButtons[i].setButtonText (windowTexts[i]);
        windowButtons[i].getProperties().set (colourId, ui::argbText (palette.rotulos));
    }

    setDot (freezeButton);

    delayModeButtons[0].setButtonText ("AUTO");
    delayModeButtons[1].setButtonText ("MANUAL");
    for (auto& b : delayModeButtons)
        setDot (b);

    configureSlider (trimKnob, kTrimDragDistance);
    configureSlider (delayBox, kDelayDragDistance);
    delayBox.getProperties().set (boxProperty, juce::String());
    // The box itself takes the mouse, its child components do not.
    delayBox.setInterceptsMouseClicks (true, false);
}

// The pair button, the MEASURE/STOP button and the render button are missing here because their
// texts also depend on state. They pick up a new language at the next showHeaderState or
// showAfterState.
void EditorControls::applyLanguage()
{
    roleButtons[0].setButtonText (editorText (EditorText::before));
    roleButtons[1].setButtonText (editorText (EditorText::after));
    listenButtons[0].setButtonText (editorText (EditorText::processed));
    listenButtons[1].setButtonText (editorText (EditorText::original));
    listenButtons[2].setButtonText (editorText (EditorText::delta));
    modeButtons[0].setButtonText (editorText (EditorText::continuous));
    freezeButton.setButtonText (editorText (EditorText::freeze));
    languageButton.setButtonText (editorText (EditorText::language));
}

void EditorControls::showHeaderState (bool beforeRole, int pair, bool tipsOn)
{
    setToggle (roleButtons[0], beforeRole);
    setToggle (roleButtons[1], ! beforeRole);
    // The suffix holds non-ASCII bytes, so it goes through CharPointer_UTF8; a plain char pointer
    // given to juce::String is expected to be ASCII.
    pairButton.setButtonText (editorText (EditorText::pair) + juce::String (pair) + juce::String (juce::CharPointer_UTF8 (" \xe2\x96\xbe")));
    setToggle (tipsButton, tipsOn);
}

void EditorControls::showAfterState (const AfterSnapshot& s, bool renderCompensated)
{
    // The mode is the button's index: 2 lights the third button. A value outside 0 to 2 would
    // leave them all off.
    for (size_t i = 0; i < listenButtons.size(); ++i)
        setToggle (listenButtons[i], s.listenMode == static_cast<int> (i));

    const auto mode = s.measureMode ? 1 : 0;
    for (size_t i = 0; i < modeButtons.size(); ++i)
        setToggle (modeButtons[i], mode == static_cast<int> (i));

    // The text follows measuringShown while the toggle above follows measureMode, so the button
    // can be lit and still offer to start measuring.
    modeButtons[1].setButtonText (editorText (s.measuringShown ? EditorText::stop : EditorText::measure));

    setWindowColours (s.window, false);
    setToggle (freezeButton, s.freezeOn);
    setRenderState (renderCompensated, false);

    setToggle (delayModeButtons[0], s.autoDelayOn);
    setToggle (delayModeButtons[1], ! s.autoDelayOn);

    const auto boxText = s.delayText();
    auto& properties = delayBox.getProperties();
    // The properties double as a record of what was last painted, so an unchanged snapshot costs
    // no repaint. The live flag is compared too, because switching between AUTO and MANUAL can
    // leave the text the same.
    if (properties[boxProperty].toString() != boxText || static_cast<bool> (properties[liveProperty]) != ! s.autoDelayOn)
    {
        properties.set (boxProperty, boxText);
        properties.set (liveProperty, ! s.autoDelayOn);
        delayBox.repaint();
    }

    // In AUTO the box shows the estimate and must not be dragged, clicked or
    // scrolled; disabled, it still takes the mouse, so its tip shows.
    delayBox.setEnabled (! s.autoDelayOn);
}

// Both setters are forced: a palette change alters neither the toggle states nor the texts they
// compare, so they would otherwise return early and keep the old colours.
void EditorControls::applyPaletteColours (const AfterSnapshot& s, bool renderCompensated)
{
    languageButton.getProperties().set (colourId, ui::argbText (ui::tema::actual.rotulos));
    setWindowColours (s.window, true);
    setRenderState (renderCompensated, true);
}

void EditorControls::setWindowColours (int window, bool force)
{
    const auto& palette = ui::tema::actual;

    for (size_t i = 0; i < windowButtons.size(); ++i)
    {
        auto& button = windowButtons[i];
        const auto selected = window == static_cast<int> (i);
        // The toggle state serves as the record of which colour was written last. Changing it
        // elsewhere would leave the colour property out of step with it.
        if (! force && button.getToggleState() == selected)
            continue;

        setToggle (button, selected);
        button.getProperties().set (colourId, ui::argbText (selected ? palette.acento : palette.rotulos));
        button.repaint();
    }
}

void EditorControls::setRenderState (bool compensated, bool force)
{
    const auto text = editorText (compensated ? EditorText::renderCompensated : EditorText::renderUncompensated);
    // The comparison is on the final text, so a change of language refreshes the button as well as
    // a change of state.
    if (! force && renderButton.getButtonText() == text)
        return;

    renderButton.setButtonText (text);
    renderButton.getProperties().set (colourId, ui::argbText (compensated ? ui::tema::actual.destacado
                                                                            : ui::tema::actual.rotulos));
    renderButton.repaint();
}

void EditorControls::paintCaptions (juce::Graphics& g)
{
    g.setColour (juce::Colour (ui::tema::actual.rotulos));
    g.setFont (ui::boldFont (10.0f));

    // Captions sit at fixed positions in base units; text too long for its box is cut with an
    // ellipsis, so a longer translation may need a wider one.
    const auto caption = [&g] (EditorText text, int x, int y, int w, int h)
    { g.drawText (editorText (text), x, y, w, h, juce::Justification::centredLeft, true); };

    caption (EditorText::listenCaption, 12, 177, 120, 12);
    caption (EditorText::modeCaption, 258, 177, 120, 12);
    caption (EditorText::windowCaption, 436, 177, 100, 12);
    caption (EditorText::delayCaption, 112, 221, 60, 12);
    caption (EditorText::trimCaption, 464, 221, 48, 12);
}

void EditorControls::paintTrimValue (juce::Graphics& g, float trimDb)
{
    g.setColour (juce::Colour (ui::tema::actual.texto));
    g.setFont (ui::boldFont (11.0f));
    g.drawText (formatSigned (static_cast<double> (trimDb), 1) + " dB", 464, 240, 48, 14, juce::Justification::centredLeft, true);
}
} // namespace ui
