/*
 * Paints buttons, combo boxes and tooltips itself and supplies the rest of JUCE's drawing with
 * colour ids. Both take their colours from one shared palette, but the paint methods read it on
 * each call and the ids only when applyPalette runs, so a palette change needs applyPalette and
 * then a repaint. Some methods depend on each other's geometry: the combo box label must end
 * before the painted arrow, and a tooltip is drawn with the layout that measured it. Two free
 * functions convert a text colour to and from a button property.
 */
#include "look/TurquesaLookAndFeel.h"

#include "look/Palette.h"
#include "look/Style.h"
#include "look/TipLayout.h"

#include <cmath>

namespace ui
{
namespace
{
    juce::Colour colourOf (juce::uint32 argb) { return juce::Colour (argb); }

    // Buttons that toggle on click have the dot style without asking for it; others opt in through
    // the property. A property that was never set is a void var, which converts to false.
    bool isDotStyle (const juce::Button& button)
    {
        return button.getClickingTogglesState() || (bool) button.getProperties() ["dot"];
    }
} // namespace

TurquesaLookAndFeel::TurquesaLookAndFeel()
{
    applyPalette();
}

// Only stores colours: nothing is repainted here, and a component that has set one of these ids
// itself keeps its own colour.
void TurquesaLookAndFeel::applyPalette()
{
    const auto& p = tema::actual;
    const auto transparent = juce::Colour (0x00000000);

    setColour (juce::ResizableWindow::backgroundColourId, colourOf (p.fondo));
    setColour (juce::TextButton::buttonColourId, colourOf (p.placa));
    setColour (juce::TextButton::textColourOffId, colourOf (p.texto));
    setColour (juce::TextButton::textColourOnId, colourOf (p.texto));
    setColour (juce::ComboBox::backgroundColourId, colourOf (p.placa));
    setColour (juce::ComboBox::textColourId, colourOf (p.texto));
    setColour (juce::ComboBox::outlineColourId, transparent);
    setColour (juce::ComboBox::arrowColourId, colourOf (p.rotulos));
    setColour (juce::PopupMenu::backgroundColourId, colourOf (p.panel));
    setColour (juce::PopupMenu::textColourId, colourOf (p.texto));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, colourOf (p.placa));
    setColour (juce::PopupMenu::highlightedTextColourId, colourOf (p.acento));
    setColour (juce::TextEditor::backgroundColourId, colourOf (p.placa));
    setColour (juce::TextEditor::textColourId, colourOf (p.texto));
    setColour (juce::TextEditor::outlineColourId, transparent);
    setColour (juce::TextEditor::focusedOutlineColourId, colourOf (p.acento));
    setColour (juce::CaretComponent::caretColourId, colourOf (p.acento));
    setColour (juce::ScrollBar::thumbColourId, lighten (colourOf (p.placa), 0.8333333f));
    setColour (juce::TooltipWindow::backgroundColourId, colourOf (p.placa));
    setColour (juce::TooltipWindow::textColourId, colourOf (p.texto));
    setColour (juce::AlertWindow::backgroundColourId, colourOf (p.panel));
    setColour (juce::AlertWindow::textColourId, colourOf (p.texto));
    setColour (juce::AlertWindow::outlineColourId, colourOf (p.placa));
    setColour (juce::Label::textColourId, colourOf (p.texto));
}

void TurquesaLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto& p = tema::actual;
    // Both conditions are needed: a plain button whose toggle state is on keeps the ordinary face.
    const auto lit = button.getToggleState() && isDotStyle (button);

    auto face = colourOf (p.placa);
    // Moves the face a fifth of the way to the accent: with opaque colours, a channel of 40 in
    // placa and 140 in acento becomes 60. The tint comes before the lightening, so a lit button
    // still responds to the mouse.
    if (lit)
        face = face.interpolatedWith (colourOf (p.acento), 0.2f);
    if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
        face = lighten (face, 0.89285713f);

    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();

    g.setColour (face);
    // Inset by one pixel on each side; the max with 0 keeps a tiny button from getting a negative
    // size.
    g.fillRoundedRectangle (1.0f, 1.0f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f), 4.0f);

    if (lit)
    {
        g.setColour (colourOf (p.acento).withAlpha ((juce::uint8) 0x66));
        // The half-pixel offset centres the 1 pixel stroke on the face's outermost pixels. At
        // width 80 the face covers 1 to 79 and the right-hand stroke 78 to 79.
        g.drawRoundedRectangle (1.5f, 1.5f, std::max (0.0f, w - 3.0f), std::max (0.0f, h - 3.0f), 4.0f, 1.0f);
    }
}

juce::Font TurquesaLookAndFeel::getTextButtonFont (juce::TextButton& button, int)
{
    const auto text = button.getButtonText();
    // A single character that is not a letter, such as "+" or "7", gets the larger size; "A" does
    // not.
    const auto isSymbol = text.length() == 1 && ! juce::CharacterFunctions::isLetter (text[0]);
    return boldFont (isSymbol ? 15.0f : 11.0f);
}

void TurquesaLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                          bool shouldDrawButtonAsHighlighted, bool)
{
    const auto& p = tema::actual;
    const auto font = getTextButtonFont (button, button.getHeight());
    const auto text = button.getButtonText();
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    const auto on = button.getToggleState();

    g.setFont (font);

    if (isDotStyle (button))
    {
        // The dot takes 6 pixels and the gap 6 more, and dot, gap and text are centred as one
        // group. In a button 100 wide, a text of 40 puts the dot at 24 and the text at 36, ending
        // at 76. The cap at w - 20 leaves a margin of 4 on either side when the text is too long.
        const auto t = std::min (font.getStringWidthFloat (text), (float) (w - 20));
        const auto x0 = (float) (w / 2) - (t + 12.0f) / 2.0f;

        g.setColour (on ? colourOf (p.acento) : lighten (colourOf (p.placa), 0.7407407f));
        g.fillEllipse (x0, (float) (h / 2 - 3), 6.0f, 6.0f);

        // In a very narrow button the text start stops at the right edge, and the width below
        // becomes 0 rather than negative.
        const auto x = std::min ((int) (x0 + 12.0f), w);
        auto textColour = colourOf (p.texto);
        if (! on && ! shouldDrawButtonAsHighlighted)
            textColour = textColour.withAlpha ((juce::uint8) 0xCC);

        g.setColour (textColour);
        // One line, squeezed to no less than 70 % of its width before JUCE shortens it.
        g.drawFittedText (text, x, 0, std::max (0, w - x - 4), h, juce::Justification::centredLeft, 1, 0.7f);
        return;
    }

    // A missing property reads as empty text, which falls back to the palette's text colour.
    auto textColour = colourOf (parseArgbText (button.getProperties() ["colour"].toString(), p.texto));
    // withAlpha replaces the alpha instead of scaling it, so the alpha given in the property shows
    // only while the button is highlighted.
    if (! shouldDrawButtonAsHighlighted)
        textColour = textColour.withAlpha ((juce::uint8) 0xD9);

    g.setColour (textColour);
    g.drawText (text, 0, 0, w, h, juce::Justification::centred, false);
}

juce::Font TurquesaLookAndFeel::getPopupMenuFont()
{
    return boldFont (13.0f);
}

void TurquesaLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool,
                                        int, int, int, int, juce::ComboBox&)
{
    const auto& p = tema::actual;
    const auto w = (float) width;
    const auto h = (float) height;

    g.setColour (colourOf (p.placa));
    g.fillRoundedRectangle (1.0f, 1.0f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f), 4.0f);

    juce::Path arrow;
    // The arrow is placed from the right edge, not from the button rectangle JUCE passes in. At
    // 100 by 24 its corners are (84, 10), (92, 10) and (88, 15).
    arrow.addTriangle (w - 16.0f, h / 2.0f - 2.0f, w - 8.0f, h / 2.0f - 2.0f, w - 12.0f, h / 2.0f + 3.0f);
    g.setColour (colourOf (p.rotulos));
    g.fillPath (arrow);
}

juce::Font TurquesaLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return boldFont (12.0f);
}

void TurquesaLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label ends at width - 18, two pixels before the arrow that drawComboBox starts at width
    // - 16. Change the two together.
    label.setBounds (6, 0, box.getWidth() - 24, box.getHeight());
    label.setFont (getComboBoxFont (box));
}

juce::Rectangle<int> TurquesaLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                           juce::Rectangle<int> parentArea)
{
    // The box takes the text's own size: as many lines as it needs, never
    // wider than the tip width or than the window that shows it.
    const auto maxText = std::min (kTipMaxTextWidth, (float) (parentArea.getWidth() - 2 * kTipMarginX));
    const auto layout = TipLayout::of (tipText, tipFont(), maxText);
    // Rounded up because drawTooltip wraps again to the box's inner width: a box even a fraction
    // too narrow could need one more line than its height allows. A layout 120.3 wide gives 121 +
    // 16 = 137.
    const auto w = (int) std::ceil (layout.width) + 2 * kTipMarginX;
    const auto h = (int) std::ceil (layout.height()) + 2 * kTipMarginY;

    // Beside the mouse, on the side of the window with more room, as the framework places tips.
    return juce::Rectangle<int> (screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
                                 screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6,
                                 w, h)
        .constrainedWithin (parentArea);
}

void TurquesaLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto& p = tema::actual;

    g.fillAll (colourOf (p.placa));
    g.setColour (colourOf (p.texto));

    const auto font = tipFont();
    g.setFont (font);

    // The same layout the box was sized from: the lines fit it whole.
    const auto area = juce::Rectangle<float> ((float) kTipMarginX, (float) kTipMarginY,
                                              (float) std::max (0, width - 2 * kTipMarginX),
                                              (float) std::max (0, height - 2 * kTipMarginY));
    const auto layout = TipLayout::of (text, font, area.getWidth());
    // Spare height is shared above and below the lines; if there is none, they start at the top
    // margin.
    auto y = area.getY() + std::max (0.0f, (area.getHeight() - layout.height()) / 2.0f);

    for (const auto& line : layout.lines)
    {
        // A single word can be wider than the area, so the rectangle is at least as wide as the
        // widest line.
        g.drawText (line, juce::Rectangle<float> (area.getX(), y, std::max (area.getWidth(), layout.width), layout.lineHeight),
                    juce::Justification::centredLeft, false);
        y += layout.lineHeight;
    }
}

juce::String argbText (juce::uint32 argb)
{
    return juce::String::toHexString (argb);
}

juce::uint32 parseArgbText (const juce::String& text, juce::uint32 fallback)
{
    const auto digits = text.trim();
    // Eight digits are the most that fit in 32 bits. A leading "#" or a minus sign is rejected,
    // while spaces around the digits are not. Since argbText drops leading zeros, "ff8000" is
    // valid and means alpha 0.
    if (digits.isEmpty() || digits.length() > 8 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return fallback;

    // getHexValue32 returns a signed int, negative for an alpha of 80 hexadecimal or more; the
    // cast restores the same bits as unsigned.
    return (juce::uint32) digits.getHexValue32();
}
} // namespace ui
