/*
 * Answers a host's embedded-view messages by drawing into the bitmap it supplies and by turning
 * clicks into actions. The edit controller query hands out embeddedUI, whose embed_message passes
 * each message to handleMessage, which branches to paint, the size hints or mouse. paint records
 * scale and logicalArea, and mouse uses them to turn pixels back into the units of the picture. A
 * press away from the clickable area reaches openFxWindow, which needs the host interface obtained
 * in setIHostApplication and held until forgetHost.
 */
#include "host/reaper/ReaperVista.h"

#include "look/CurrentTheme.h"
#include "look/Palette.h"
#include "look/Style.h"
#include "settings/UserSettings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace gratis
{
namespace
{
bool sameIid (const Steinberg::TUID a, const Steinberg::TUID b) noexcept
{
    return Steinberg::FUnknownPrivate::iidEqual (a, b);
}

// Darker for a light background, lighter for a dark one, so the edge shows on either.
juce::Colour outlineFor (juce::Colour background)
{
    // The weights add up to 1, so brightness runs from 0 for black to 1 for white. A channel of
    // 200 on a light background becomes 160; exactly 0.5 counts as dark.
    const auto r = background.getFloatRed(), g = background.getFloatGreen(), b = background.getFloatBlue();
    const auto brightness = std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);

    if (brightness > 0.5f)
        return juce::Colour ((juce::uint8) (background.getRed() * 0.8f),
                             (juce::uint8) (background.getGreen() * 0.8f),
                             (juce::uint8) (background.getBlue() * 0.8f),
                             background.getAlpha());

    return ui::lighten (background, 0.8f);
}

std::string lowerAscii (std::string text)
{
    for (auto& c : text)
        c = (char) std::tolower ((unsigned char) c);
    return text;
}

template <typename Function>
Function reaperFunction (reaper::IReaperHostApplication& host, const char* functionName)
{
    return reinterpret_cast<Function> (host.getReaperApi (functionName));
}
} // namespace

//==============================================================================
Steinberg::tresult PLUGIN_API ReaperVista::EmbeddedUI::queryInterface (const Steinberg::TUID iid, void** obj)
{
    if (obj == nullptr)
        return Steinberg::kInvalidArgument;

    if (iid != nullptr && sameIid (iid, reaper::IReaperUIEmbedInterface_iid))
    {
        addRef();
        *obj = static_cast<reaper::IReaperUIEmbedInterface*> (this);
        return Steinberg::kResultOk;
    }

    *obj = nullptr;
    return Steinberg::kNoInterface;
}

Steinberg::uint32 PLUGIN_API ReaperVista::EmbeddedUI::addRef()
{
    return ++references;
}

Steinberg::uint32 PLUGIN_API ReaperVista::EmbeddedUI::release()
{
    // The view owns this object, so a host that releases once too often must
    // not wrap the count around; it simply stays at 0.
    auto count = references.load();

    // A failed exchange reloads count, so the loop retries with the current value and stops at 0.
    // From 2 the exchange stores 1 and the method returns 1; from 0 nothing is stored and it
    // returns 0.
    while (count > 0 && ! references.compare_exchange_weak (count, count - 1)) {}

    return count > 0 ? count - 1 : 0;
}

Steinberg::TPtrInt ReaperVista::EmbeddedUI::embed_message (int message, Steinberg::TPtrInt parm2, Steinberg::TPtrInt parm3)
{
    return owner.handleMessage (message, parm2, parm3);
}

//==============================================================================
ReaperVista::ReaperVista (juce::AudioProcessor& p, juce::String pluginName)
    : processor (p), name (std::move (pluginName))
{
    badgeButton.setLookAndFeel (&look);
}

ReaperVista::~ReaperVista()
{
    badgeButton.setLookAndFeel (nullptr);
    forgetHost();
}

int32_t ReaperVista::queryIEditController (const Steinberg::TUID iid, void** obj)
{
    if (obj == nullptr)
        return Steinberg::kInvalidArgument;

    // JUCE's wrapper passes the pointer on without adding a reference.
    if (iid != nullptr && sameIid (iid, reaper::IReaperUIEmbedInterface_iid))
    {
        // The reference is therefore taken here. The interface handed out is a member, so it must
        // not be used after this view is gone.
        embeddedUI.addRef();
        *obj = static_cast<reaper::IReaperUIEmbedInterface*> (&embeddedUI);
        return Steinberg::kResultOk;
    }

    *obj = nullptr;
    return Steinberg::kNoInterface;
}

int32_t ReaperVista::queryIAudioProcessor (const Steinberg::TUID, void** obj)
{
    if (obj != nullptr)
        *obj = nullptr;

    return -1;
}

void ReaperVista::setIHostApplication (Steinberg::FUnknown* host)
{
    forgetHost();

    if (host == nullptr)
        return;

    void* found = nullptr;

    // A successful query returns a pointer that already carries a reference, the one forgetHost
    // gives back. A host without this interface leaves reaperHost null, and openFxWindow then does
    // nothing.
    if (host->queryInterface (reaper::IReaperHostApplication_iid, &found) == Steinberg::kResultOk)
        reaperHost = static_cast<reaper::IReaperHostApplication*> (found);
}

