#pragma once

#include "engine/AlignedBefore.h"
#include "engine/CaptureRing.h"
#include "engine/CompensationController.h"
#include "engine/ListenMix.h"
#include "link/SlotFollower.h"
#include "engine/LoudnessHistory.h"
#include "dsp/ChannelLayout.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/TruePeakMeter.h"
#include "dsp/WindowedLoudness.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace ov
{
/** What the editor shows for one side, each value its own atomic.
    [audio] stores (relaxed) every 100 ms of processed audio and on a reset;
    [editor] loads. LUFS and dBTP hold −100 when there is nothing to show. */
struct LoudnessReadings
{
    std::atomic<double> momentaryLufs { kNoLevel };
    std::atomic<double> shortTermLufs { kNoLevel };
    std::atomic<double> integratedLufs { kNoLevel };
    std::atomic<double> truePeakDbtp { kNoLevel };
    std::atomic<double> plrLu { 0.0 };               // true peak − integrated, 0 when either is absent
    std::atomic<double> measuredLufs { kNoLevel };   // integrated over the running or last MEASURE
    std::atomic<double> measuredTruePeakDbtp { kNoLevel };
};

/** Everything the AFTER role does to audio. Each block it follows the BEFORE
    stream of its pair in the registry, reads the BEFORE samples that match
    its own block shifted back by the chain delay, and then meters both
    signals, moves the compensation gain, keeps the history and writes
    PROCESSED (its input times the gain), ORIGINAL (the aligned BEFORE) or
    DELTA (their difference), crossfading listen and delay changes over
    20 ms. It also captures both signals, unaligned, for the delay thread.
    The work goes a run of samples at a time, the runs ending where a gain
    segment, a history entry or a 100 ms block is due, with exactly the
    values of taking the samples one by one.

    Threads: prepare on the message thread while audio and the delay thread
    leave the engine alone, prepareCapture on the delay thread (the only two
    places that size memory); processAfterBlock on the audio thread, which
    never locks or allocates; copyCapture on the delay thread; each shared
    member says who writes and who reads it. */
class AfterEngine
{
public:
    static constexpr int kProcessed = ListenMix::kProcessed;
    static constexpr int kOriginal = ListenMix::kOriginal;
    static constexpr int kDelta = ListenMix::kDelta;
    static constexpr int kContinuous = 0;
    static constexpr int kMeasure = 1;

    AfterEngine() = default;

    /** When the capture rings for the delay thread are made: in prepare, or
        later by prepareCapture on the thread that estimates, so that
        preparing stays quick (the rings are megabytes; a BEFORE that becomes
        AFTER is prepared while audio runs). */
    enum class CaptureRings { sizedNow, sizedLater };

    /** [message, audio and delay thread not using the engine] Sizes the work
        buffers for `maxBlock` blocks of `layout` and (sizedNow) the capture
        rings for four seconds, prepares every meter and resets the readings.
        The applied gain survives. Rings of the right size from an earlier
        prepare are kept and handed over at once. */
    void prepare (double sampleRate, int maxBlock, CaptureRings rings = CaptureRings::sizedNow,
                  const ChannelLayout& layout = ChannelLayout::stereo());

    /** [delay thread, or while the audio thread does not use the engine]
        Makes the capture rings for the prepared rate when there are none and
        hands them to the audio thread, which captures from its next block on
        (until then it captures nothing). Returns whether the rings exist. */
    bool prepareCapture() { return capture.make(); }

    /** [message, audio and delay thread stopped] Frees the work buffers and
        capture rings; until the next prepare, processAfterBlock does nothing
        and copyCapture copies nothing. Readings and requests stay. */
    void release();

    /** prepare has sized the work buffers and release has not freed them since. */
    bool isPrepared() const noexcept { return blockSize > 0; }

    /** What the processor hands the engine before every block. [audio] */
    struct Controls
    {
        int measureMode = kContinuous; // 0 CONTINUOUS, 1 MEASURE
        double trimDb = 0.0;           // user trim, ±12 dB
        int pairIndex = 0;             // 0 … 7
        int listenIndex = kProcessed;  // 0 PROCESSED, 1 ORIGINAL, 2 DELTA
        bool frozen = false;           // the freeze parameter
    };

    /** [audio] One host block, read and overwritten in place. For mono and
        stereo, channel 0 is left, channel 1 (when present) right, further
        channels are left alone; a multichannel layout takes its channels in
        its order, and a block with fewer is left as it is. `offline` is the
        host's non-realtime render state. Blocks longer than the prepared
        maximum are processed in chunks with the same result. */
    void processAfterBlock (Registry& registry, const Controls& controls, float* const* channels,
                            int numChannels, int numSamples, bool offline) noexcept;

    /** [delay thread] Copies the newest samples of both capture rings, oldest
        first, and returns how many (at most `capacity`); 0 when nothing is
        captured yet or the audio thread overwrote the range during the copy. */
    int copyCapture (float* destBefore, float* destAfter, int capacity) noexcept
    {
        return capture.copy (destBefore, destAfter, capacity, blockSize);
    }

    /** [audio] Window of both sliding-window meters, 3, 10 or 30 s; takes effect at the next 100 ms block. */
    void setWindowSeconds (int seconds) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    const ChannelLayout& channelLayout() const noexcept { return layout; }
    int getBlockSize() const noexcept { return blockSize; }
    /** Samples in each capture ring, 0 while there are none. */
    int getCaptureSize() const noexcept { return capture.size(); }

    //==============================================================================
    // The chain delay, in samples × 2 plus 1 when the chain inverts polarity.
    // [delay thread, or audio for a manual delay] sets; [audio] takes it once per block.
    void setDelayCode (int code) noexcept { delayCodeValue.store (code, std::memory_order_relaxed); }
    int delayCode() const noexcept { return delayCodeValue.load (std::memory_order_relaxed); }

    /** [message] Offline renders get the compensated output (true) or the AFTER input unchanged. */
    void setRenderCompensated (bool compensated) noexcept { renderCompensatedValue.store (compensated); }
    bool rendersCompensated() const noexcept { return renderCompensatedValue.load(); }

    //==============================================================================
    // Operations for the message thread. Each is taken by the audio thread at
    // its next processed sample; what they publish shows at once.

    /** RESET: readings, integrated values and history start again; the
        compensation stands. Also done on a new link. */
    void requestReset() noexcept { resetRequest.store (true); }

    /** MEASURE: the measured meters restart and run until requestStop. */
    void requestMeasure() noexcept;

    /** STOP: the measured difference becomes the compensation, which
        freezes. False (and nothing happens) while no MEASURE runs. */
    bool requestStop() noexcept;

    /** The mode left MEASURE: a running measurement ends without a result. */
    void endMeasure() noexcept { measuringValue.store (false); }

    /** MEASURE is running. */
    bool isMeasuring() const noexcept { return measuringValue.load (std::memory_order_relaxed); }

    /** The compensation is frozen, as the last block or a STOP left it. */
    bool isFrozen() const noexcept { return frozenValue.load (std::memory_order_relaxed); }

    /** Requests the audio thread has not taken yet. */
    bool resetPending() const noexcept { return resetRequest.load(); }
    bool measureRestartPending() const noexcept { return measureResetRequest.load(); }
    bool stopPending() const noexcept { return stopRequest.load(); }
    bool restorePending() const noexcept { return fixedRestoreRequest.load(); }

    /** A compensation restored from a saved project (with the trim in use,
        for the gain shown until the audio thread takes it). */
    void restoreCompensation (double fixedDb, double trimDb) noexcept;

    //==============================================================================
    /** What the engine publishes, each value its own atomic: [audio] stores,
        [editor, processor state] load. */
    struct Published
    {
        LoudnessReadings before; // aligned BEFORE signal
        LoudnessReadings after;  // AFTER input, before compensation
        std::atomic<int> linkStatus { kLinkNoBefore };  // every block
        std::atomic<double> appliedGainDb { 0.0 };      // every 32 samples; [message] also on a restore
        std::atomic<double> compensationDb { 0.0 };     // every 32 processed samples; [message] also on a restore
        std::atomic<double> levelDifferenceDb { std::numeric_limits<double>::quiet_NaN() }; // NaN = none yet
    };

    const LoudnessReadings& beforeReadings() const noexcept { return published.before; }
    const LoudnessReadings& afterReadings() const noexcept { return published.after; }
    int linkStatus() const noexcept { return published.linkStatus.load (std::memory_order_relaxed); }
    double appliedGainDb() const noexcept { return published.appliedGainDb.load (std::memory_order_relaxed); }
    double compensationDb() const noexcept { return published.compensationDb.load (std::memory_order_relaxed); }
    double levelDifferenceDb() const noexcept { return published.levelDifferenceDb.load (std::memory_order_relaxed); }

    /** The 60 s history; its count and entries are published as it says. */
    const LoudnessHistory& history() const noexcept { return historyValue; }

    /** For tests and benchmarks of what shows the readings: values set as if
        the engine had published them (while it processes nothing). */
    Published& publishedForTesting() noexcept { return published; }
    LoudnessHistory& historyForTesting() noexcept { return historyValue; }

private:
    /** Processes the run of samples from `start` (inside [start, last) of
        the chunk, all of them valid and fresh) that ends at the first
        sample starting a gain segment, due for a history entry or
        completing a 100 ms block; returns where the next run starts. Per
        run, in this fixed order: requests (a RESET restarts the chunk's
        true-peak run here), meters and the windowed pair, true-peak maxima,
        the gains of the run with the compensation target updated at its
        last sample when that starts a segment, then the history entry. The
        same values as running each sample through those steps in turn. */
    struct Channels
    {
        std::array<const float*, kMaxChannels> at {};
        int count = 0;
        const float* const* from (int start, std::array<const float*, kMaxChannels>& into) const noexcept
        {
            for (int c = 0; c < count; ++c)
                into[(size_t) c] = at[(size_t) c] + start;
            return into.data();
        }
    };
    int processRun (const Channels& after, int start, int last) noexcept;
    /** The gains of samples [from, to) while nothing is processed: the
        compensation, trim included, returns to 0 dB along the smoother's
        ramp, or with `hold` (a block the BEFORE delivers late) stays where
        it is headed. */
    void runGainsOutsideProcessing (int from, int to, bool hold) noexcept;
    void resetAll() noexcept;
    void publishReadings() noexcept;
    void publishGain() noexcept;
    void publishTarget() noexcept;
    void measurePeaks (const Channels& after, int first, int last) noexcept;
    void captureMixes (CaptureRing::Rings&, int64_t start, const Channels& after, int length) noexcept;

    //==============================================================================
    std::atomic<int> delayCodeValue { 0 };
    std::atomic<bool> renderCompensatedValue { false }; // [message] → [audio]
    std::atomic<bool> frozenValue { false };            // [audio] every block; [message] on STOP → [audio]
    std::atomic<double> fixedDb { 0.0 };                // [message] → [audio, when fixedRestoreRequest is taken]

    // Requests: [message] sets them, [audio] takes them by exchanging them back
    // to false at its next processed sample.
    std::atomic<bool> resetRequest { false };
    std::atomic<bool> measureResetRequest { false };
    std::atomic<bool> fixedRestoreRequest { false };
    std::atomic<bool> stopRequest { false };
    std::atomic<bool> measuringValue { false }; // [message] sets and clears; [audio] reads once per run

    Published published;
    LoudnessHistory historyValue;

    // Everything below is [audio] state, sized and reset in prepare [message].

    // The block's inputs, sanitised once per block.
    double blockTrimDb = 0.0;
    bool blockMeasureMode = false;

    LoudnessMeter beforeMeter, afterMeter;
    LoudnessMeter beforeMeasuredMeter, afterMeasuredMeter;
    WindowedLoudness beforeWindow, afterWindow;
    // One per metered channel: a mono or stereo AFTER meters two (a mono
    // one its channel twice), a multichannel one each of its channels. Sized
    // in prepare, so that a stereo instance holds no meters for a bus it lacks.
    std::vector<TruePeakMeter> beforePeak = std::vector<TruePeakMeter> (2), afterPeak = std::vector<TruePeakMeter> (2);
    double beforeMaxPeak = 0.0, afterMaxPeak = 0.0;
    double beforeMeasuredMaxPeak = 0.0, afterMeasuredMaxPeak = 0.0;

    CompensationController compensation;

    double sampleRate = 48000.0;
    int blockSize = 0; // 0 until prepared: processAfterBlock does nothing
    ChannelLayout layout = ChannelLayout::stereo();
    int meteredChannels = 2; // 2 for mono and stereo, else the layout's

    AlignedBefore aligned;
    ListenMix listen;
    CaptureRing capture;
    std::array<std::vector<float>, kMaxChannels> raw; // BEFORE at zero delay, for the capture
    std::array<float*, kMaxChannels> rawPointers {};
    std::vector<float> beforePeaks, afterPeaks; // true peak of each processed sample of the chunk
    std::vector<float> gains;                   // linear gain of each sample of the chunk

    SlotFollower follower;
};
} // namespace ov
