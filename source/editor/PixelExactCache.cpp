/*
 * Keeps finished paintings as images with one image pixel per screen pixel and copies them back
 * until something makes them stale. Both classes ask wholeScale first and paint directly when it
 * returns 0. PixelExactCache is told by its control's repaints that the image is out of date,
 * while PixelExactLayer finds out by comparing size and key on each paint.
 */
#include "editor/PixelExactCache.h"

#include <cmath>

namespace ui
{
namespace
{
// The whole number of screen pixels per unit, or 0 where the scale is not whole.
int wholeScale (const juce::Graphics& g)
{
    // Allows for rounding in the float scale: 2.0004 counts as 2, while 1.5 gives 0. Scales that
    // round to 0 are refused as well.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto whole = std::round (scale);
    return whole >= 1.0f && std::abs (scale - whole) < 1.0e-3f ? static_cast<int> (whole) : 0;
}
} // namespace

void PixelExactCache::installOnControls (juce::Component& parent)
{
    // Each component takes ownership of the cache handed to it and deletes it when it is replaced
    // or the component goes.
    for (auto* child : parent.getChildren())
        if (dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<juce::Slider*> (child) != nullptr)
            child->setCachedComponentImage (new PixelExactCache (*child));
}

bool PixelExactCache::isInstalledOn (const juce::Component& component) noexcept
{
    return dynamic_cast<PixelExactCache*> (component.getCachedComponentImage()) != nullptr;
}

void PixelExactCache::paint (juce::Graphics& g)
{
    const auto factor = wholeScale (g);
    if (factor == 0)
    {
        // Without an image, the next paint at a whole scale has to start afresh.
        image = {};
        owner.paintEntireComponent (g, false);
        return;
    }

    const auto width = owner.getWidth() * factor, height = owner.getHeight() * factor;
    if (width < 1 || height < 1)
        return;

    if (! image.isValid() || image.getWidth() != width || image.getHeight() != height)
    {
        image = juce::Image (juce::Image::ARGB, width, height, false);
        upToDate = false;
    }

    if (! upToDate)
    {
        // The image has an alpha channel, so old pixels would show wherever the control paints
        // nothing.
        image.clear (image.getBounds());
        juce::Graphics imageGraphics (image);
        imageGraphics.addTransform (juce::AffineTransform::scale (static_cast<float> (factor)));
        // The control's alpha is left out here and applied once when copying; applied in both
        // places, 0.5 would show as 0.25.
        owner.paintEntireComponent (imageGraphics, true);
        upToDate = true;
    }

    // Back to the control's units: together with the context's scale an
    // identity, so the renderer copies the pixels without resampling.
    g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / static_cast<float> (factor)), false);
}

bool PixelExactCache::invalidateAll()
{
    upToDate = false;
    // True lets the framework carry the repaint on to the window; false would mean that the cache
    // handles it alone.
    return true;
}

bool PixelExactCache::invalidate (const juce::Rectangle<int>&)
{
    upToDate = false;
    return true;
}

void PixelExactCache::releaseResources()
{
    image = {};
    upToDate = false;
}

//==============================================================================
void PixelExactLayer::paint (juce::Graphics& g, juce::Rectangle<int> area, std::uint64_t key,
                             const std::function<void (juce::Graphics&)>& painter)
{
    const auto factor = wholeScale (g);
    if (factor == 0 || area.isEmpty())
    {
        image = {};
        painter (g);
        return;
    }

    const auto width = area.getWidth() * factor, height = area.getHeight() * factor;
    if (! image.isValid() || image.getWidth() != width || image.getHeight() != height || imageKey != key)
    {
        // Neither cleared nor transparent: each pixel has to come from the painter.
        image = juce::Image (juce::Image::RGB, width, height, false);
        imageKey = key;
        juce::Graphics imageGraphics (image);
        // Shift first, then scale: with the area at x = 8 and factor 2, x = 10 lands on pixel 4.
        // The copy below undoes it: 4 / 2 + 8 = 10.
        imageGraphics.addTransform (juce::AffineTransform::translation (static_cast<float> (-area.getX()), static_cast<float> (-area.getY()))
                                        .scaled (static_cast<float> (factor)));
        painter (imageGraphics);
    }

    g.setColour (juce::Colours::black);
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / static_cast<float> (factor))
                                       .translated (static_cast<float> (area.getX()), static_cast<float> (area.getY())));
}
} // namespace ui
