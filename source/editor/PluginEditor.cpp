/*
 * Runs the plugin's editor: a body laid out in base units and scaled as a whole, holding the
 * controls and the painted zones. A timer tick carries processor state to the screen: it compares
 * palette, language and role with what was last applied, refreshes controls and readings, then
 * repaints. Clicks change a parameter, a setting or the processor, and most run the same tick at
 * once instead of waiting for it. Painting draws the readings from the members the tick has
 * filled, so one paint shows one consistent set of values. A role change brings another base size
 * and another set of visible children.
 */
#include "editor/PluginEditor.h"

#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"
#include "editor/DifferencePanel.h"
#include "editor/EditorMenus.h"
#include "editor/Header.h"
#include "editor/HistoryGraph.h"
#include "editor/MetersPanel.h"
#include "editor/PixelExactCache.h"
#include "editor/TipTexts.h"
#include "editor/WarningsLine.h"
#include "look/CurrentTheme.h"
#include "look/Palette.h"
#include "look/ThemeEditor.h"
#include "look/ThemeWindow.h"
#include "look/ThemesMenu.h"
#include "settings/UserSettings.h"

#include <cmath>

namespace
{
constexpr int kTickMs = 33;

// Ties a slider to a parameter, with changes going through the undo manager. An unknown id gives a
// null attachment and leaves the slider unconnected. The attachment refers to both the slider and
// the parameter, so it must not outlive either.
std::unique_ptr<juce::SliderParameterAttachment> attach (OlvoAudioProcessor& p, const char* id, juce::Slider& slider)
{
    auto* parameter = p.apvts.getParameter (id);
    if (parameter == nullptr)
        return {};

    auto attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, slider, &p.undoManager);
    // The attachment sets the parameter's default; both sliders return to 0 whatever the default.
    slider.setDoubleClickReturnValue (true, 0.0);
    return attachment;
}
} // namespace

//==============================================================================
OlvoAudioProcessorEditor::Body::Body (OlvoAudioProcessorEditor& owner) : editor (&owner)
{
    // Tells the framework to paint nothing behind the body, so paintBody must cover its whole
    // area.
    setOpaque (true);
}

OlvoAudioProcessorEditor::Body::~Body() = default;

void OlvoAudioProcessorEditor::Body::paint (juce::Graphics& g)
{
    editor->paintBody (g);
}

//==============================================================================
OlvoAudioProcessorEditor::OlvoAudioProcessorEditor (OlvoAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      tooltipWindow (this)
{
    scale = ui::EditorLayout::limitScale (processorRef.uiScale.load());

    // The saved theme comes first, so the look picks up its colours. The generation is read last:
    // a rise caused by restoring does not make the first tick refresh everything again.
    ui::tema::restoreSavedTheme();
    look.applyPalette();
    paletteSeen = ui::tema::generacion.load();

    setLookAndFeel (&look);

    logo = ui::createEmblem (ui::emblemSvg());

    addAndMakeVisible (body);

    controls.configure();
    trimAttachment = attach (processorRef, ov::params::trim, controls.trimKnob);
    delayAttachment = attach (processorRef, ov::params::delayMs, controls.delayBox);
    addChildren();
    // Looks only at the children present now, so it has to follow addChildren; a button added to
    // the body later would have no cache.
    ui::PixelExactCache::installOnControls (body);
    wireClicks();

    // The display zones go behind the controls, so that where they overlap the control gets the
    // mouse. Each call goes below the one before, which leaves beforeZone at the very back.
    for (auto* zone : std::initializer_list<juce::Component*> { &linkZone, &metersZone, &differenceZone,
                                                                &historyZone, &warningsZone, &beforeZone })
        zone->toBack();

    applyLanguage();
    // One tick by hand gives the window its size and first values before the timer starts. The
    // sizing happens even if the role equals the initial isBefore, because the editor is not
    // resizable yet.
    timerCallback();
    startTimer (kTickMs);
}

OlvoAudioProcessorEditor::~OlvoAudioProcessorEditor()
{
    // No tick may run during teardown, and the look is a member of this editor, so it is detached
    // before it is destroyed.
    stopTimer();
    setLookAndFeel (nullptr);
    themeWindow.reset();
    themeEditor.reset();
}

//==============================================================================
void OlvoAudioProcessorEditor::addWithTip (juce::Component& component, const juce::String& tip)
{
    // Children belong to the body, not to the editor: their bounds are base units and the body's
    // transform scales them. A component that takes no tooltip is added without one.
    body.addAndMakeVisible (component);

    if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (&component))
        client->setTooltip (tip);
}

