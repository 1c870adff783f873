/*
 * Copies the processor's published values into plain fields, so that the AFTER view can be painted
 * from one stable set. AfterSnapshot::load does the copying and ReadingsCopy::load handles each
 * side's loudness values; delayText then formats what the last load stored.
 */
#include "editor/EditorSnapshot.h"

#include "core/PluginProcessor.h"
#include "editor/EditorTexts.h"
#include "settings/UserSettings.h"

#include <cmath>

namespace ui
{
namespace
{
constexpr auto relaxed = std::memory_order_relaxed;
}

ReadingsCopy ReadingsCopy::load (const ov::LoudnessReadings& r) noexcept
{
    ReadingsCopy c;
    c.momentaryLufs = r.momentaryLufs.load (relaxed);
    c.shortTermLufs = r.shortTermLufs.load (relaxed);
    c.integratedLufs = r.integratedLufs.load (relaxed);
    c.truePeakDbtp = r.truePeakDbtp.load (relaxed);
    c.plrLu = r.plrLu.load (relaxed);
    c.measuredLufs = r.measuredLufs.load (relaxed);
    c.measuredTruePeakDbtp = r.measuredTruePeakDbtp.load (relaxed);
    return c;
}

void AfterSnapshot::load (const OlvoAudioProcessor& p) noexcept
{
    const auto& engine = p.engine;

    linkStatus = engine.linkStatus();
    linked = linkStatus == 0;
    beforeReadings = ReadingsCopy::load (engine.beforeReadings());
    afterReadings = ReadingsCopy::load (engine.afterReadings());
    // The engine's difference has the opposite sign to the one shown; a NaN stays NaN when
    // negated.
    differenceLu = -engine.levelDifferenceDb();
    monitorDb = engine.appliedGainDb();
    measuringShown = engine.isMeasuring();

    freezeOn = p.freezeValue.load (relaxed) > 0.5f;
    measureMode = juce::roundToInt (p.modeValue.load (relaxed)) == 1;
    listenMode = juce::jlimit (0, 2, juce::roundToInt (p.listenValue.load (relaxed)));
    window = juce::roundToInt (p.windowValue.load (relaxed));
    trimDb = p.trimValue.load (relaxed);
    autoDelayOn = p.delayAutoValue.load (relaxed) > 0.5f;

    delayInverted = p.delayAnalysis.isInverted();
    delayLocked = p.delayAnalysis.isLocked();
    orderWrong = p.delayAnalysis.isOrderWrong();

    const auto rate = p.getSampleRate();
    // A rate of 0 or less is replaced, because delayText divides by delayRate. It must be set
    // before the manual delay below is converted.
    delayRate = rate > 0.0 ? rate : 48000.0;
    // The manual delay is rounded to whole samples: 1.01 ms at 48000 is 48.48, stored as 48.
    shownDelaySamples = autoDelayOn ? p.delayAnalysis.delaySamples()
                                    : static_cast<int> (std::lround (p.delayMsValue.load (relaxed) * delayRate / 1000.0));

    historyCopyCount = engine.history().copyRecent (historyCopy.data(), static_cast<int> (historyCopy.size()));
    layout = p.channelLayout().id;
}

juce::String AfterSnapshot::delayText() const
{
    // Milliseconds are worked back from the whole samples, so that manual 1.01 ms reads as 1.00.
    return formatNumber (shownDelaySamples * 1000.0 / delayRate, 2)
         + juce::String (juce::CharPointer_UTF8 (" ms \xc2\xb7 "))
         + juce::String (shownDelaySamples)
         + editorText (EditorText::samples);
}

juce::String shownLayoutName (ov::LayoutId id)
{
    const auto& layout = ov::ChannelLayout::of (id);
    if (! layout.isMultichannel())
        return {};
    return juce::String::fromUTF8 (layout.name.data(), static_cast<int> (layout.name.size()));
}
} // namespace ui
