#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>


namespace ui
{
struct AfterSnapshot;

/** The editor's buttons and sliders. None toggles itself: toggle states,
    changing texts and the look-and-feel properties are written from the
    parameters and published flags by the refresh tick, so a control follows
    the host as well as the mouse. The editor wires the clicks. [message] */
class EditorControls
{
public:
    EditorControls();

    /** Fixed texts, look-and-feel properties and slider settings, from the palette in force. */
    void configure();

    /** Texts that depend only on the language: roles, listen modes, CONTINUOUS, FREEZE, EN/ES. */
    void applyLanguage();

    /** Header controls, both roles: role toggles, pair text and the tips switch. */
    void showHeaderState (bool beforeRole, int pair, bool tipsOn);

    /** AFTER controls from the tick's snapshot; texts and properties are set only when they change. */
    void showAfterState (const AfterSnapshot&, bool renderCompensated);

    /** Re-sets the colour properties after the palette changed. */
    void applyPaletteColours (const AfterSnapshot&, bool renderCompensated);

    /** LISTEN, MODE, WINDOW, DELAY and TRIM above their controls. */
    static void paintCaptions (juce::Graphics&);

    /** The trim in dB under its caption. */
    static void paintTrimValue (juce::Graphics&, float trimDb);

    std::array<juce::TextButton, 2> roleButtons; // BEFORE, AFTER
    juce::TextButton pairButton;
    juce::TextButton tipsButton { "?" };
    juce::TextButton languageButton;
    std::array<juce::TextButton, 3> listenButtons; // PROCESSED, ORIGINAL, DELTA
    std::array<juce::TextButton, 2> modeButtons;   // CONTINUOUS, MEASURE/STOP
    std::array<juce::TextButton, 3> windowButtons; // 3 s, 10 s, 30 s
    juce::TextButton freezeButton;
    std::array<juce::TextButton, 2> delayModeButtons; // AUTO, MANUAL
    juce::TextButton resetButton { "RESET" };
    juce::TextButton renderButton;
    juce::Slider trimKnob, delayBox;

    /** Full-range drag distances in base units. */
    static constexpr int kTrimDragDistance = 240;
    static constexpr int kDelayDragDistance = 2000;

private:
    void setWindowColours (int window, bool force);
    void setRenderState (bool compensated, bool force);

    JUCE_DECLARE_NON_COPYABLE (EditorControls)
};
} // namespace ui
