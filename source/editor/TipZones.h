#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ui
{
/** An invisible area laid over painted content so that it can carry a tip.
    It paints nothing and keeps the framework's mouse handling, so the tooltip
    window finds it under the mouse. [message] */
class TipZone : public juce::Component, public juce::SettableTooltipClient
{
public:
    TipZone() = default;
    ~TipZone() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TipZone)
};

/** A tip zone that also reacts to a click: onClick runs when a press is
    released inside the zone. A press, a drag, or a release outside does
    nothing, so the user can still change their mind. [message] */
class ClickZone : public TipZone
{
public:
    ClickZone() = default;

    std::function<void()> onClick;

    void mouseUp (const juce::MouseEvent&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClickZone)
};
} // namespace ui