void ReaperVista::forgetHost()
{
    if (auto* host = std::exchange (reaperHost, nullptr))
        host->release();
}

//==============================================================================
Steinberg::TPtrInt ReaperVista::handleMessage (int message, Steinberg::TPtrInt parm2, Steinberg::TPtrInt parm3)
{
    // parm3 has a different type for each message: the draw record for painting and mouse, but the
    // hints structure for the size query. info may therefore be read only in the first two cases.
    const auto* info = reinterpret_cast<const reaper::DrawInfo*> (parm3);

    switch (message)
    {
        case reaper::msg::kIsSupported:
            return 1;

        case reaper::msg::kDestroy:
            return 0; // no knob, so no drag to stop

        case reaper::msg::kPaint:
            return paint (reinterpret_cast<reaper::Bitmap*> (parm2), info);

        case reaper::msg::kGetMinMaxInfo:
            if (auto* hints = reinterpret_cast<reaper::SizeHints*> (parm3))
            {
                hints->preferredAspect = kPreferredAspect;
                hints->minimumAspect = kMinimumAspect;
                hints->minWidth = kMinWidth;
                hints->minHeight = kMinHeight;
                hints->maxWidth = kMaxWidth;
                hints->maxHeight = kMaxHeight;
            }
            return 1;

        case reaper::msg::kLeftButtonDown:
        case reaper::msg::kLeftDoubleClick:
            return info != nullptr ? mouse (message, *info) : 0;

        default:
            // Mouse move, button up and wheel only matter while a knob is
            // dragged, and this view has none; creation, cursor and the right
            // button need nothing.
            return 0;
    }
}

void ReaperVista::drawPicture (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto fondo = juce::Colour (ui::tema::actual.fondo);
    g.setColour (fondo);
    g.fillRect (area);

    paintContent (g, area);

    g.setColour (outlineFor (fondo));
    g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f,
                            std::max (0.0f, area.getWidth() - 1.0f),
                            std::max (0.0f, area.getHeight() - 1.0f),
                            3.0f, 1.0f);
}

// Joins what the picture depends on, so that equal keys mean equal pictures. A 300 by 100 bitmap
// at scale 1.25 starts with 300x100|1.25, as zero decimal places makes juce::String write as many
// digits as needed. Anything new that affects the drawing has to enter here or in contentKey, or
// an optional repaint will be skipped wrongly.
juce::String ReaperVista::paintKey (int width, int height, float s) const
{
    // The scale keeps its fraction: at one pixel size, 100 % and 125 % are different pictures.
    return juce::String (width) + "x" + juce::String (height)
         + "|" + juce::String (s, 0)
         + "|" + juce::String (ui::tema::generacion.load())
         + "|" + (UserSettings::isEnglish() ? "en" : "es")
         + "|" // "d" while a knob is dragged: there is no knob
         + "|" + contentKey();
}

Steinberg::TPtrInt ReaperVista::paint (reaper::Bitmap* bitmap, const reaper::DrawInfo* info)
{
    if (bitmap == nullptr)
        return 0;

    const auto width = bitmap->getWidth();
    const auto height = bitmap->getHeight();
    auto* bits = bitmap->getBits();

    if (width <= 0 || height <= 0 || bits == nullptr)
        return 0;

    // Rows narrower than the picture would overlap; a record claiming more
    // memory than any panel needs is not one to write into.
    const auto rowSpan = bitmap->getRowSpan();

    // The product is taken in 64 bits, as two large ints could overflow and slip under the limit.
    // A span of 4096 with 4096 rows is exactly the maximum and still passes.
    if (rowSpan < width || (juce::int64) rowSpan * height > kMaxBitmapPixels)
        return 0;

    const auto advisory = bitmap->Extended (reaper::kExtGetAdvisoryScaling, nullptr);
    // Both sources count in 256ths: 384 gives 1.5, so a bitmap 300 pixels wide is laid out as 200
    // logical units. The advisory scaling wins over dpi, and 1 is used when neither is set.
    const auto s = advisory >= 1 ? (float) advisory / 256.0f
                 : (info != nullptr && info->dpi >= 1) ? (float) info->dpi / 256.0f
                 : 1.0f;

    // Stored even if the drawing is skipped below, since mouse needs the current size and scale.
    scale = s;
    logicalArea = { 0.0f, 0.0f, (float) width / s, (float) height / s };
    painted = true;

    // Comes before the key is built, as the key contains generacion and the drawing reads the
    // palette.
    if (ui::tema::generacion.load() == 0)
        ui::tema::restoreSavedTheme();

    auto key = paintKey (width, height, s);

    // Skipping needs both the host's permission and an unchanged key; without the flag the bitmap
    // is filled again even for an equal key. Returning 0 here leaves its pixels untouched.
    if (info != nullptr && (info->flags & reaper::kDrawInfoPaintOptional) != 0 && key == lastPaintKey)
        return 0;

    lastPaintKey = std::move (key);

    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());

    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (s));
        drawPicture (g, logicalArea);
    }

    // JUCE's ARGB pixels have REAPER's layout on little-endian machines: rows copy as they are.
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto flipped = bitmap->isFlipped();

    for (int y = 0; y < height; ++y)
    {
        // The row span counts pixels, not bytes, and may exceed the width, so each row is placed
        // separately and the padding stays as it was. In a flipped bitmap of 3 rows, picture row 0
        // goes to row 2.
        const auto row = flipped ? height - 1 - y : y;
        std::memcpy (bits + (size_t) row * (size_t) rowSpan, pixels.getLinePointer (y), (size_t) width * 4);
    }

    return 1;
}

