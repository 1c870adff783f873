#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
/** The editor's tooltip window. A tip is stored once with both wordings
    (see tipText) and the half of the current interface language is chosen
    each time a tip is looked up. The "?" button (component ID "olvo.tips")
    keeps its tip while tips are switched off, so the user can find the way
    back. Drawn by the editor's look-and-feel. [message] */
class OlvoTips : public juce::TooltipWindow
{
public:
    /** The component ID that spares a component from the tips switch. */
    static constexpr const char* kTipsButtonId = "olvo.tips";

    /** parent: the editor; the framework's default delay of 700 ms before a tip shows. */
    explicit OlvoTips (juce::Component* parent, int millisecondsBeforeTipAppears = 700);
    ~OlvoTips() override;

    /** Empty while tips are off (except for the "?" button) and wherever the
        framework shows no tip (window in the background, mouse button down,
        no tooltip client, blocked by a modal component); otherwise the
        component's tip in the interface language. */
    juce::String getTipFor (juce::Component&) override;

    /** Whether the tips switch lets this component show a tip. */
    static bool tipsAllowedFor (const juce::Component&);

    /** The half of a stored tip for a language: text after U+001F in English,
        before it in Spanish; a text without the separator is returned whole. */
    static juce::String languageHalf (const juce::String& storedTip, bool english);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OlvoTips)
};
} // namespace ui
