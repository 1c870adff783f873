#pragma once

#include "dsp/ChannelLayout.h"
#include "host/reaper/ReaperVista.h"

class OlvoAudioProcessor;

/** Olvo's compact view in REAPER: for a BEFORE instance its short-term
    loudness and pair, for an AFTER instance what is being heard, the
    AFTER − BEFORE difference and the compensation or the link problem;
    the name of a multichannel bus layout follows the last line where it fits.
    Clicking an AFTER view's badge switches between PROCESSED and ORIGINAL.
    Keeps no state of its own: everything is read from the processor at
    paint time. [message] thread only. */
class OlvoEmbed final : public gratis::ReaperVista
{
public:
    explicit OlvoEmbed (OlvoAudioProcessor&);

    Description describe() const override;
    void paintContent (juce::Graphics&, juce::Rectangle<float> area) override;
    juce::String contentKey() const override;
    void click (int index) override;

    /** What the view shows, decided apart from the drawing. Each text is a
        list of alternatives, drawn as the first one that fits. */
    struct Content
    {
        juce::String badge;
        juce::Colour badgeColour;
        juce::String label;
        juce::StringArray value;
        juce::Colour valueColour;
        juce::StringArray line; // empty: no line
        juce::Colour lineColour;
    };

    Content content() const;

    /** The readings the picture depends on, rounded as shown; contentKey()
        is this as text. Comparing two costs no allocation. */
    struct ContentState
    {
        bool after = false;
        int values[4] {}; // BEFORE: tenths of LUFS, pair; AFTER: listen, link, tenths of the difference, tenths of the gain
        bool noDifference = false;
        ov::LayoutId layout = ov::LayoutId::stereo;

        bool operator== (const ContentState&) const = default;
    };

    ContentState contentState() const;

private:
    bool isAfter() const;
    int listenIndex() const;

    OlvoAudioProcessor& olvo;
};
