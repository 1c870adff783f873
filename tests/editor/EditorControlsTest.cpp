/*
 * Drives the plug-in editor's controls as a user or a host would and checks what reaches the
 * parameters, the engine and the texts. Each test builds an AfterRig, which holds a processor and
 * its editor, and many call onClick, a menu responder or a mouse handler directly. A button's text
 * and lit state follow a change made elsewhere at the editor's next timerCallback, so such tests
 * tick by hand. Tests that open real windows or menus need a display, and some destroy the editor
 * while one is open.
 */
#include "editor/EditorTestSupport.h"

#include "editor/EditorMenus.h"
#include "look/CurrentTheme.h"
#include "look/ThemeEditor.h"
#include "look/TurquesaLookAndFeel.h"

using namespace olvo::editortest;

namespace
{
using olvo::test::utf8;

/** Every text a control shows, in a fixed order. */
juce::StringArray controlTexts (ui::EditorControls& c)
{
    // The order here is the order of expectedTexts; the two lists are compared whole, so a button
    // added to one must be added at the same place in the other.
    juce::StringArray texts;
    for (auto& b : c.roleButtons) texts.add (b.getButtonText());
    texts.add (c.pairButton.getButtonText());
    texts.add (c.tipsButton.getButtonText());
    texts.add (c.languageButton.getButtonText());
    for (auto& b : c.listenButtons) texts.add (b.getButtonText());
    for (auto& b : c.modeButtons) texts.add (b.getButtonText());
    for (auto& b : c.windowButtons) texts.add (b.getButtonText());
    texts.add (c.freezeButton.getButtonText());
    for (auto& b : c.delayModeButtons) texts.add (b.getButtonText());
    texts.add (c.resetButton.getButtonText());
    texts.add (c.renderButton.getButtonText());
    return texts;
}

juce::StringArray expectedTexts (bool english, int pair)
{
    const auto arrow = utf8 (" \xe2\x96\xbe");
    if (english)
        return { "BEFORE", "AFTER", "PAIR " + juce::String (pair) + arrow, "?", "EN",
                 "PROCESSED", "ORIGINAL", "DELTA", "CONTINUOUS", "MEASURE", "3 s", "10 s", "30 s",
                 "FREEZE", "AUTO", "MANUAL", "RESET", "RENDER: UNCOMPENSATED" };

    return { "ANTES", utf8 ("DESPU\xc3\x89S"), "PAREJA " + juce::String (pair) + arrow, "?", "ES",
             "PROCESADO", "ORIGINAL", "DELTA", "CONTINUO", "MEDIR", "3 s", "10 s", "30 s",
             "CONGELAR", "AUTO", "MANUAL", "RESET", "RENDER: SIN COMPENSAR" };
}

// Buttons carry their colour as a text property, eight hex digits with alpha first, such as
// "ff102030" for 0xff102030; an unset property reads as an empty string and so matches no colour.
juce::String colourOf (juce::Button& b) { return b.getProperties() ["colour"].toString(); }
} // namespace

class EditorControlsTest : public EditorTest {};

TEST_F (EditorControlsTest, LanguageButtonRetextsEveryControlAtOnce)
{
    AfterRig rig;
    setPlain (rig.processor, ov::params::pair, 3.0f);
    auto& editor = *rig.editor;
    auto& c = editor.getControls();
    editor.timerCallback();

    EXPECT_EQ (controlTexts (c), expectedTexts (true, 3));

    // No tick follows either click: the handler itself must rewrite the texts, or the Spanish
    // comparison would still see English.
    c.languageButton.onClick();
    EXPECT_FALSE (UserSettings::isEnglish());
    EXPECT_EQ (controlTexts (c), expectedTexts (false, 3));

    c.languageButton.onClick();
    EXPECT_TRUE (UserSettings::isEnglish());
    EXPECT_EQ (controlTexts (c), expectedTexts (true, 3));
}