void OlvoAudioProcessorEditor::addChildren()
{
    auto& c = controls;

    addWithTip (aboutZone, ui::tipFor (ui::TipTarget::aboutZone));
    for (auto& b : c.roleButtons)
        addWithTip (b, ui::tipFor (ui::TipTarget::roleButtons));
    addWithTip (c.pairButton, ui::tipFor (ui::TipTarget::pairButton));
    addWithTip (c.tipsButton, ui::tipFor (ui::TipTarget::tipsButton));
    addWithTip (c.languageButton, ui::tipFor (ui::TipTarget::languageButton));

    // Same order as the listen buttons, whose index is also the value wireClicks sends to the
    // parameter.
    const ui::TipTarget listenTips[] { ui::TipTarget::listenProcessed, ui::TipTarget::listenOriginal, ui::TipTarget::listenDelta };
    for (size_t i = 0; i < c.listenButtons.size(); ++i)
        addWithTip (c.listenButtons[i], ui::tipFor (listenTips[i]));

    addWithTip (c.modeButtons[0], ui::tipFor (ui::TipTarget::modeContinuous));
    addWithTip (c.modeButtons[1], ui::tipFor (ui::TipTarget::modeMeasure));

    for (auto& b : c.windowButtons)
        addWithTip (b, ui::tipFor (ui::TipTarget::windowButtons));

    addWithTip (c.freezeButton, ui::tipFor (ui::TipTarget::freezeButton));
    addWithTip (c.delayModeButtons[0], ui::tipFor (ui::TipTarget::delayAuto));
    addWithTip (c.delayModeButtons[1], ui::tipFor (ui::TipTarget::delayManual));
    addWithTip (c.resetButton, ui::tipFor (ui::TipTarget::resetButton));
    addWithTip (c.trimKnob, ui::tipFor (ui::TipTarget::trimKnob));
    addWithTip (c.delayBox, ui::tipFor (ui::TipTarget::delayBox));
    addWithTip (c.renderButton, ui::tipFor (ui::TipTarget::renderButton));
    addWithTip (linkZone, ui::linkZoneTip (processorRef.getRegistry().reach()));
    addWithTip (metersZone, ui::tipFor (ui::TipTarget::metersZone));
    addWithTip (differenceZone, ui::tipFor (ui::TipTarget::differenceZone));
    addWithTip (historyZone, ui::tipFor (ui::TipTarget::historyZone));
    addWithTip (warningsZone, ui::tipFor (ui::TipTarget::warningsZone));
    addWithTip (beforeZone, ui::tipFor (ui::TipTarget::beforeZone));
}

void OlvoAudioProcessorEditor::wireClicks()
{
    using namespace ov::params;
    auto& c = controls;

    c.roleButtons[0].onClick = [this] { setParameter (ov::params::role, 0.0f); };
    c.roleButtons[1].onClick = [this] { setParameter (ov::params::role, 1.0f); };
    c.pairButton.onClick = [this] { showPairMenu(); };

    c.tipsButton.onClick = [this]
    {
        // This is a setting, not a parameter, so setParameter's tick does not run; calling it here
        // shows the new state without waiting for the timer.
        UserSettings::setTipsOn (! UserSettings::tipsOn());
        timerCallback();
    };

    c.languageButton.onClick = [this]
    {
        // The tick finds the setting different from englishShown and rewrites the texts through
        // applyLanguage.
        UserSettings::setEnglish (! UserSettings::isEnglish());
        timerCallback();
    };

    for (size_t i = 0; i < c.listenButtons.size(); ++i)
        c.listenButtons[i].onClick = [this, i] { setParameter (listen, static_cast<float> (i)); };

    c.modeButtons[0].onClick = [this] { setParameter (mode, 0.0f); };
    c.modeButtons[1].onClick = [this] { measureClicked(); };

    // The value sent is the button's index, 0 for the first, not a length of time.
    for (size_t i = 0; i < c.windowButtons.size(); ++i)
        c.windowButtons[i].onClick = [this, i] { setParameter (window, static_cast<float> (i)); };

    // Toggles from the processor's value at the moment of the click, not from how the button
    // looks, so a change made since the last tick is not undone by mistake.
    c.freezeButton.onClick = [this] { setParameter (freeze, processorRef.freezeValue.load() > 0.5f ? 0.0f : 1.0f); };
    c.delayModeButtons[0].onClick = [this] { setParameter (delayAuto, 1.0f); };
    c.delayModeButtons[1].onClick = [this] { setParameter (delayAuto, 0.0f); };

    c.resetButton.onClick = [this] { processorRef.engine.requestReset(); };

    c.renderButton.onClick = [this]
    {
        processorRef.setRenderCompensated (! processorRef.getRenderCompensated());
        timerCallback();
    };

    aboutZone.onClick = [this] { showAboutMenu(); };

    beforeZone.onClick = [this] { processorRef.beforeSide.requestPeakReset(); };
}

