#include "engine/AfterEngine.h"

#include "engine/DelayCode.h"
#include "dsp/Levels.h"

#include <algorithm>
#include <cmath>

namespace ov
{
namespace
{
constexpr double kListenFadeSeconds = 0.02;
constexpr double kTrimLimitDb = 12.0;

// A request is taken once: the cheap load keeps the exchange (a locked
// instruction) off the per-sample path while nothing is asked.
bool take (std::atomic<bool>& request) noexcept
{
    return request.load (std::memory_order_relaxed) && request.exchange (false, std::memory_order_acq_rel);
}

void store (LoudnessReadings& readings, const LoudnessMeter& meter, double maxPeak,
            const LoudnessMeter& measuredMeter, double measuredMaxPeak) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    const double truePeak = peakToDb (maxPeak);
    readings.momentaryLufs.store (meter.momentaryLufs(), relaxed);
    readings.shortTermLufs.store (meter.shortTermLufs(), relaxed);
    readings.integratedLufs.store (meter.integratedLufs(), relaxed);
    readings.truePeakDbtp.store (truePeak, relaxed);
    readings.plrLu.store (peakToLoudnessRatio (truePeak, meter.integratedLufs()), relaxed);
    readings.measuredLufs.store (measuredMeter.integratedLufs(), relaxed);
    readings.measuredTruePeakDbtp.store (peakToDb (measuredMaxPeak), relaxed);
}
} // namespace

//==============================================================================
void AfterEngine::prepare (double rate, int maxBlock, CaptureRings rings)
{
    sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : 48000.0;
    blockSize = std::max (1, maxBlock);
    const auto fadeStep = (float) (1.0 / (kListenFadeSeconds * sampleRate));

    aligned.prepare (blockSize, fadeStep);
    listen.prepare (fadeStep);
    rawLeft.assign ((size_t) blockSize, 0.0f);
    rawRight.assign ((size_t) blockSize, 0.0f);
    beforePeaks.assign ((size_t) blockSize, 0.0f);
    afterPeaks.assign ((size_t) blockSize, 0.0f);
    gains.assign ((size_t) blockSize, 1.0f);

    // Rings kept from an earlier prepare are handed over at once.
    capture.setRate (sampleRate);
    if (rings == CaptureRings::sizedNow || capture.holdsRings())
        capture.make();

    for (auto* meter : { &beforeMeter, &afterMeter, &beforeMeasuredMeter, &afterMeasuredMeter })
        meter->prepare (sampleRate);
    beforeWindow.prepare (sampleRate);
    afterWindow.prepare (sampleRate);
    for (auto* meter : { &beforeLeftPeak, &beforeRightPeak, &afterLeftPeak, &afterRightPeak })
        meter->prepare (sampleRate);

    compensation.prepare (sampleRate);
    historyValue.prepare (sampleRate);

    resetAll();

    resetRequest.store (false);
    measureResetRequest.store (false);
    stopRequest.store (false);

    follower.reset();
    published.linkStatus.store (kLinkNoBefore, std::memory_order_relaxed);
}

void AfterEngine::release()
{
    blockSize = 0;
    aligned.release();
    for (auto* buffer : { &rawLeft, &rawRight, &beforePeaks, &afterPeaks, &gains })
        std::vector<float>().swap (*buffer);
    capture.release();
}

void AfterEngine::setWindowSeconds (int seconds) noexcept
{
    beforeWindow.setWindowSeconds (seconds);
    afterWindow.setWindowSeconds (seconds);
}

void AfterEngine::requestMeasure() noexcept
{
    measureResetRequest.store (true);
    measuringValue.store (true);
}

bool AfterEngine::requestStop() noexcept
{
    if (! measuringValue.exchange (false))
        return false;

    frozenValue.store (true);
    stopRequest.store (true);
    return true;
}