TEST_F (EditorControlsTest, AnOpenThemeWindowFollowsTheLanguageButton)
{
    OLVO_REQUIRE_DISPLAY();

    AfterRig rig;
    auto& editor = *rig.editor;
    editor.openThemeWindow();
    ASSERT_NE (editor.getThemeEditor(), nullptr);
    auto& theme = *editor.getThemeEditor();

    // Sorting makes the result independent of the order in which the children were added; the
    // expected lists are therefore alphabetical, not in screen order. The lambda reads the live
    // children on each call and holds theme by reference, so the window must stay open while it is
    // used.
    const auto buttonTexts = [&theme]
    {
        juce::StringArray texts;
        for (auto* child : theme.getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                texts.add (button->getButtonText());
        texts.sort (false);
        return texts;
    };
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "CANCEL", "FOLDER", "SAVE" }));
    EXPECT_EQ (theme.nameBox().getText(), "My theme");

    editor.getControls().languageButton.onClick();
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "CANCELAR", "CARPETA", "GUARDAR" }));
    EXPECT_EQ (theme.nameBox().getText(), "Mi tema") << "the untouched default name follows";

    // A name the user typed is theirs in any language.
    theme.nameBox().setText ("Noche", false);
    editor.getControls().languageButton.onClick();
    EXPECT_EQ (buttonTexts(), juce::StringArray ({ "CANCEL", "FOLDER", "SAVE" }));
    EXPECT_EQ (theme.nameBox().getText(), "Noche");

    theme.cancel();
    EXPECT_FALSE (editor.hasThemeWindow());
}

TEST_F (EditorControlsTest, ALanguageChangedElsewhereReachesThisEditorAtItsNextTick)
{
    AfterRig rig;
    auto& c = rig.editor->getControls();

    UserSettings::setEnglish (false);
    EXPECT_EQ (c.freezeButton.getButtonText(), "FREEZE");
    rig.editor->timerCallback();
    EXPECT_EQ (controlTexts (c), expectedTexts (false, 1));
}

TEST_F (EditorControlsTest, PairMenuResultSetsThePairAndLateResultsDoNothing)
{
    AfterRig rig;
    auto& editor = *rig.editor;

    const auto menu = ui::buildPairMenu (1);
    EXPECT_EQ (menu.getNumItems(), 8);

    // The responder is the function that receives the menu's result, so calling it with 5 stands
    // for choosing pair 5; no menu is opened.
    auto respond = editor.pairMenuResponder();
    respond (5);
    EXPECT_EQ (plain (rig.processor, ov::params::pair), 5.0f);
    EXPECT_EQ (editor.getControls().pairButton.getButtonText(), utf8 ("PAIR 5 \xe2\x96\xbe"));

    respond (0); // dismissed
    EXPECT_EQ (plain (rig.processor, ov::params::pair), 5.0f);

    // Both responders are made while the editor lives and called after it is gone, as when a menu
    // outlasts its window. They must notice this themselves: the pair stays at 5 and render
    // compensation stays off, though the processor still exists and could have taken the change.
    auto late = editor.pairMenuResponder();
    auto lateAbout = editor.aboutMenuResponder();
    rig.editor.reset();

    late (2);
    lateAbout (ui::kAboutRenderItem);
    lateAbout (ui::kAboutThemesItem);
    EXPECT_EQ (plain (rig.processor, ov::params::pair), 5.0f);
    EXPECT_FALSE (rig.processor.getRenderCompensated());
}

TEST_F (EditorControlsTest, MenusShownForRealSurviveDismissalAndTheEditorGoingAway)
{
    OLVO_REQUIRE_DISPLAY();

    AfterRig rig;
    setPlain (rig.processor, ov::params::pair, 4.0f);

    rig.editor->showPairMenu();
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // Menu results arrive through the message loop, so it has to run before the pair is checked;
    // otherwise a wrong change could come in after the check and go unnoticed.
    olvo::test::pumpMessages (50);
    EXPECT_EQ (plain (rig.processor, ov::params::pair), 4.0f);

    // Open menus whose editor closes: they go away without reaching it.
    rig.editor->showAboutMenu();
    rig.editor->showPairMenu();
    rig.editor.reset();
    olvo::test::pumpMessages (200);
    juce::PopupMenu::dismissAllActiveMenus();
    olvo::test::pumpMessages (50);
    EXPECT_EQ (plain (rig.processor, ov::params::pair), 4.0f);
    EXPECT_FALSE (rig.processor.getRenderCompensated());
}