// One button starts and stops. While a measurement runs, a click only stops it and the mode
// parameter stays as it is; otherwise the mode is set before the measurement starts. The last tick
// is needed although setParameter has run one, because that one came before the start.
void OlvoAudioProcessorEditor::measureClicked()
{
    if (processorRef.engine.isMeasuring())
    {
        processorRef.stopMeasure();
        timerCallback();
        return;
    }

    setParameter (ov::params::mode, 1.0f);
    processorRef.startMeasure();
    timerCallback();
}

//==============================================================================
juce::Component& OlvoAudioProcessorEditor::childFor (ui::EditorChild child) noexcept
{
    auto& c = controls;

    switch (child)
    {
        case ui::EditorChild::aboutZone:       return aboutZone;
        case ui::EditorChild::roleBefore:      return c.roleButtons[0];
        case ui::EditorChild::roleAfter:       return c.roleButtons[1];
        case ui::EditorChild::pairButton:      return c.pairButton;
        case ui::EditorChild::linkZone:        return linkZone;
        case ui::EditorChild::languageButton:  return c.languageButton;
        case ui::EditorChild::tipsButton:      return c.tipsButton;
        case ui::EditorChild::beforeZone:      return beforeZone;
        case ui::EditorChild::metersZone:      return metersZone;
        case ui::EditorChild::differenceZone:  return differenceZone;
        case ui::EditorChild::renderButton:    return c.renderButton;
        case ui::EditorChild::listenProcessed: return c.listenButtons[0];
        case ui::EditorChild::listenOriginal:  return c.listenButtons[1];
        case ui::EditorChild::listenDelta:     return c.listenButtons[2];
        case ui::EditorChild::modeContinuous:  return c.modeButtons[0];
        case ui::EditorChild::modeMeasure:     return c.modeButtons[1];
        case ui::EditorChild::window3:         return c.windowButtons[0];
        case ui::EditorChild::window10:        return c.windowButtons[1];
        case ui::EditorChild::window30:        return c.windowButtons[2];
        case ui::EditorChild::warningsZone:    return warningsZone;
        case ui::EditorChild::freezeButton:    return c.freezeButton;
        case ui::EditorChild::delayAuto:       return c.delayModeButtons[0];
        case ui::EditorChild::delayManual:     return c.delayModeButtons[1];
        case ui::EditorChild::delayBox:        return c.delayBox;
        case ui::EditorChild::resetButton:     return c.resetButton;
        case ui::EditorChild::trimKnob:        return c.trimKnob;
        // Both leave the switch for the return below, so each value yields a valid reference.
        // layoutChildren stops before count.
        case ui::EditorChild::historyZone:
        case ui::EditorChild::count:           break;
    }

    return historyZone;
}

//==============================================================================
void OlvoAudioProcessorEditor::applySizeForRole()
{
    const auto base = ui::EditorLayout::baseBounds (isBefore);
    const auto w = base.getWidth();
    const auto h = base.getHeight();
    const auto keptScale = scale;

    // The calls below can reach resized() while the width still belongs to the other role.
    // Dividing that width by the new base would give a wrong scale and store it in the processor;
    // the flag keeps resized() from doing so.
    applyingSize = true;
    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (w) / h);
    // From 0.8 to 2 times the base size: a base width of 500 allows 400 to 1000. Multiplying first
    // matters, as 4 / 5 alone is 0 in integers.
    setResizeLimits (4 * w / 5, 4 * h / 5, 2 * w, 2 * h);

    const auto size = ui::EditorLayout::sizeAtScale (isBefore, scale);
    setBounds (getX(), getY(), size.getWidth(), size.getHeight());

    applyingSize = false;
    scale = keptScale;
    // setBounds reports nothing when the size stays the same, yet the children still need the new
    // role's layout.
    resized();
}

void OlvoAudioProcessorEditor::resized()
{
    const auto base = ui::EditorLayout::baseBounds (isBefore);

    // A host may set any size: the scale follows the width but never leaves
    // its limits, and the body keeps its aspect because it is scaled as a whole.
    if (! applyingSize && getWidth() > 0)
    {
        scale = ui::EditorLayout::limitScale (static_cast<float> (getWidth()) / static_cast<float> (base.getWidth()));
        processorRef.uiScale.store (scale);
    }

    body.setBounds (base);
    body.setTransform (juce::AffineTransform::scale (scale, scale));
    layoutChildren();
}