void AfterEngine::restoreCompensation (double fixed, double trimDb) noexcept
{
    // The published copies first, so the editor shows the restored value at
    // once; the audio thread takes the request at its next processed sample.
    // A value that is no number restores nothing.
    if (! std::isfinite (fixed))
        return;

    const auto compensationDb = CompensationController::clampCompensation (fixed);
    fixedDb.store (compensationDb);
    published.compensationDb.store (compensationDb);
    published.appliedGainDb.store (trimDb + compensationDb);
    fixedRestoreRequest.store (true);
}

//==============================================================================
void AfterEngine::processAfterBlock (Registry& registry, const Controls& controls, float* const* channels,
                                     int numChannels, int numSamples, bool offline) noexcept
{
    if (channels == nullptr || numChannels < 1 || numSamples < 1 || blockSize < 1)
        return;

    float* const leftChannel = channels[0];
    if (leftChannel == nullptr)
        return;

    // A missing second channel pointer makes the block mono instead of a crash.
    float* const rightChannel = numChannels >= 2 ? channels[1] : nullptr;
    const bool stereo = rightChannel != nullptr;

    frozenValue.store (controls.frozen, std::memory_order_relaxed);

    // Follow the pair's slot: where this block sits in the BEFORE stream.
    const int pair = std::clamp (controls.pairIndex, 0, kSlotCount - 1);
    const auto link = follower.follow (registry, pair, numSamples, sampleRate);
    published.linkStatus.store (link.linkStatus, std::memory_order_relaxed);
    if (link.resetRequested)
        resetRequest.store (true, std::memory_order_release);

    const Slot& slot = registry.slot (pair);
    const bool fresh = link.fresh;

    // The rings appear once the delay thread has made them; until then nothing is captured.
    CaptureRing::Rings* const rings = capture.rings();

    // Delay and polarity, read once.
    const int code = delayCodeValue.load (std::memory_order_relaxed);
    aligned.takeDelay (delayFromCode (code, (int) sampleRate), invertedFromCode (code) ? -1.0f : 1.0f);

    // ORIGINAL and DELTA never reach an offline render, and an uncompensated
    // render leaves the AFTER input untouched.
    int target = kProcessed;
    bool writesOutput = true;
    if (offline)
    {
        listen.playProcessedOnly();
        writesOutput = renderCompensatedValue.load (std::memory_order_relaxed);
    }
    else
    {
        target = std::clamp (controls.listenIndex, kProcessed, kDelta);
    }

    blockTrimDb = std::isfinite (controls.trimDb) ? std::clamp (controls.trimDb, -kTrimLimitDb, kTrimLimitDb) : 0.0;
    blockMeasureMode = controls.measureMode == kMeasure;

    for (int offset = 0; offset < numSamples;)
    {
        // Chunks of at most the prepared length keep the work buffers bounded
        // when a host delivers a longer block than it announced.
        const int m = std::min (blockSize, numSamples - offset);
        const int64_t end = link.readPosition - (numSamples - offset - m);

        AlignedBefore::ValidRange valid;
        bool captures = false;

        if (fresh || listen.hearsBefore())
        {
            valid = aligned.read (slot, link.writePosition, end, m);

            if (fresh && rings != nullptr)
                captures = slot.read (end, m, rawLeft.data(), rawRight.data());
        }

        const int64_t captureStart = capture.writePosition();
        float* const left = leftChannel + offset;
        float* const right = stereo ? rightChannel + offset : left;

        if (captures)
            capture.write (*rings, captureStart, rawLeft.data(), rawRight.data(), left, right, stereo, m);

        aligned.shape (m, stereo, valid);

        // Only the valid samples of a fresh block are processed, and they are
        // one run: its true peaks are measured ahead, meter by meter.
        const int first = fresh ? valid.start : 0;
        const int last = fresh ? valid.end : 0;
        measurePeaks (left, right, first, last);

        // Meters stand still outside the processed samples while the gain
        // returns to 0 dB, or holds through a block the BEFORE delivers late.
        // The output comes last: it overwrites the input.
        runGainsOutsideProcessing (0, first, link.late);
        for (int i = first; i < last;)
            i = processRun (left, right, i, last);
        runGainsOutsideProcessing (last, m, link.late);

        if (writesOutput)
        {
            const float* const beforeLeft = aligned.left();
            const float* const beforeRight = aligned.right();
            listen.write (left, right, stereo, 0, first, kProcessed, beforeLeft, beforeRight, gains.data());
            listen.write (left, right, stereo, first, last, target, beforeLeft, beforeRight, gains.data());
            listen.write (left, right, stereo, last, m, kProcessed, beforeLeft, beforeRight, gains.data());
        }

        if (captures)
            capture.advance (captureStart + m);

        offset += m;
    }
}