TEST_F (EditorControlsTest, AboutMenuTogglesRenderCompensationAndShowsTheVersion)
{
    AfterRig rig;
    auto& editor = *rig.editor;

    // Passing true asks for the menu as it looks with compensation on, which is why the render
    // item must be ticked although this rig's processor still has it off.
    const auto menu = ui::buildAboutMenu (true);
    juce::PopupMenu::MenuItemIterator it (menu);
    juce::Array<int> ids;
    while (it.next())
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            continue;
        ids.add (item.itemID);
        if (item.itemID == ui::kAboutRenderItem)
        {
            EXPECT_TRUE (item.isTicked);
        }
        if (item.itemID == ui::kAboutVersionItem)
        {
            EXPECT_FALSE (item.isEnabled);
            EXPECT_TRUE (item.text.contains ("1.2.1"));
        }
    }
    EXPECT_EQ (ids, juce::Array<int> ({ ui::kAboutRenderItem, ui::kAboutThemesItem, ui::kAboutVersionItem }));

    auto respond = editor.aboutMenuResponder();
    respond (ui::kAboutRenderItem);
    EXPECT_TRUE (rig.processor.getRenderCompensated());
    EXPECT_EQ (editor.getControls().renderButton.getButtonText(), "RENDER: COMPENSATED");
    EXPECT_EQ (colourOf (editor.getControls().renderButton), ui::argbText (ui::tema::actual.destacado));

    respond (ui::kAboutVersionItem);
    respond (0);
    EXPECT_TRUE (rig.processor.getRenderCompensated());
}

TEST_F (EditorControlsTest, MeasureStopMeasureDrivesModeFreezeAndTheEngine)
{
    AfterRig rig;
    auto& p = rig.processor;
    auto& measure = rig.editor->getControls().modeButtons[1];
    // Freeze starts on, so that the first click has something to clear: MEASURE must set mode to 1
    // and freeze to 0 together, since a frozen engine would not be measuring.
    setPlain (p, ov::params::freeze, 1.0f);

    measure.onClick();
    EXPECT_EQ (plain (p, ov::params::mode), 1.0f);
    EXPECT_EQ (plain (p, ov::params::freeze), 0.0f);
    EXPECT_TRUE (p.engine.isMeasuring());
    EXPECT_TRUE (p.engine.measureRestartPending());
    EXPECT_EQ (measure.getButtonText(), "STOP");
    EXPECT_TRUE (measure.getToggleState());

    // The same button, now STOP, ends the measurement by turning freeze on, so the FREEZE button
    // lights as well.
    measure.onClick();
    EXPECT_EQ (plain (p, ov::params::freeze), 1.0f);
    EXPECT_FALSE (p.engine.isMeasuring());
    EXPECT_TRUE (p.engine.isFrozen());
    EXPECT_TRUE (p.engine.stopPending());
    EXPECT_EQ (measure.getButtonText(), "MEASURE");
    EXPECT_TRUE (rig.editor->getControls().freezeButton.getToggleState());

    measure.onClick();
    EXPECT_EQ (plain (p, ov::params::mode), 1.0f);
    EXPECT_EQ (plain (p, ov::params::freeze), 0.0f);
    EXPECT_TRUE (p.engine.isMeasuring());
    EXPECT_TRUE (p.engine.measureRestartPending());
    EXPECT_EQ (measure.getButtonText(), "STOP");

    // CONTINUOUS only sets the mode; the processor ends the measurement.
    rig.editor->getControls().modeButtons[0].onClick();
    EXPECT_EQ (plain (p, ov::params::mode), 0.0f);
    // Order matters: the flush runs the processor's pending work, which ends the measurement, and
    // the tick then reads the engine; ticking first would leave STOP on the button.
    p.flushPendingUpdate();
    rig.editor->timerCallback();
    EXPECT_FALSE (p.engine.isMeasuring());
    EXPECT_EQ (measure.getButtonText(), "MEASURE");
    EXPECT_FALSE (measure.getToggleState());
}

