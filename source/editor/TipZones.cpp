/*
 * Turns a mouse release into a click by testing its position against the zone's bounds.
 */
#include "editor/TipZones.h"

namespace ui
{
TipZone::~TipZone() = default;

void ClickZone::mouseUp (const juce::MouseEvent& event)
{
    if (onClick != nullptr && getLocalBounds().contains (event.getPosition()))
        onClick();
}
} // namespace ui