void OlvoAudioProcessorEditor::layoutChildren()
{
    for (int i = 0; i < static_cast<int> (ui::EditorChild::count); ++i)
    {
        const auto child = static_cast<ui::EditorChild> (i);
        auto& component = childFor (child);

        // No bounds means that the child has no place in this role. It is hidden rather than
        // removed, so a later role change can bring it back.
        if (const auto bounds = ui::EditorLayout::childBounds (child, isBefore))
        {
            component.setBounds (*bounds);
            component.setVisible (true);
        }
        else
        {
            component.setVisible (false);
        }
    }
}

//==============================================================================
void OlvoAudioProcessorEditor::applyLanguage()
{
    englishShown = UserSettings::isEnglish();
    controls.applyLanguage();

    // The theme window keeps texts too: without this its buttons stay in the old language.
    if (themeEditor != nullptr)
        themeEditor->refreshTexts();

    repaint();
}

void OlvoAudioProcessorEditor::refreshPalette()
{
    // Noted before the colours are applied: if the palette changes again meanwhile, the numbers
    // differ and the next tick refreshes once more.
    paletteSeen = ui::tema::generacion.load();
    look.applyPalette();
    // The colour properties hold palette colours as text: without this they would keep the old theme.
    controls.applyPaletteColours (snapshot, processorRef.getRenderCompensated());
    // Reaches every child and repaints it, which also makes the controls' cached images stale.
    sendLookAndFeelChange();
    repaint();
    body.repaint();
}

// Takes the value in the parameter's own units and converts it to the host's 0 to 1: 2 on a range
// of 0 to 2 becomes 1.0. The gesture calls mark it as one complete edit for the host. An unknown
// id changes nothing, but the tick still runs.
void OlvoAudioProcessorEditor::setParameter (const char* parameterId, float value)
{
    if (auto* parameter = processorRef.apvts.getParameter (parameterId))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    }

    timerCallback();
}

int OlvoAudioProcessorEditor::currentPair() const noexcept
{
    return juce::roundToInt (processorRef.pairValue.load());
}

//==============================================================================
void OlvoAudioProcessorEditor::timerCallback()
{
    if (paletteSeen != ui::tema::generacion.load())
        refreshPalette();

    if (englishShown != UserSettings::isEnglish())
        applyLanguage();

    // The second condition holds only until applySizeForRole has run once, as that makes the
    // editor resizable. Role comes before everything below, which depends on isBefore.
    if (const auto before = ov::params::isBefore (processorRef.roleValue.load()); before != isBefore || ! isResizable())
    {
        isBefore = before;
        applySizeForRole();
    }

    const auto pair = currentPair();
    controls.showHeaderState (isBefore, pair, UserSettings::tipsOn());

    if (isBefore)
        tickBefore (pair);
    else
        tickAfter();

    repaint();
}

void OlvoAudioProcessorEditor::tickBefore (int pair)
{
    // Pairs count from 1 and slots from 0: pair 1 uses slot 0. Clamping keeps an out-of-range pair
    // inside the slots, so pair 0 also gives slot 0.
    const auto slotIndex = std::clamp (pair - 1, 0, ov::kSlotCount - 1);
    sendStatus.tick (processorRef.getRegistry().slot (slotIndex), slotIndex);
    beforeValues.shortTermLufs = processorRef.beforeSide.shortTermLufs();
    beforeValues.truePeakDb = processorRef.beforeSide.truePeakDb();
    beforeValues.pair = pair;
    beforeValues.layout = processorRef.channelLayout().id;
    // The snapshot is not loaded in this role, so its link status may be old; the linked wording
    // is used throughout.
    showLinkTip (ov::kLinked);
}

void OlvoAudioProcessorEditor::tickAfter()
{
    // Loaded before anything reads it: the controls, the tip and the next paint then share the
    // same values.
    snapshot.load (processorRef);
    controls.showAfterState (snapshot, processorRef.getRenderCompensated());
    showLinkTip (snapshot.linkStatus);
}

void OlvoAudioProcessorEditor::showLinkTip (int linkStatus)
{
    // Set only on a change, like every text the tick keeps: it runs 30 times a second.
    if (linkStatus == linkTipStatus)
        return;

    linkTipStatus = linkStatus;
    linkZone.setTooltip (ui::linkZoneTip (processorRef.getRegistry().reach(), linkStatus));
}

