// A full repaint of the AFTER view, as the refresh tick asks for 30 times a
// second: header, both panels, captions, controls and a full 60 s history,
// drawn by the software renderer into an image of the window's size. The
// published values move and a history entry arrives before every repaint
// (the audio side publishes every 100 ms, so a real tick sees that at most
// every third time): nothing the tick can change is left from the repaint
// before. The table takes the median repaint; its share of the 33 ms period
// is reported as "tick%".

#include "AfterEditorFixture.h"
#include "Summary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
using namespace olvo::bench;

constexpr double kTickSeconds = 0.033;

void editorRepaintAfter (benchmark::State& state)
{
    const auto scale = static_cast<float> (state.range (0)) / 10.0f;
    AfterEditorFixture fixture (scale);
    fixture.repaint();

    // The median repaint: a repaint that shared its core's caches with other
    // work on a busy machine runs long, and a few of those should not move it.
    std::vector<double> seconds;
    seconds.reserve (4096);
    for (auto _ : state)
    {
        state.PauseTiming();
        fixture.advance();
        state.ResumeTiming();

        const auto start = threadSeconds();
        fixture.repaint();
        seconds.push_back (threadSeconds() - start);
        benchmark::ClobberMemory();
    }
    std::nth_element (seconds.begin(), seconds.begin() + (long) seconds.size() / 2, seconds.end());
    const auto perRepaint = seconds.empty() ? 0.0 : seconds[seconds.size() / 2];

    state.counters["tick%"] = 100.0 * perRepaint / kTickSeconds;
    // 1 ms at scale 1.0, 2 ms at 2.0 (four times the pixels).
    const double target = scale <= 1.0f ? 0.001 : 0.002;
    record ({ format ("AFTER editor full repaint, scale %.1f, software renderer", scale), format ("%.2f ms", perRepaint * 1000.0),
              format ("%.1f%% of the 33 ms tick", 100.0 * perRepaint / kTickSeconds), format ("<= %.0f ms", target * 1000.0),
              perRepaint <= target ? 1 : 0 });
    state.SetLabel (juce::String (fixture.getEditor().getWidth()).toStdString() + " x "
                    + juce::String (fixture.getEditor().getHeight()).toStdString());
}
} // namespace

BENCHMARK (editorRepaintAfter)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond);
