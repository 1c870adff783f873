#include "editor/OlvoTips.h"

#include "settings/UserSettings.h"

namespace ui
{
namespace
{
constexpr juce::juce_wchar kSeparator = 0x1f; // between the Spanish and the English wording
}

OlvoTips::OlvoTips (juce::Component* parent, int millisecondsBeforeTipAppears)
    : juce::TooltipWindow (parent, millisecondsBeforeTipAppears)
{
}

OlvoTips::~OlvoTips() = default;

juce::String OlvoTips::getTipFor (juce::Component& component)
{
    if (! tipsAllowedFor (component))
        return {};

    // The framework's own rules: foreground window, no button held, a tooltip
    // client not blocked by a modal component.
    return languageHalf (juce::TooltipWindow::getTipFor (component), UserSettings::isEnglish());
}

bool OlvoTips::tipsAllowedFor (const juce::Component& component)
{
    return UserSettings::tipsOn() || component.getComponentID() == kTipsButtonId;
}

juce::String OlvoTips::languageHalf (const juce::String& storedTip, bool english)
{
    const auto k = storedTip.indexOfChar (kSeparator);

    if (k < 0)
        return storedTip;

    return english ? storedTip.substring (k + 1) : storedTip.substring (0, k);
}
} // namespace ui
