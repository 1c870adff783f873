#pragma once

#include "editor/BeforeView.h"
#include "engine/SendStatus.h"
#include "link/LinkStatus.h"
#include "editor/Controls.h"
#include "editor/EditorLayout.h"
#include "editor/EditorSnapshot.h"
#include "editor/OlvoTips.h"
#include "editor/PixelExactCache.h"
#include "editor/TipZones.h"
#include "look/OlvoLook.h"
#include "look/Palette.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>

class OlvoAudioProcessor;
namespace ui::tema { class Editor; }
namespace fam { class VentanaTema; }

/** The plug-in window for both roles: the small BEFORE view while the `role`
    parameter says BEFORE, the full comparison view otherwise. It never
    touches audio: a 33 ms tick copies the processor's published values,
    brings the controls in line with them and repaints. Everything is laid out
    and drawn at the role's base size inside the body, which is scaled as a
    whole; the scale follows the window width and is remembered by the
    processor. Message thread only. */
class OlvoAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    /** The scaled inner component: every child lives here, in base units. */
    class Body : public juce::Component
    {
    public:
        explicit Body (OlvoAudioProcessorEditor& owner);
        ~Body() override;

        void paint (juce::Graphics&) override;

    private:
        OlvoAudioProcessorEditor* editor;

        JUCE_DECLARE_NON_COPYABLE (Body)
    };

    explicit OlvoAudioProcessorEditor (OlvoAudioProcessor&);
    ~OlvoAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The refresh tick; also run right after every click that changes something. */
    void timerCallback() override;

    /** Resizable with the role's aspect and limits, sized at the current scale. */
    void applySizeForRole();

    /** Gives the language-dependent controls their texts and repaints. */
    void applyLanguage();

    /** Re-applies the current palette to the look-and-feel and repaints. */
    void refreshPalette();

    /** Sets a parameter in its own units as one host gesture, then ticks.
        An unknown id only ticks. */
    void setParameter (const char* parameterId, float value);

    void showPairMenu();
    void showAboutMenu();
    void openThemeWindow();

    /** What the pair and about menus do with a result. They hold only a safe
        reference: a result arriving after the editor is gone does nothing. */
    std::function<void (int)> pairMenuResponder();
    std::function<void (int)> aboutMenuResponder();

    //==============================================================================
    // Read access for tests and tools.
    float getScale() const noexcept { return scale; }
    bool showsBefore() const noexcept { return isBefore; }
    Body& getBody() noexcept { return body; }
    ui::EditorControls& getControls() noexcept { return controls; }
    ui::OlvoTips& getTooltipWindow() noexcept { return tooltipWindow; }
    const ui::AfterSnapshot& getAfterSnapshot() const noexcept { return snapshot; }
    ov::SendStatus::State getSendState() const noexcept { return sendStatus.state(); }
    bool hasEmblem() const noexcept { return logo != nullptr; }
    bool hasThemeWindow() const noexcept { return themeWindow != nullptr; }
    ui::tema::Editor* getThemeEditor() const noexcept { return themeEditor.get(); }

    /** Off, the controls and the history graph's frame paint themselves
        on every repaint instead of being copied from the pictures kept of
        them (tests compare the two); on from the start. */
    void setKeepsPictures (bool);

    /** The component that stands for a layout entry. */
    juce::Component& childFor (ui::EditorChild) noexcept;

private:
    void paintBody (juce::Graphics&);
    std::uint64_t frameKey() noexcept;
    void addWithTip (juce::Component&, const juce::String& tip);
    void addChildren();
    void wireClicks();
    void layoutChildren();
    void tickBefore (int pair);
    void tickAfter();
    void showLinkTip (int linkStatus);
    void measureClicked();
    void closeThemeWindow();
    int currentPair() const noexcept;

    OlvoAudioProcessor& processorRef;
    OlvoLook look;
    std::unique_ptr<juce::Drawable> logo;
    ui::ClickZone aboutZone;
    ui::EditorControls controls;
    std::unique_ptr<juce::SliderParameterAttachment> trimAttachment, delayAttachment;
    ui::TipZone linkZone, metersZone, differenceZone, historyZone, warningsZone;
    ui::ClickZone beforeZone;
    ui::OlvoTips tooltipWindow;

    bool isBefore = false;
    float scale = 1.0f;
    bool applyingSize = false;
    Body body { *this };

    // Written only by the refresh tick, read by painting.
    ui::AfterSnapshot snapshot;
    ov::SendStatus sendStatus;
    ui::BeforeViewValues beforeValues;
    int linkTipStatus = ov::kLinked; // the link status the link zone's tip was last set for (BEFORE: linked)
    ui::PixelExactLayer historyFrame;
    bool keepsPictures = true;
    // The palette the history frame's key stands for, and its number: the
    // theme editor's live preview changes the palette without a new theme
    // generation, so the key follows the colours themselves. [message]
    ui::tema::Paleta framePalette {};
    std::uint32_t framePaletteNumber = 0;

    std::unique_ptr<fam::VentanaTema> themeWindow;
    std::unique_ptr<ui::tema::Editor> themeEditor;
    int paletteSeen = 0;
    bool englishShown = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OlvoAudioProcessorEditor)
};
