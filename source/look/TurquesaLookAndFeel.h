#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
/** Draws buttons, combo boxes, popup menus and tooltips from the current palette.
    Custom drawing reads ui::tema::actual at every paint; JUCE's colour ids are a
    copy that applyPalette refreshes after a palette change.

    Text buttons read two properties: "dot" (bool: dot style, accent-tinted face
    when on) and "colour" (ARGB as hexadecimal text: text colour of a plain button). */
class TurquesaLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TurquesaLookAndFeel();

    /** Copies ui::tema::actual into the JUCE colour ids. */
    void applyPalette();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** A box sized to the tip's text (see TipLayout), beside the mouse, inside parentArea. */
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
};

/** The text form of the "colour" property: lower-case hexadecimal ARGB without leading zeros. */
juce::String argbText (juce::uint32 argb);

/** Reads the "colour" property's text; anything that is not 1 … 8 hexadecimal digits gives the fallback. */
juce::uint32 parseArgbText (const juce::String& text, juce::uint32 fallback);
} // namespace ui