//==============================================================================
void OlvoAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The opaque body covers the editor but for a sliver its scaled size may
    // leave at the right and bottom edges: only that needs filling here.
    const auto covered = body.getLocalBounds().toFloat().transformedBy (body.getTransform());
    // Rounded inwards, so a pixel the body covers only in part is still filled: a right edge at
    // 400.6 excludes up to 400 and leaves column 400 to the fill.
    g.excludeClipRegion (juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (covered.getX()), (int) std::ceil (covered.getY()),
                                                                  (int) std::floor (covered.getRight()), (int) std::floor (covered.getBottom())));
    g.fillAll (juce::Colour (ui::tema::actual.fondo));
}

void OlvoAudioProcessorEditor::paintBody (juce::Graphics& g)
{
    // A child without a place in the current role gives an empty rectangle.
    const auto zone = [this] (ui::EditorChild child)
    { return ui::EditorLayout::childBounds (child, isBefore).value_or (juce::Rectangle<int>()); };

    {
        // The AFTER panels cover most of the body and are filled opaquely
        // over it: the background goes only around their inner parts.
        const juce::Graphics::ScopedSaveState state (g);
        // The inset matches the 6-unit corner radius of the meters panel, so the background still
        // shows around rounded corners. A translucent panel needs the background beneath it, so
        // then nothing is excluded.
        if (! isBefore && juce::Colour (ui::tema::actual.panel).isOpaque())
            for (const auto child : { ui::EditorChild::metersZone, ui::EditorChild::differenceZone, ui::EditorChild::historyZone })
                g.excludeClipRegion (zone (child).reduced (6));
        g.fillAll (juce::Colour (ui::tema::actual.fondo));
    }

    ui::paintHeader (g, logo.get(), zone (ui::EditorChild::linkZone),
                     ui::linkStatusText (isBefore, static_cast<int> (sendStatus.state()), snapshot.linkStatus),
                     ui::shownLayoutName (isBefore ? beforeValues.layout : snapshot.layout));

    if (isBefore)
    {
        ui::paintBeforeView (g, beforeValues, ui::EditorLayout::kBeforeWidth);
        return;
    }

    ui::paintMeters (g, snapshot, zone (ui::EditorChild::metersZone));
    ui::paintDifference (g, snapshot, zone (ui::EditorChild::differenceZone));
    ui::EditorControls::paintCaptions (g);
    ui::paintWarnings (g, snapshot);
    ui::EditorControls::paintTrimValue (g, snapshot.trimDb);

    // The graph's frame (panel, grid, scales, legend) changes with the
    // palette, the language and the scale alone: copied from a picture.
    const auto history = zone (ui::EditorChild::historyZone);
    const auto background = juce::Colour (ui::tema::actual.fondo);
    // The background goes in first because the layer's image starts with undefined pixels and has
    // no transparency: any spot the frame leaves bare, such as a corner, would otherwise show
    // garbage.
    const auto paintFrame = [history, background] (juce::Graphics& frame)
    {
        frame.setColour (background);
        frame.fillRect (history);
        ui::paintHistoryFrame (frame, history);
    };
    // A translucent background cannot be kept in an opaque image. The frame is then drawn straight
    // onto the body, which has already been filled.
    if (keepsPictures && background.isOpaque())
        historyFrame.paint (g, history, frameKey(), paintFrame);
    else
        ui::paintHistoryFrame (g, history);
    // The curves move with the readings, so they stay out of the kept picture and are drawn on
    // each paint.
    ui::paintHistoryCurves (g, history, snapshot.historyCopy.data(), snapshot.historyCopyCount, snapshot.linked);
}

// Switches every kept picture on or off together. Turning off removes only caches of this kind,
// leaving a child with another sort of cached image alone; passing null deletes the cache.
void OlvoAudioProcessorEditor::setKeepsPictures (bool keep)
{
    keepsPictures = keep;
    historyFrame.forget();
    if (keep)
        ui::PixelExactCache::installOnControls (body);
    else
        for (auto* child : body.getChildren())
            if (ui::PixelExactCache::isInstalledOn (*child))
                child->setCachedComponentImage (nullptr);
    repaint();
}

// Gives the frame's picture a key that changes with the palette or the language: the low bit is
// the language, the rest a count of palette changes. Count 3 gives 7 in English and 6 otherwise.
// The colours themselves are compared, so applying an identical palette keeps the picture. Scale
// is not part of the key because the layer checks the image size itself.
std::uint64_t OlvoAudioProcessorEditor::frameKey() noexcept
{
    if (! (framePalette == ui::tema::actual))
    {
        framePalette = ui::tema::actual;
        ++framePaletteNumber;
    }
    return (static_cast<std::uint64_t> (framePaletteNumber) << 1) | (UserSettings::isEnglish() ? 1u : 0u);
}