int AfterEngine::processRun (const float* left, const float* right, int start, int last) noexcept
{
    if (take (resetRequest))
    {
        // The reset restarts the true-peak meters at this sample.
        resetAll();
        measurePeaks (left, right, start, last);
    }

    if (take (measureResetRequest))
    {
        beforeMeasuredMeter.reset();
        afterMeasuredMeter.reset();
        beforeMeasuredMaxPeak = afterMeasuredMaxPeak = 0.0;
    }

    if (take (fixedRestoreRequest))
    {
        compensation.restore (fixedDb.load (std::memory_order_acquire), blockTrimDb);
        publishTarget();
        publishGain();
    }

    compensation.markRunning();

    if (take (stopRequest))
    {
        compensation.takeMeasurement (beforeMeasuredMeter.integratedLufs(), afterMeasuredMeter.integratedLufs());
        publishTarget();
    }

    const bool isMeasuring = measuringValue.load (std::memory_order_relaxed);

    // The run ends where something reads what the meters have seen: a gain
    // segment's start (the target), a history entry (the readings), or the
    // end of a 100 ms block (the windowed pair, updated with it).
    const int toSegmentStart = compensation.atSegmentStart() ? 1 : compensation.samplesLeftInSegment() + 1;
    const int length = std::min ({ last - start, toSegmentStart, historyValue.samplesUntilEntry(), beforeMeter.samplesToBlockEnd() });
    const int end = start + length;
    const bool completesBlock = length == beforeMeter.samplesToBlockEnd();

    const float* const beforeLeft = aligned.left() + start;
    const float* const beforeRight = aligned.right() + start;
    LoudnessMeter::processTwo (beforeMeter, beforeLeft, beforeRight, afterMeter, left + start, right + start, length);

    // The windowed pair sees the same K-weighted blocks as the continuous
    // meters, which it is reset with.
    if (completesBlock)
    {
        beforeWindow.addBlock (beforeMeter.newestBlockPower());
        afterWindow.addBlock (afterMeter.newestBlockPower());
        WindowedLoudness::updatePair (beforeWindow, afterWindow);
    }

    if (isMeasuring)
        LoudnessMeter::processTwo (beforeMeasuredMeter, beforeLeft, beforeRight, afterMeasuredMeter, left + start, right + start, length);

    const double beforePeak = *std::max_element (beforePeaks.begin() + start, beforePeaks.begin() + end);
    const double afterPeak = *std::max_element (afterPeaks.begin() + start, afterPeaks.begin() + end);
    beforeMaxPeak = std::max (beforeMaxPeak, beforePeak);
    afterMaxPeak = std::max (afterMaxPeak, afterPeak);
    if (isMeasuring)
    {
        beforeMeasuredMaxPeak = std::max (beforeMeasuredMaxPeak, beforePeak);
        afterMeasuredMaxPeak = std::max (afterMeasuredMaxPeak, afterPeak);
    }

    // All but the last sample lie inside the segment under way.
    compensation.nextGains (0.0, gains.data() + start, length - 1);

    const bool segmentStart = compensation.atSegmentStart();
    if (segmentStart)
    {
        const bool isFrozen = frozenValue.load (std::memory_order_relaxed);
        if (blockMeasureMode)
            compensation.updateTarget (isFrozen, beforeMeasuredMeter.integratedLufs(), afterMeasuredMeter.integratedLufs(), true);
        else
            compensation.updateTarget (isFrozen, beforeWindow.windowLufs(), afterWindow.windowLufs(),
                                       beforeWindow.newestBlockAboveGate() && afterWindow.newestBlockAboveGate());
        publishTarget();
    }

    gains[(size_t) end - 1] = (float) compensation.nextGain (blockTrimDb + compensation.compensationDb());
    if (segmentStart)
        publishGain();

    if (historyValue.advance (length))
    {
        publishReadings();
        historyValue.append (beforeMeter.shortTermLufs(), afterMeter.shortTermLufs(), compensation.appliedGainDb());
    }

    return end;
}