TEST_F (EditorControlsTest, ButtonsSetTheirParametersAndTogglesFollowTheHost)
{
    AfterRig rig;
    auto& p = rig.processor;
    auto& c = rig.editor->getControls();

    struct Click
    {
        juce::Button* button;
        const char* id;
        float value;
    };

    // Where two rows share a parameter, the value changes from one to the next, so a second click
    // that did nothing would show. delayAuto runs against the button index: index 1, MANUAL,
    // writes 0 and index 0, AUTO, writes 1.
    const Click clicks[] {
        { &c.listenButtons[2], ov::params::listen, 2.0f },
        { &c.listenButtons[1], ov::params::listen, 1.0f },
        { &c.windowButtons[2], ov::params::window, 2.0f },
        { &c.windowButtons[0], ov::params::window, 0.0f },
        { &c.freezeButton, ov::params::freeze, 1.0f },
        { &c.freezeButton, ov::params::freeze, 0.0f },
        { &c.delayModeButtons[1], ov::params::delayAuto, 0.0f },
        { &c.delayModeButtons[0], ov::params::delayAuto, 1.0f },
        { &c.roleButtons[1], ov::params::role, 1.0f },
    };

    for (const auto& click : clicks)
    {
        SCOPED_TRACE (click.button->getButtonText());
        click.button->onClick();
        EXPECT_EQ (plain (p, click.id), click.value);
        // Choice buttons must be lit after their own click. FREEZE is the exception, as it is a
        // switch: lit for value 1, dark for value 0.
        EXPECT_EQ (click.button->getToggleState(), click.button != &c.freezeButton || click.value > 0.5f);
    }

    // Buttons never toggle themselves: the host moving a parameter lights them.
    setPlain (p, ov::params::listen, 0.0f);
    setPlain (p, ov::params::window, 1.0f);
    // The clicks above left listen at 1 and window at 0, so both groups have to move their light
    // on this tick.
    rig.editor->timerCallback();
    EXPECT_TRUE (c.listenButtons[0].getToggleState());
    EXPECT_FALSE (c.listenButtons[1].getToggleState());
    EXPECT_TRUE (c.windowButtons[1].getToggleState());
    EXPECT_EQ (colourOf (c.windowButtons[1]), ui::argbText (ui::tema::actual.acento));
    EXPECT_EQ (colourOf (c.windowButtons[0]), ui::argbText (ui::tema::actual.rotulos));

    c.resetButton.onClick();
    EXPECT_TRUE (p.engine.resetPending());

    rig.editor->setParameter ("noSuchParameter", 1.0f); // only ticks

    c.tipsButton.onClick();
    EXPECT_FALSE (UserSettings::tipsOn());
    EXPECT_FALSE (c.tipsButton.getToggleState());
    c.tipsButton.onClick();
    EXPECT_TRUE (c.tipsButton.getToggleState());
}

