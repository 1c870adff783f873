/*
 * Turns the delay flags of a snapshot into one line of text and draws it; with no warning, nothing
 * is drawn.
 */
#include "editor/WarningsLine.h"

#include "editor/EditorSnapshot.h"
#include "editor/EditorTexts.h"
#include "look/Palette.h"
#include "look/Style.h"

namespace ui
{
juce::String warningText (const AfterSnapshot& s)
{
    juce::StringArray warnings;

    if (s.delayInverted)
        warnings.add (editorText (EditorText::invertedPolarity));

    if (s.autoDelayOn && s.linked)
    {
        // A wrong order hides the unstable delay: with orderWrong set and delayLocked clear, only
        // the order warning is added.
        if (s.orderWrong)
            warnings.add (editorText (EditorText::orderWrong));
        else if (! s.delayLocked)
            warnings.add (editorText (EditorText::unstableDelay));
    }

    return warnings.joinIntoString (listSeparator());
}

void paintWarnings (juce::Graphics& g, const AfterSnapshot& s)
{
    const auto text = warningText (s);
    if (text.isEmpty())
        return;

    g.setColour (juce::Colour (ui::tema::alerta));
    g.setFont (ui::boldFont (10.0f));
    // The final true lets JUCE end text wider than 290 units with an ellipsis.
    g.drawText (text, 168, 221, 290, 12, juce::Justification::centredLeft, true);
}
} // namespace ui
