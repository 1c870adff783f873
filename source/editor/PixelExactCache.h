#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace ui
{
/** Keeps a control's last painting as an image at the screen's own resolution
    and copies it while nothing has asked the control to repaint. The refresh
    tick repaints the whole window many times a second, while buttons and
    knobs change only when their state, text, colours or look do, and each of
    those repaints the control (which drops its image).

    Cached only where the control's units fall on whole screen pixels
    (scale 1, 2, 3…): there the copy lands pixel for pixel. At other scales a
    copy would be resampled and soften the text, so the control paints itself
    as if it had no cache. [message] */
class PixelExactCache final : public juce::CachedComponentImage
{
public:
    explicit PixelExactCache (juce::Component& owner) noexcept : owner (owner) {}

    /** Gives each button and slider among parent's direct children a cache of its own. */
    static void installOnControls (juce::Component& parent);

    /** Whether the component paints through a PixelExactCache. */
    static bool isInstalledOn (const juce::Component&) noexcept;

    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>&) override;
    void releaseResources() override;

private:
    juce::Component& owner;
    juce::Image image;
    bool upToDate = false;
};

/** The same for a part of a component's own painting that changes only with
    what its key says (palette, language…): an opaque area painted once into
    an image at the screen's resolution and copied while the key and the scale
    stay. Pixel for pixel what painting it directly gives, at whole scales;
    at others, and over a background that is not opaque, it paints directly.
    [message] */
class PixelExactLayer
{
public:
    /** Paints `area` (in g's coordinates) with `painter`, which must cover
        all of it with opaque colour and may draw outside nothing. */
    void paint (juce::Graphics& g, juce::Rectangle<int> area, std::uint64_t key,
                const std::function<void (juce::Graphics&)>& painter);

    /** Drops the image (the next paint makes it again). */
    void forget() noexcept { image = {}; }

private:
    juce::Image image;
    std::uint64_t imageKey = 0;
};
} // namespace ui