Steinberg::TPtrInt ReaperVista::mouse (int message, const reaper::DrawInfo& info)
{
    // Before the first paint the scale is not known yet: the host's dpi stands in.
    const auto s = painted ? scale : (info.dpi >= 1 ? (float) info.dpi / 256.0f : 1.0f);
    const auto area = painted ? logicalArea
                              : juce::Rectangle<float> (0.0f, 0.0f,
                                                        std::max (0.0f, (float) info.width / s),
                                                        std::max (0.0f, (float) info.height / s));
    const juce::Point<float> position ((float) info.mouseX / s, (float) info.mouseY / s);

    const auto description = describe();
    // After a paint, the hit test works on the logical area that was drawn: at scale 1.5 a press
    // at pixel 150 is tested at unit 100.
    const auto layout = layOut (area, description);
    const auto onMain = description.mainClickable && layout.main.contains (position);
    const auto handled = reaper::kRetNotifyHandled | reaper::kRetNotifyInvalidate;

    if (message == reaper::msg::kLeftDoubleClick)
    {
        // A double click elsewhere is left unanswered, so it does not open the window a second
        // time; on the main area it counts as one more click.
        if (! onMain)
            return 0;

        click (-1);
        return handled;
    }

    if (onMain)
        click (-1);
    else
        openFxWindow();

    return handled;
}

//==============================================================================
void ReaperVista::openFxWindow()
{
    if (reaperHost == nullptr)
        return;

    auto* track = static_cast<reaper::MediaTrack*> (reaperHost->getReaperParent (reaper::kParentTrack));
    auto getCount = reaperFunction<reaper::TrackFxGetCount> (*reaperHost, "TrackFX_GetCount");
    auto getRecCount = reaperFunction<reaper::TrackFxGetRecCount> (*reaperHost, "TrackFX_GetRecCount");
    auto getNamedConfig = reaperFunction<reaper::TrackFxGetNamedConfigParm> (*reaperHost, "TrackFX_GetNamedConfigParm");
    auto getParam = reaperFunction<reaper::TrackFxGetParamNormalized> (*reaperHost, "TrackFX_GetParamNormalized");
    auto show = reaperFunction<reaper::TrackFxShow> (*reaperHost, "TrackFX_Show");

    if (track == nullptr || getCount == nullptr || getRecCount == nullptr
        || getNamedConfig == nullptr || getParam == nullptr || show == nullptr)
        return;

    std::vector<int> candidates;

    for (int i = 0, n = getCount (track); i < n; ++i)
        candidates.push_back (i);

    // Input FX are counted from 0 on their own, so the offset turns them into the indices the
    // other TrackFX functions expect.
    for (int i = 0, r = getRecCount (track); i < r; ++i)
        candidates.push_back (reaper::kInputFxOffset + i);

    const auto wanted = lowerAscii (name.toStdString());
    std::vector<int> kept;

    for (auto fx : candidates)
    {
        std::array<char, 1024> ident {};

        // One unreadable entry ends the whole search: it could be another instance, and ignoring
        // it might make a wrong match look unique.
        if (! getNamedConfig (track, fx, "fx_ident", ident.data(), (int) ident.size()))
            return;

        ident.back() = 0; // whatever the host wrote, the text ends inside the buffer

        if (ident[0] == 0)
            return;

        if (lowerAscii (ident.data()).find (wanted) != std::string::npos)
            kept.push_back (fx);
    }

    auto found = -1;

    // A single candidate is accepted without comparing parameters. An empty list goes to the other
    // branch, ends with no match and returns.
    if (kept.size() == 1)
    {
        found = kept.front();
    }
    else
    {
        // Several instances of this plug-in: the one whose every parameter matches ours.
        const auto& parameters = processor.getParameters();
        auto matches = 0;

        for (auto fx : kept)
        {
            auto same = true;

            // Both values are normalised, and the tolerance absorbs small rounding differences:
            // 0.50005 matches 0.5, 0.501 does not. The first mismatch ends the loop.
            for (int i = 0; i < parameters.size() && same; ++i)
                same = std::abs (getParam (track, fx, i) - (double) parameters[i]->getValue()) <= 0.0001;

            if (same)
            {
                found = fx;
                ++matches;
            }
        }

        // Two instances with identical settings both match and cannot be told apart, so no window
        // opens rather than possibly the wrong one.
        if (matches != 1)
            return;
    }

    show (track, found, reaper::kShowFloating);
}
} // namespace gratis