TEST_F (EditorControlsTest, SlidersAreBoundToTheirParametersWithTheirDragSettings)
{
    AfterRig rig;
    auto& p = rig.processor;
    auto& c = rig.editor->getControls();

    // The velocity settings are checked though velocity mode is off, because JUCE uses them when a
    // modifier key swaps the mode during a drag, which the swappable flag allows.
    for (auto* slider : { &c.trimKnob, &c.delayBox })
    {
        EXPECT_EQ (slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (slider->getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_FALSE (slider->getVelocityBasedMode());
        EXPECT_DOUBLE_EQ (slider->getVelocitySensitivity(), 0.3);
        EXPECT_EQ (slider->getVelocityThreshold(), 1);
        EXPECT_DOUBLE_EQ (slider->getVelocityOffset(), 0.0);
        EXPECT_TRUE (slider->getVelocityModeIsSwappable());
        EXPECT_TRUE (slider->isDoubleClickReturnEnabled());
        EXPECT_DOUBLE_EQ (slider->getDoubleClickReturnValue(), 0.0);
    }
    // In JUCE this is the drag distance that covers the whole range, so the delay box needs 2000
    // units where the trim knob needs 240, and each unit moves a smaller share of its range.
    EXPECT_EQ (c.trimKnob.getMouseDragSensitivity(), 240);
    EXPECT_EQ (c.delayBox.getMouseDragSensitivity(), 2000);

    c.trimKnob.setValue (3.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain (p, ov::params::trim), 3.0f);

    // A double-click returns the trim to 0 dB.
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent doubleClick (juce::Desktop::getInstance().getMainMouseSource(), { 20.0f, 20.0f }, {}, 1.0f,
                                        0.0f, 0.0f, 0.0f, 0.0f, &c.trimKnob, &c.trimKnob, now, { 20.0f, 20.0f }, now, 2, false);
    c.trimKnob.mouseDoubleClick (doubleClick);
    EXPECT_FLOAT_EQ (plain (p, ov::params::trim), 0.0f);
    setPlain (p, ov::params::delayMs, 250.0f);
    EXPECT_DOUBLE_EQ (c.delayBox.getValue(), 250.0);
    EXPECT_DOUBLE_EQ (c.delayBox.getMaximum(), 1000.0);
}

TEST_F (EditorControlsTest, DelayBoxShowsTheDelayAndItsTipButMovesOnlyInManual)
{
    AfterRig rig;
    auto& p = rig.processor;
    p.setRateAndBufferSizeDetails (44100.0, 512);
    auto& box = rig.editor->getControls().delayBox;
    auto& body = rig.editor->getBody();

    const auto event = [&box] (juce::Point<float> position, int clicks)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {}, 1.0f, 0.0f, 0.0f,
                                 0.0f, 0.0f, &box, &box, now, { 70.0f, 12.0f }, now, clicks, false);
    };
    // A press and a drag of 100 units upwards, as the mouse makes them.
    const auto dragUp = [&]
    {
        box.mouseDown (event ({ 70.0f, 12.0f }, 1));
        box.mouseDrag (event ({ 70.0f, -88.0f }, 1));
        box.mouseUp (event ({ 70.0f, -88.0f }, 1));
    };
    const auto doubleClick = [&] { box.mouseDoubleClick (event ({ 70.0f, 12.0f }, 2)); };

    // The analysis gets 48 samples and the parameter 10 ms, so the text tells which one is shown.
    // In AUTO it must be the first: 48 / 44100 s is 1.088 ms, shown as 1.09; the parameter would
    // have given 441 samples.
    p.delayAnalysis.setManual (p.engine, 48);
    setPlain (p, ov::params::delayMs, 10.0f);
    rig.editor->timerCallback();
    EXPECT_EQ (box.getProperties() ["box"].toString(), utf8 ("1.09 ms \xc2\xb7 48 SAMPLES"));
    EXPECT_FALSE ((bool) box.getProperties() ["live"]);

    // AUTO: the box is found under the mouse, so its tip shows, but the mouse moves nothing.
    EXPECT_EQ (body.getComponentAt (box.getBounds().getCentre()), &box) << "the tip needs the box under the mouse";
    EXPECT_TRUE (box.getTooltip().isNotEmpty());
    dragUp();
    doubleClick();
    EXPECT_FLOAT_EQ (plain (p, ov::params::delayMs), 10.0f) << "AUTO takes no drag and no double-click";
    // childClicks starts as true so that the check below passes only if the call wrote false into
    // it.
    bool clicks = false, childClicks = true;
    box.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (childClicks);

    // MANUAL: drags and double-clicks move the manual delay.
    setPlain (p, ov::params::delayAuto, 0.0f);
    rig.editor->timerCallback();
    // MANUAL shows the parameter instead of the analysis: 10 ms at 44100 Hz is 441 samples.
    EXPECT_EQ (box.getProperties() ["box"].toString(), utf8 ("10.00 ms \xc2\xb7 441 SAMPLES"));
    EXPECT_TRUE ((bool) box.getProperties() ["live"]);
    EXPECT_EQ (body.getComponentAt (box.getBounds().getCentre()), &box);
    dragUp();
    EXPECT_GT (plain (p, ov::params::delayMs), 10.0f) << "a drag upwards lengthens the manual delay";
    doubleClick();
    EXPECT_FLOAT_EQ (plain (p, ov::params::delayMs), 0.0f) << "a double-click returns to 0";

    // The double-click left the delay at 0, so it is put back to 10 ms; Spanish then changes the
    // decimal point to a comma and the word for the unit, with the same figures.
    setPlain (p, ov::params::delayMs, 10.0f);
    UserSettings::setEnglish (false);
    rig.editor->timerCallback();
    EXPECT_EQ (box.getProperties() ["box"].toString(), utf8 ("10,00 ms \xc2\xb7 441 MUESTRAS"));

    // No rate from the host yet: the delay is shown at 48 kHz.
    p.setRateAndBufferSizeDetails (0.0, 512);
    rig.editor->timerCallback();
    EXPECT_EQ (box.getProperties() ["box"].toString(), utf8 ("10,00 ms \xc2\xb7 480 MUESTRAS"));
}

