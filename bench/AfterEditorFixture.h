#pragma once

#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

#include <cmath>
#include <memory>

// An AFTER editor as the refresh tick repaints it, shared by the timed
// repaint benchmark and the instruction counter: a processor whose published
// values look like a linked chain with a full 60 s history.
namespace olvo::bench
{
class AfterEditorFixture
{
public:
    explicit AfterEditorFixture (float scale) : processor (std::make_unique<OlvoAudioProcessor>())
    {
        processor->runDelayEstimationManually();
        processor->uiScale = scale;

        processor->engine.publishedForTesting().linkStatus = ov::kLinked;
        publish (0);
        processor->delayAnalysis.setManual (processor->engine, 96);
        for (int i = 0; i < ov::LoudnessHistory::kCapacity; ++i)
            appendHistory();

        editor = std::make_unique<OlvoAudioProcessorEditor> (*processor);
        editor->stopTimer();
        editor->timerCallback();
        image = juce::Image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    }

    /** What the audio side publishes in 100 ms: every reading moves, and one
        history entry is added. The next tick copies it all. */
    void advance()
    {
        publish (++step);
        appendHistory();
        editor->timerCallback();
    }

    /** One full repaint of the whole window. Out of line, so that an
        instruction counter can count inside it only. */
    [[gnu::noinline]] void repaint() { paint(); }

    /** The same, not counted (warming up caches before counting). */
    void repaintUncounted() { paint(); }

    OlvoAudioProcessorEditor& getEditor() { return *editor; }

private:
    void paint()
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    }

    void publish (int k)
    {
        auto& engine = processor->engine.publishedForTesting();
        const double wobble = 0.37 * std::sin (0.9 * k);
        for (auto* r : { &engine.before, &engine.after })
        {
            r->momentaryLufs = -17.3 + wobble;
            r->shortTermLufs = -18.2 + 0.5 * wobble;
            r->integratedLufs = -19.6 + 0.1 * wobble;
            r->truePeakDbtp = -1.4 + 0.2 * wobble;
        }
        engine.levelDifferenceDb = -2.4 + wobble;
        engine.appliedGainDb = -2.4 + 0.8 * wobble;
    }

    void appendHistory()
    {
        const auto t = 0.1 * (double) entries++;
        processor->engine.historyForTesting().append (-20.0 + 4.0 * std::sin (0.8 * t), -17.5 + 4.0 * std::sin (0.8 * t + 0.3),
                                          -2.4 + 0.5 * std::sin (0.2 * t));
    }

    std::unique_ptr<OlvoAudioProcessor> processor;
    std::unique_ptr<OlvoAudioProcessorEditor> editor;
    juce::Image image;
    int step = 0, entries = 0;
};
} // namespace olvo::bench
