// A full repaint of the AFTER view, as the refresh tick asks for 30 times a
// second: header, both panels, captions, controls and a full 60 s history,
// drawn by the software renderer into an image of the window's size. Each
// tick's share of the 33 ms period is reported as "tick%".

#include "core/PluginProcessor.h"
#include "core/ParameterRules.h"
#include "editor/PluginEditor.h"

#include "Summary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
using namespace olvo::bench;

constexpr double kTickSeconds = 0.033;

/** An AFTER processor whose published values look like a linked chain with a full history. */
std::unique_ptr<OlvoAudioProcessor> linkedAfter (float scale)
{
    auto p = std::make_unique<OlvoAudioProcessor>();
    p->runDelayEstimationManually();
    p->uiScale = scale;

    auto& engine = p->engine;
    engine.linkStatus = ov::kLinked;
    for (auto* r : { &engine.beforeReadings, &engine.afterReadings })
    {
        r->momentaryLufs = -17.3;
        r->shortTermLufs = -18.2;
        r->integratedLufs = -19.6;
        r->truePeakDbtp = -1.4;
    }
    engine.levelDifferenceDb = -2.4;
    engine.appliedGainDb = -2.4;
    p->delaySamples = 96;

    for (int i = 0; i < ov::LoudnessHistory::kCapacity; ++i)
    {
        const auto t = 0.1 * i;
        engine.history.append (-20.0 + 4.0 * std::sin (0.8 * t), -17.5 + 4.0 * std::sin (0.8 * t + 0.3), -2.4 + 0.5 * std::sin (0.2 * t));
    }

    return p;
}

void editorRepaintAfter (benchmark::State& state)
{
    const auto scale = static_cast<float> (state.range (0)) / 10.0f;
    auto processor = linkedAfter (scale);
    OlvoAudioProcessorEditor editor (*processor);
    editor.stopTimer();
    editor.timerCallback();

    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());

    const auto start = threadSeconds();
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
    const auto perRepaint = (threadSeconds() - start) / static_cast<double> (std::max<benchmark::IterationCount> (state.iterations(), 1));

    state.counters["tick%"] = 100.0 * perRepaint / kTickSeconds;
    const bool atUnitScale = state.range (0) == 10;
    record ({ format ("AFTER editor full repaint, scale %.1f, software renderer", scale), format ("%.2f ms", perRepaint * 1000.0),
              format ("%.1f%% of the 33 ms tick", 100.0 * perRepaint / kTickSeconds), atUnitScale ? "<= 2 ms" : "",
              atUnitScale ? (perRepaint <= 0.002 ? 1 : 0) : -1 });
    state.SetLabel (juce::String (editor.getWidth()).toStdString() + " x " + juce::String (editor.getHeight()).toStdString());
}
} // namespace

BENCHMARK (editorRepaintAfter)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond);