TEST_F (EditorControlsTest, BeforePanelClickRestartsThePeak)
{
    AfterRig rig;
    auto& p = rig.processor;
    setPlain (p, ov::params::role, 0.0f);
    rig.editor->timerCallback();

    p.beforeSide.publishForTesting (-100.0f, 0.4f);
    auto& zone = dynamic_cast<ui::ClickZone&> (rig.editor->childFor (ui::EditorChild::beforeZone));
    ASSERT_TRUE (zone.onClick != nullptr);
    zone.onClick();
    // The restart is still pending here, yet the peak must already read -100 and no longer the 0.4
    // published above.
    EXPECT_TRUE (p.beforeSide.peakResetPending());
    EXPECT_EQ (p.beforeSide.truePeakDb(), -100.0f);
}

TEST_F (EditorControlsTest, PaletteChangeReachesTheLookAndTheColourProperties)
{
    AfterRig rig;
    auto& c = rig.editor->getControls();

    // A copy of the built-in palette with three colours changed, so that the rest keep their usual
    // values. The copy is put in place before generacion is raised, and the tick comes last, as it
    // is the tick that brings the new palette to the look and the controls.
    auto palette = ui::tema::builtInPalette;
    palette.rotulos = 0xff102030;
    palette.acento = 0xff405060;
    palette.placa = 0xff708090;
    ui::tema::actual = palette;
    ++ui::tema::generacion;

    rig.editor->timerCallback();
    EXPECT_EQ (rig.editor->getLookAndFeel().findColour (juce::TextButton::buttonColourId), juce::Colour (0xff708090));
    EXPECT_EQ (colourOf (c.languageButton), "ff102030");
    EXPECT_EQ (colourOf (c.windowButtons[0]), "ff102030");
    EXPECT_EQ (colourOf (c.windowButtons[1]), "ff405060");
    EXPECT_EQ (colourOf (c.renderButton), "ff102030");
}

TEST_F (EditorControlsTest, ThemeWindowClosesCleanlyByCancelAndWithTheEditor)
{
    OLVO_REQUIRE_DISPLAY();

    AfterRig rig;
    auto& editor = *rig.editor;

    editor.openThemeWindow();
    ASSERT_TRUE (editor.hasThemeWindow());
    ASSERT_NE (editor.getThemeEditor(), nullptr);

    // A live edit shows at once; cancel puts the saved palette back and closes.
    editor.getThemeEditor()->setColour (0, juce::Colour (0xff203040));
    // Index 0 of the theme editor is fondo, and the edit is already in the shared palette with no
    // tick in between.
    EXPECT_EQ (ui::tema::actual.fondo, 0xff203040u);
    editor.getThemeEditor()->cancel();
    EXPECT_FALSE (editor.hasThemeWindow());
    EXPECT_EQ (editor.getThemeEditor(), nullptr);
    EXPECT_EQ (ui::tema::actual, ui::tema::builtInPalette);

    // Open again twice (the second replaces the first), then close the plug-in window.
    editor.openThemeWindow();
    editor.openThemeWindow();
    EXPECT_TRUE (editor.hasThemeWindow());
    // Here the editor goes while its theme window is still open, so it must take the window with
    // it; the pump then runs messages left over from the closing, which would do harm if they
    // still pointed at destroyed objects.
    rig.editor.reset();
    olvo::test::pumpMessages (50);
}
