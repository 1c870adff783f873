#pragma once

#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "look/LookTestSupport.h"
#include "look/Palette.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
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

/** A track as a host runs it: BEFORE, a chain (delay and gain), then AFTER,
    block after block; delay estimation runs every 2 s of audio. */
class PairedTrack
{
public:
    explicit PairedTrack (float chainGainDb = 2.5f, int chainDelay = 96, double rate = 48000.0, int block = 512)
        : sampleRate (rate), blockSize (block), gain (juce::Decibels::decibelsToGain (chainGainDb)),
          delayLeft ((size_t) std::max (chainDelay, 0) + 1, 0.0f), delayRight (delayLeft)
    {
        for (auto* p : { &before, &after })
        {
            p->runDelayEstimationManually();
            p->setRateAndBufferSizeDetails (rate, block);
        }
        setPlain (before, ov::params::role, 0.0f);
        setPlain (after, ov::params::role, 1.0f);

        for (auto* p : { &before, &after })
            p->prepareToPlay (rate, block);
        before.flushPendingUpdate();
        after.flushPendingUpdate();
    }

    void run (double seconds)
    {
        const auto blocks = static_cast<int> (seconds * sampleRate / blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto x = next();
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, 0.8f * x);
            }

            before.processBlock (buffer, midi);

            for (int i = 0; i < blockSize; ++i)
            {
                // A ring one longer than the delay: write the newest, read the oldest.
                delayLeft[writeIndex] = buffer.getSample (0, i);
                delayRight[writeIndex] = buffer.getSample (1, i);
                writeIndex = (writeIndex + 1) % delayLeft.size();
                buffer.setSample (0, i, gain * delayLeft[writeIndex]);
                buffer.setSample (1, i, gain * delayRight[writeIndex]);
            }

            after.processBlock (buffer, midi);

            samplesSinceEstimate += blockSize;
            if (samplesSinceEstimate >= static_cast<int64_t> (2.0 * sampleRate))
            {
                samplesSinceEstimate = 0;
                after.runDelayEstimation();
            }
        }
    }

    OlvoAudioProcessor before, after;

private:
    /** Programme-like noise: low-passed, with a slow level envelope. */
    float next()
    {
        state = 0.85f * state + 0.15f * noise (random);
        const auto t = static_cast<double> (n++) / sampleRate;
        const auto envelope = 0.35 + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.13 * t)
                            + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1.7 * t);
        return static_cast<float> (envelope) * state;
    }

    double sampleRate;
    int blockSize;
    float gain;
    std::vector<float> delayLeft, delayRight;
    size_t writeIndex = 0;
    std::mt19937 random { 11 };
    std::normal_distribution<float> noise { 0.0f, 0.6f };
    float state = 0.0f;
    int64_t n = 0;
    int64_t samplesSinceEstimate = 0;
};
} // namespace olvo::editortest
