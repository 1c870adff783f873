#pragma once

#include "core/BusLayouts.h"
#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "look/LookTestSupport.h"
#include "look/Palette.h"
#include "support/TestHelpers.h"
#include "support/TrackRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include "support/Snapshots.h"

namespace olvo::editortest
{
using olvo::test::plain;
using olvo::test::setPlain;

inline juce::Colour paletteColour (juce::uint32 ui::tema::Paleta::* member) { return juce::Colour (ui::tema::actual.*member); }

using olvo::test::hasDisplay; // menus and windows on the desktop need one; drawing into images does not

/** The whole editor drawn by the software renderer, at its own size. */
inline juce::Image render (juce::Component& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
}


/** How many pixels of an area (image pixels) lie within a tolerance of a colour. */
inline int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += olvo::test::channelDistance (image.getPixelAt (x, y), colour) <= tolerance ? 1 : 0;
    return n;
}

/** How many pixels of an area differ at all between two pictures. */
inline int pixelsThatDiffer (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}

/** A base-unit rectangle in the pixels of an editor drawn at a scale. */
inline juce::Rectangle<int> scaled (juce::Rectangle<int> base, float scale)
{
    return base.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer();
}

/** Every test starts with the built-in palette, no settings file and English
    (unless it says otherwise), and no X error ends the program. */
class EditorTest : public olvo::test::ThemeState
{
protected:
    void SetUp() override
    {
        ThemeState::SetUp();
        UserSettings::setEnglish (true);
        UserSettings::setTipsOn (true);
    }
};

/** Gives a processor the buses of a layout, as a host settles them, and
    prepares it, which is when it takes the layout on. */
inline void prepareWithLayout (OlvoAudioProcessor& p, ov::LayoutId id, double rate = 48000.0, int block = 512)
{
    const auto set = ov::buses::channelSetOf (id);
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (set);
    buses.outputBuses.add (set);
    ASSERT_TRUE (p.setBusesLayout (buses));
    p.prepareToPlay (rate, block);
    ASSERT_EQ (p.channelLayout().id, id);
}

/** An AFTER processor on its own (unlinked) with its editor. */
struct AfterRig
{
    explicit AfterRig (float uiScale = 1.0f)
    {
        processor.runDelayEstimationManually();
        processor.uiScale = uiScale;
        setPlain (processor, ov::params::role, 1.0f);
        editor = std::make_unique<OlvoAudioProcessorEditor> (processor);
    }

    OlvoAudioProcessor processor;
    std::unique_ptr<OlvoAudioProcessorEditor> editor;
};

/** A track as a host runs it (support/TrackRig.h) whose chain changes the
    level by `chainGainDb` and delays it by `chainDelay` samples, playing
    programme whose level swells slowly, so that the history graph shows it
    move. The instances know the host's rate, which the editor shows the delay in. */
class PairedTrack : public olvo::test::Track
{
public:
    explicit PairedTrack (float chainGainDb = 2.5f, int chainDelay = 96, double rate = 48000.0, int block = 512)
        : Track (rate, block, { olvo::test::Programme (olvo::test::Programme::Kind::slow, rate), 0.8f })
    {
        setChain (chainDelay, false, juce::Decibels::decibelsToGain (chainGainDb));
        for (auto* p : { &before, &after })
            p->setRateAndBufferSizeDetails (rate, block);
    }
};
} // namespace olvo::editortest
