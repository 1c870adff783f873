/*
 * Calls onClick, when set, for a release inside the zone.
 */
#include "editor/TipZones.h"

TipZone::~TipZone() = default;

void ClickZone::mouseUp (const juce::MouseEvent& event)
{
    if (onClick != nullptr && getLocalBounds().contains (event.getPosition()))
        onClick();
}
