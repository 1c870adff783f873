#pragma once

#include "core/Registry.h"
#include "dsp/CompensationController.h"
#include "dsp/LoudnessHistory.h"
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
    static constexpr int kProcessed = 0;
    static constexpr int kOriginal = 1;
    static constexpr int kDelta = 2;
    static constexpr int kContinuous = 0;
    static constexpr int kMeasure = 1;

    AfterEngine() = default;

    /** When the capture rings for the delay thread are made: in prepare, or
        later by prepareCapture on the thread that estimates, so that
        preparing stays quick (the rings are megabytes; a BEFORE that becomes
        AFTER is prepared while audio runs). */
    enum class CaptureRings { sizedNow, sizedLater };

    /** [message, audio and delay thread not using the engine] Sizes the work
        buffers for `maxBlock` and (sizedNow) the capture rings for four
        seconds, prepares every meter and resets the readings. The applied
        gain survives. Rings of the right size from an earlier prepare are
        kept and handed over at once. */
    void prepare (double sampleRate, int maxBlock, CaptureRings rings = CaptureRings::sizedNow);

    /** [delay thread, or while the audio thread does not use the engine]
        Makes the capture rings for the prepared rate when there are none and
        hands them to the audio thread, which captures from its next block on
        (until then it captures nothing). Returns whether the rings exist. */
    bool prepareCapture();

    /** [message, audio and delay thread stopped] Frees the work buffers and
        capture rings; until the next prepare, processAfterBlock does nothing
        and copyCapture copies nothing. Readings and requests stay. */
    void release();

    /** prepare has sized the work buffers and release has not freed them since. */
    bool isPrepared() const noexcept { return blockSize > 0; }

    /** [audio] One host block, read and overwritten in place. Channel 0 is
        left, channel 1 (when present) right, further channels are left
        alone. `offline` is the host's non-realtime render state. Blocks
        longer than the prepared maximum are processed in chunks with the
        same result. */
    void processAfterBlock (Registry& registry, float* const* channels, int numChannels, int numSamples, bool offline) noexcept;

    /** [delay thread] Copies the newest samples of both capture rings, oldest
        first, and returns how many (at most `capacity`); 0 when nothing is
        captured yet or the audio thread overwrote the range during the copy. */
    int copyCapture (float* destBefore, float* destAfter, int capacity) noexcept;

    /** [audio] Window of both sliding-window meters, 3, 10 or 30 s; takes effect at the next 100 ms block. */
    void setWindowSeconds (int seconds) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }
    /** Samples in each capture ring, 0 while there are none. */
    int getCaptureSize() const noexcept
    {
        const auto* rings = capture.load (std::memory_order_acquire);
        return rings != nullptr ? (int) rings->before.size() : 0;
    }

    //==============================================================================
    // Inputs the processor writes on the audio thread before every block
    // (read by the engine on the same thread).
    int measureMode = kContinuous; // 0 CONTINUOUS, 1 MEASURE
    double trimDb = 0.0;           // user trim, ±12 dB
    int pairIndex = 0;             // 0 … 7
    int listenIndex = kProcessed;  // 0 PROCESSED, 1 ORIGINAL, 2 DELTA

    /** [audio, processor every block; message on STOP] → [audio]. */
    std::atomic<bool> frozen { false };

    /** Delay in samples × 2, plus 1 when the chain inverts polarity.
        [delay thread, or audio for a manual delay] → [audio, once per block]. */
    std::atomic<int> delayCode { 0 };

    /** Offline renders get the compensated output (true) or the AFTER input unchanged.
        [message] → [audio]. */
    std::atomic<bool> renderCompensated { false };

    /** Compensation restored from the saved project. [message] → [audio, when
        fixedRestoreRequest is taken]. */
    std::atomic<double> fixedDb { 0.0 };

    //==============================================================================
    // Requests: [message] sets them, [audio] takes them by exchanging them back
    // to false at its next processed sample.
    std::atomic<bool> resetRequest { false };        // RESET; also raised on a new link
    std::atomic<bool> measureResetRequest { false }; // MEASURE pressed: restart the measured meters
    std::atomic<bool> fixedRestoreRequest { false }; // take fixedDb as the compensation
    std::atomic<bool> stopRequest { false };         // STOP: the measured difference becomes the compensation

    /** MEASURE is running. [message] sets and clears it; [audio] reads it once per sample. */
    std::atomic<bool> measuring { false };

    //==============================================================================
    // Published: [audio] stores, [editor, processor state] load.
    LoudnessReadings beforeReadings; // aligned BEFORE signal
    LoudnessReadings afterReadings;  // AFTER input, before compensation

    std::atomic<int> linkStatus { kLinkNoBefore };  // every block
    std::atomic<double> appliedGainDb { 0.0 };      // every 32 samples; [message] also on state restore
    std::atomic<double> compensationDb { 0.0 };     // every 32 processed samples; [message] also on state restore
    std::atomic<double> levelDifferenceDb { std::numeric_limits<double>::quiet_NaN() }; // NaN = none yet

    /** The 60 s history; its historyCount and entries are published as it says. */
    LoudnessHistory history;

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
    int processRun (const float* left, const float* right, int start, int last) noexcept;
    /** The gains of samples [from, to) while nothing is processed: the
        compensation, trim included, returns to 0 dB along the smoother's
        ramp, or with `hold` (a block the BEFORE delivers late) stays where
        it is headed. */
    void runGainsOutsideProcessing (int from, int to, bool hold) noexcept;
    /** Writes samples [from, to) of the output for listen choice `index`,
        crossfading while its weight is still rising. */
    void writeOutput (float* left, float* right, bool stereo, int from, int to, int index) noexcept;
    void resetAll() noexcept;
    void publishReadings() noexcept;
    void publishGain() noexcept;
    void publishTarget() noexcept;

    struct ValidRange
    {
        int start = 0, end = 0;
    };
    ValidRange readAligned (const Slot& slot, int64_t written, int64_t end, int length, float* left, float* right) noexcept;

    void shapeAligned (int length, bool stereo, ValidRange valid) noexcept;
    void measurePeaks (const float* left, const float* right, int first, int last) noexcept;
    struct Capture
    {
        explicit Capture (size_t size) : before (size), after (size) {}
        std::vector<float> before, after; // unaligned BEFORE and AFTER, mono, N samples each
    };

    void writeCapture (Capture&, int64_t start, const float* left, const float* right, bool stereo, int length) noexcept;

    // Everything below is [audio] state, sized and reset in prepare [message].

    // The block's inputs, sanitised once per block.
    double blockTrimDb = 0.0;
    bool blockMeasureMode = false;

    LoudnessMeter beforeMeter, afterMeter;
    LoudnessMeter beforeMeasuredMeter, afterMeasuredMeter;
    WindowedLoudness beforeWindow, afterWindow;
    TruePeakMeter beforeLeftPeak, beforeRightPeak, afterLeftPeak, afterRightPeak;
    double beforeMaxPeak = 0.0, afterMaxPeak = 0.0;
    double beforeMeasuredMaxPeak = 0.0, afterMeasuredMaxPeak = 0.0;

    CompensationController compensation;

    double sampleRate = 48000.0;
    int blockSize = 0; // 0 until prepared: processAfterBlock does nothing

    std::vector<float> alignedLeft, alignedRight;   // BEFORE at the current delay, then as heard (shapeAligned)
    std::vector<float> previousLeft, previousRight; // BEFORE at the previous delay, during a delay crossfade
    std::vector<float> rawLeft, rawRight;           // BEFORE at zero delay, for the capture
    std::vector<float> beforePeaks, afterPeaks;     // true peak of each processed sample of the chunk
    std::vector<float> gains;                       // linear gain of each sample of the chunk

    // Capture for the delay thread: [audio] writes the samples (relaxed
    // atomic_ref) and then advances captureWritePosition once per chunk
    // (release); [delay thread] copies and validates against it (acquire).
    // The rings are owned by captureStorage, which prepareCapture fills
    // [delay] and prepare or release empty [message, threads not using the
    // engine]; `capture` hands them over: prepareCapture stores it (release),
    // [audio] loads it once per block and copyCapture once per copy (acquire).
    std::unique_ptr<Capture> captureStorage;
    std::atomic<Capture*> capture { nullptr };
    size_t captureSize = 0; // N for the prepared rate; 0 until prepared [message, prepare]
    std::atomic<int64_t> captureWritePosition { 0 };

    std::array<float, 3> listenWeights { 1.0f, 0.0f, 0.0f }; // PROCESSED, ORIGINAL, DELTA; sum 1
    float fadeStep = 1.0f / 960.0f;

    SlotFollower follower;

    int currentDelay = -1; // −1: none taken yet since prepare
    int previousDelay = 0;
    float delayFade = 1.0f; // 1: no delay crossfade running
    float currentSign = 1.0f, previousSign = 1.0f;
    float heldLeft = 0.0f, heldRight = 0.0f; // last valid aligned BEFORE sample
};
} // namespace ov