void AfterEngine::runGainsOutsideProcessing (int from, int to, bool hold) noexcept
{
    // A BEFORE whose blocks arrive a little early or late against the AFTER's
    // (no host moves the two in lockstep) leaves AFTER blocks without new
    // BEFORE audio now and then. Releasing the gain in each of them would
    // pull the level match toward 0 dB by as much as those blocks' share;
    // the meters skip them on both sides alike, so the match itself stays.
    const double target = hold ? blockTrimDb + compensation.compensationDb() : 0.0;
    while (from < to)
    {
        const bool segmentStart = compensation.atSegmentStart();
        const int length = std::min (to - from, compensation.samplesLeftInSegment());
        compensation.nextGains (target, gains.data() + from, length);
        if (segmentStart)
            publishGain();
        from += length;
    }
}

void AfterEngine::measurePeaks (const float* left, const float* right, int first, int last) noexcept
{
    // Each meter takes the whole run at once and raises every sample's peak
    // to its own estimate: the larger of the two channels, as sample by
    // sample, at a fraction of the cost.
    if (last <= first)
        return;

    const int count = last - first;
    std::fill (beforePeaks.begin() + first, beforePeaks.begin() + last, 0.0f);
    std::fill (afterPeaks.begin() + first, afterPeaks.begin() + last, 0.0f);
    beforeLeftPeak.process (aligned.left() + first, count, beforePeaks.data() + first);
    beforeRightPeak.process (aligned.right() + first, count, beforePeaks.data() + first);
    afterLeftPeak.process (left + first, count, afterPeaks.data() + first);
    afterRightPeak.process (right + first, count, afterPeaks.data() + first);
}

//==============================================================================
void AfterEngine::resetAll() noexcept
{
    // Readings, integrated values and history start again; the compensation
    // and the gain are left alone, so RESET never loses a fixed compensation.
    for (auto* meter : { &beforeMeter, &afterMeter, &beforeMeasuredMeter, &afterMeasuredMeter })
        meter->reset();
    beforeWindow.reset();
    afterWindow.reset();
    for (auto* meter : { &beforeLeftPeak, &beforeRightPeak, &afterLeftPeak, &afterRightPeak })
        meter->reset();

    beforeMaxPeak = afterMaxPeak = 0.0;
    beforeMeasuredMaxPeak = afterMeasuredMaxPeak = 0.0;

    historyValue.reset();
    compensation.forgetLevelDifference();
    published.levelDifferenceDb.store (compensation.levelDifferenceDb(), std::memory_order_relaxed);
    publishReadings();
}

void AfterEngine::publishReadings() noexcept
{
    store (published.before, beforeMeter, beforeMaxPeak, beforeMeasuredMeter, beforeMeasuredMaxPeak);
    store (published.after, afterMeter, afterMaxPeak, afterMeasuredMeter, afterMeasuredMaxPeak);
}

void AfterEngine::publishGain() noexcept
{
    published.appliedGainDb.store (compensation.appliedGainDb(), std::memory_order_relaxed);
}

void AfterEngine::publishTarget() noexcept
{
    published.compensationDb.store (compensation.compensationDb(), std::memory_order_relaxed);
    published.levelDifferenceDb.store (compensation.levelDifferenceDb(), std::memory_order_relaxed);
}

} // namespace ov
