#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "host/reaper/ReaperEmbedInterface.h"
#include "look/TurquesaLookAndFeel.h"

#include <atomic>

namespace gratis
{
/** A plug-in's compact view in REAPER's track and mixer panels. REAPER asks
    the edit controller for its embedded-UI interface, then sends messages to
    paint into a bitmap, to ask for size hints and to report mouse actions.
    This base does all host-facing work (messages, scaling, change detection,
    pixel copy, finding the plug-in among the track's FX); a subclass says
    what is shown. The view has no window and no timer: REAPER decides when
    it wants a picture.

    Threads: [message] everything. REAPER sends every message on the thread
    that runs JUCE's message loop, where the palette, the language and the
    theme state live, so the view takes no lock. Only the embedded UI's
    reference count is atomic. */
class ReaperVista : public juce::VST3ClientExtensions
{
public:
    /** What the subclass shows, as the layout needs to know it. */
    struct Description
    {
        bool knob = false;
        bool mainClickable = false;
        int buttonCount = 0;          // 0 … 3
        bool secondLine = true;
        float minButtonWidth = 0.0f;  // 0 = default
        float preferredMainWidth = 0.0f; // 0 = the mode's default
        float mainWidthShare = 0.5f;
    };

    /** Where things go, in logical units. A rectangle without area is not drawn. */
    struct Layout
    {
        enum Mode { low = 0, wide = 1, tall = 2 };

        int mode = low;
        juce::Rectangle<float> main; // the badge
        juce::Rectangle<float> label, value, line;
        bool small = false;
        float scale = 1.0f; // above 1 when the view is larger than its design size
    };

    /** What REAPER receives: a COM-style object that lives as long as its view.
        release never deletes it. */
    class EmbeddedUI final : public reaper::IReaperUIEmbedInterface
    {
    public:
        explicit EmbeddedUI (ReaperVista& owner) : owner (owner) {}

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override;
        Steinberg::uint32 PLUGIN_API release() override;
        Steinberg::TPtrInt embed_message (int message, Steinberg::TPtrInt parm2, Steinberg::TPtrInt parm3) override;

        Steinberg::uint32 referenceCount() const noexcept { return references.load(); }

    private:
        ReaperVista& owner;
        std::atomic<Steinberg::uint32> references { 1 };
    };

    /** `name` recognises the plug-in in REAPER's FX list ("fx_ident"). */
    ReaperVista (juce::AudioProcessor& processor, juce::String name);
    ~ReaperVista() override;

    //==============================================================================
    // juce::VST3ClientExtensions
    int32_t queryIEditController (const Steinberg::TUID iid, void** obj) override;
    int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** obj) override;
    void setIComponentHandler (Steinberg::FUnknown*) override {}
    void setIHostApplication (Steinberg::FUnknown* host) override;
    bool getPluginHasMainInput() const override { return true; }

    //==============================================================================
    // What the subclass shows.
    virtual Description describe() const = 0;
    virtual void paintContent (juce::Graphics&, juce::Rectangle<float> area) = 0;
    /** Changes whenever the picture would; part of the paint key. */
    virtual juce::String contentKey() const = 0;
    /** −1 = the main area. */
    virtual void click (int index) { juce::ignoreUnused (index); }

    //==============================================================================
    /** The whole picture of a logical area: background, the subclass's
        content and a thin outline that shows on any background. */
    void drawPicture (juce::Graphics&, juce::Rectangle<float> area);

    /** One message from REAPER, answered as embed_message answers it. */
    Steinberg::TPtrInt handleMessage (int message, Steinberg::TPtrInt parm2, Steinberg::TPtrInt parm3);

    /** Opens this instance's floating window in REAPER, when it can be told
        apart from the other FX of its track. */
    void openFxWindow();

    /** Lays a logical area out in one of the three modes. */
    static Layout layOut (juce::Rectangle<float> area, const Description&);

    EmbeddedUI& getEmbeddedUI() noexcept { return embeddedUI; }

    //==============================================================================
    // Drawing helpers for subclasses: ui::boldFont, one line, the rectangle
    // rounded to whole units; centred in the tall mode, left-aligned and
    // vertically centred otherwise. Heights are design heights, multiplied
    // by the layout's scale.

    /** `rotulos`, 9.5 (8.5 when small). */
    static void drawLabel (juce::Graphics&, const Layout&, juce::Rectangle<float>, const juce::String&);
    static void drawText (juce::Graphics&, const Layout&, juce::Rectangle<float>, const juce::String&,
                          juce::Colour, float height);
    /** The first alternative that fits the rectangle's width, or else the last. */
    static void drawFirstFitting (juce::Graphics&, const Layout&, juce::Rectangle<float>,
                                  const juce::StringArray& alternatives, juce::Colour, float height);
    /** Index of the first alternative no wider than `width` in ui::boldFont (fontHeight), or else the last. */
    static int firstFitting (const juce::StringArray& alternatives, float fontHeight, float width);

    /** A lit dot-style button with the text, in the badge colour (fully
        transparent: the palette's accent). */
    void drawBadge (juce::Graphics&, juce::Rectangle<float>, const juce::String& text, juce::Colour badge);

    // Size hints the view gives REAPER.
    static constexpr int kPreferredAspect = 0x30000; // 3 : 1 in 16.16
    static constexpr int kMinimumAspect = 0x8000;    // 1 : 2
    static constexpr int kMinWidth = 40, kMinHeight = 20, kMaxWidth = 400, kMaxHeight = 200;

    /** Largest bitmap painted, rows and padding included: a host record
        claiming more is treated as broken rather than trusted. */
    static constexpr juce::int64 kMaxBitmapPixels = 1 << 24;

protected:
    juce::AudioProcessor& processor;

private:
    Steinberg::TPtrInt paint (reaper::Bitmap*, const reaper::DrawInfo*);
    Steinberg::TPtrInt mouse (int message, const reaper::DrawInfo&);
    juce::String paintKey (int width, int height, float scale) const;
    void forgetHost();

    const juce::String name;
    EmbeddedUI embeddedUI { *this };
    reaper::IReaperHostApplication* reaperHost = nullptr; // one reference held while set

    juce::String lastPaintKey;
    float scale = 1.0f;
    juce::Rectangle<float> logicalArea;
    bool painted = false;

    ui::TurquesaLookAndFeel look;
    juce::TextButton badgeButton; // never shown: drawn off-screen as the badge

    JUCE_DECLARE_NON_COPYABLE (ReaperVista)
};
} // namespace gratis
