/*
 * Draws the mixer-strip picture into a kept image and hands the host a surface that points at its
 * pixels. A render call first fits the offered size, then compares a key of content, palette
 * generation and language with the one last drawn. It paints again only when size or key differ;
 * isOutdated makes the same key comparison without drawing.
 */
#include "host/lv2/InlineView.h"

#include "core/PluginProcessor.h"
#include "look/CurrentTheme.h"
#include "settings/UserSettings.h"

#include <algorithm>
#include <cmath>

namespace ov::lv2
{
namespace
{
// Wide strips show badge, label, value and line side by side; narrow ones
// stack label, badge and value.
constexpr int kWideFrom = 100;
constexpr int kStackedHeight = 64;
constexpr float kWideAspect = 0.4f; // height per pixel of width
constexpr int kWideMinHeight = 20, kWideMaxHeight = 80;
} // namespace

InlineView::InlineView (OlvoAudioProcessor& processor) : view (processor)
{
}

juce::Rectangle<int> InlineView::sizeFor (uint32_t width, uint32_t height)
{
    if (width < (uint32_t) kMinWidth || height < (uint32_t) kMinHeight)
        return {};

    // Limited while still unsigned, so a huge offer cannot turn negative in the cast.
    const auto w = (int) std::min<uint32_t> (width, kMaxWidth);
    // At 150 pixels wide this gives 60 high; at 300 the computed 120 is held to 80. Below 100 the
    // stacked layout takes a fixed 64.
    const auto needed = w >= kWideFrom ? std::clamp ((int) std::lround (w * kWideAspect), kWideMinHeight, kWideMaxHeight)
                                       : kStackedHeight;
    // The offer wins over the need: 150 × 40 is drawn at 40 high, not 60.
    const auto h = std::min ({ needed, (int) std::min<uint32_t> (height, kMaxHeight) });
    return { w, h };
}

InlineView::Key InlineView::currentKey() const
{
    return { view.contentState(), ui::tema::generacion.load(), UserSettings::isEnglish() };
}

bool InlineView::isOutdated() const
{
    return ! drawn || currentKey() != drawnKey;
}

const InlineDisplaySurface* InlineView::render (uint32_t width, uint32_t height)
{
    const auto size = sizeFor (width, height);
    if (size.isEmpty())
        return nullptr;

    // Done before the key is read, so that the key holds the generation in force after the
    // restore.
    if (ui::tema::generacion.load() == 0)
        ui::tema::restoreSavedTheme();

    // Taken before painting: content that changes during the drawing leaves this key behind, and
    // the next comparison notices.
    const auto key = currentKey();
    const auto resized = ! image.isValid() || image.getWidth() != size.getWidth() || image.getHeight() != size.getHeight();

    if (! resized && drawn && key == drawnKey)
        return &surface;

    if (resized)
    {
        image = juce::Image (juce::Image::ARGB, size.getWidth(), size.getHeight(), true, juce::SoftwareImageType());
        // The surface keeps this raw pointer after the accessor is gone. A software image holds
        // its pixels in ordinary memory, so the pointer lasts until a new size replaces the image.
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        surface = { pixels.data, image.getWidth(), image.getHeight(), pixels.lineStride };
    }
    else
    {
        // The kept image still holds the last picture, which would show through wherever the new
        // one is transparent.
        image.clear (image.getBounds());
    }

    {
        juce::Graphics g (image);
        view.drawPicture (g, image.getBounds().toFloat());
    }

    drawnKey = key;
    drawn = true;
    return &surface;
}
} // namespace ov::lv2
