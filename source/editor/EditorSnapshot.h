#pragma once

#include "dsp/ChannelLayout.h"
#include "engine/LoudnessHistory.h"

#include <juce_core/juce_core.h>

#include <array>

class OlvoAudioProcessor;
namespace ov { struct LoudnessReadings; }

namespace ui
{
/** One side's published readings, as plain values. −100 = no reading. */
struct ReadingsCopy
{
    double momentaryLufs = -100.0;
    double shortTermLufs = -100.0;
    double integratedLufs = -100.0;
    double truePeakDbtp = -100.0;
    double plrLu = 0.0;
    double measuredLufs = -100.0;
    double measuredTruePeakDbtp = -100.0;

    /** One relaxed atomic load per value. */
    static ReadingsCopy load (const ov::LoudnessReadings&) noexcept;
};

/** What the AFTER view draws, copied by the refresh tick from the processor's
    published values with single atomic loads; values of one tick need not come
    from the same audio block. Painting reads only this. [message] */
struct AfterSnapshot
{
    int linkStatus = 1; // ov::kLinked … ov::kLinkLayoutMismatch (link/LinkStatus.h)
    bool linked = false;
    ReadingsCopy beforeReadings, afterReadings;
    double differenceLu = 0.0; // AFTER − BEFORE; NaN when there is none
    double monitorDb = 0.0;    // the gain being heard
    bool measuringShown = false;
    bool freezeOn = false;
    bool measureMode = false;
    int listenMode = 0;
    int window = 0;            // the window index 0 … 2, rounded
    float trimDb = 0.0f;
    bool autoDelayOn = true;
    bool delayInverted = false, delayLocked = false, orderWrong = false;
    double delayRate = 48000.0; // the rate the delay is shown at
    int shownDelaySamples = 0;
    std::array<ov::HistoryEntry, ov::LoudnessHistory::kCapacity> historyCopy {};
    int historyCopyCount = 0;
    ov::LayoutId layout = ov::LayoutId::stereo; // the processor's bus layout, named in the header

    /** The tick's copy of everything above. */
    void load (const OlvoAudioProcessor&) noexcept;

    /** "1.00 ms · 48 SAMPLES": the delay in milliseconds (2 decimals) and in samples. */
    juce::String delayText() const;
};

/** What the editor's header and the compact views show of a bus layout: the
    name of a multichannel one ("5.1", "7.1.4"); nothing for mono and stereo,
    which look as they always have. */
juce::String shownLayoutName (ov::LayoutId);
} // namespace ui
