#include "dsp/AfterEngine.h"

#include "dsp/DelayCode.h"
#include "dsp/Levels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

namespace ov
{
namespace
{
constexpr double kListenFadeSeconds = 0.02;
constexpr double kCaptureSeconds = 4.0;
constexpr double kTrimLimitDb = 12.0;
constexpr float kLargestSample = std::numeric_limits<float>::max();

// A request is taken once: the cheap load keeps the exchange (a locked
// instruction) off the per-sample path while nothing is asked.
bool take (std::atomic<bool>& request) noexcept
{
    return request.load (std::memory_order_relaxed) && request.exchange (false, std::memory_order_acq_rel);
}

float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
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

    for (auto* buffer : { &alignedLeft, &alignedRight, &previousLeft, &previousRight, &rawLeft, &rawRight })
        buffer->assign ((size_t) blockSize, 0.0f);
    beforePeaks.assign ((size_t) blockSize, 0.0f);
    afterPeaks.assign ((size_t) blockSize, 0.0f);
    gains.assign ((size_t) blockSize, 1.0f);

    // Rings of the right size are kept: the copy only ever reads what was
    // written since the position restarted at 0.
    capture.store (nullptr, std::memory_order_relaxed);
    captureSize = (size_t) std::bit_ceil ((uint64_t) std::ceil (kCaptureSeconds * sampleRate));
    if (captureStorage != nullptr && captureStorage->before.size() != captureSize)
        captureStorage.reset();
    captureWritePosition.store (0, std::memory_order_release);
    if (rings == CaptureRings::sizedNow || captureStorage != nullptr)
        prepareCapture();

    for (auto* meter : { &beforeMeter, &afterMeter, &beforeMeasuredMeter, &afterMeasuredMeter })
        meter->prepare (sampleRate);
    beforeWindow.prepare (sampleRate);
    afterWindow.prepare (sampleRate);
    for (auto* meter : { &beforeLeftPeak, &beforeRightPeak, &afterLeftPeak, &afterRightPeak })
        meter->prepare (sampleRate);

    compensation.prepare (sampleRate);
    history.prepare (sampleRate);

    resetAll();

    resetRequest.store (false);
    measureResetRequest.store (false);
    stopRequest.store (false);

    heldLeft = heldRight = 0.0f;
    listenWeights = { 1.0f, 0.0f, 0.0f };
    fadeStep = (float) (1.0 / (kListenFadeSeconds * sampleRate));
    follower.reset();
    currentDelay = -1;
    previousDelay = 0;
    delayFade = 1.0f;
    currentSign = previousSign = 1.0f;
    linkStatus.store (kLinkNoBefore, std::memory_order_relaxed);
}

bool AfterEngine::prepareCapture()
{
    if (capture.load (std::memory_order_acquire) != nullptr)
        return true;
    if (captureSize == 0)
        return false; // not prepared

    if (captureStorage == nullptr)
        captureStorage = std::make_unique<Capture> (captureSize); // zeroed here, not on the audio thread
    capture.store (captureStorage.get(), std::memory_order_release);
    return true;
}

void AfterEngine::release()
{
    blockSize = 0;
    for (auto* buffer : { &alignedLeft, &alignedRight, &previousLeft, &previousRight, &rawLeft, &rawRight })
        std::vector<float>().swap (*buffer);
    for (auto* buffer : { &beforePeaks, &afterPeaks, &gains })
        std::vector<float>().swap (*buffer);

    capture.store (nullptr, std::memory_order_relaxed);
    captureStorage.reset();
    captureSize = 0;
    captureWritePosition.store (0, std::memory_order_release);
}

void AfterEngine::setWindowSeconds (int seconds) noexcept
{
    beforeWindow.setWindowSeconds (seconds);
    afterWindow.setWindowSeconds (seconds);
}

//==============================================================================
void AfterEngine::processAfterBlock (Registry& registry, float* const* channels, int numChannels, int numSamples, bool offline) noexcept
{
    if (channels == nullptr || numChannels < 1 || numSamples < 1 || blockSize < 1 || alignedLeft.empty())
        return;

    float* const leftChannel = channels[0];
    if (leftChannel == nullptr)
        return;

    // A missing second channel pointer makes the block mono instead of a crash.
    float* const rightChannel = numChannels >= 2 ? channels[1] : nullptr;
    const bool stereo = rightChannel != nullptr;

    // Follow the pair's slot: where this block sits in the BEFORE stream.
    const int pair = std::clamp (pairIndex, 0, kSlotCount - 1);
    const auto link = follower.follow (registry, pair, numSamples, sampleRate);
    linkStatus.store (link.linkStatus, std::memory_order_relaxed);
    if (link.resetRequested)
        resetRequest.store (true, std::memory_order_release);

    const Slot& slot = registry.slot (pair);
    const bool fresh = link.fresh;

    // The rings appear once the delay thread has made them; until then nothing is captured.
    Capture* const rings = capture.load (std::memory_order_acquire);

    // Delay and polarity, read once; a change during a crossfade waits for it to end.
    const int code = delayCode.load (std::memory_order_relaxed);
    const int delay = delayFromCode (code, (int) sampleRate);
    const float sign = invertedFromCode (code) ? -1.0f : 1.0f;

    if (currentDelay < 0)
    {
        currentDelay = delay;
        currentSign = sign;
    }
    else if (delayFade >= 1.0f && (delay != currentDelay || sign != currentSign))
    {
        previousDelay = currentDelay;
        previousSign = currentSign;
        delayFade = 0.0f;
        currentDelay = delay;
        currentSign = sign;
    }

    // ORIGINAL and DELTA never reach an offline render, and an uncompensated
    // render leaves the AFTER input untouched.
    int target = kProcessed;
    bool writesOutput = true;
    if (offline)
    {
        listenWeights = { 1.0f, 0.0f, 0.0f };
        writesOutput = renderCompensated.load (std::memory_order_relaxed);
    }
    else
    {
        target = std::clamp (listenIndex, kProcessed, kDelta);
    }

    blockTrimDb = std::isfinite (trimDb) ? std::clamp (trimDb, -kTrimLimitDb, kTrimLimitDb) : 0.0;
    blockMeasureMode = measureMode == kMeasure;

    for (int offset = 0; offset < numSamples;)
    {
        // Chunks of at most the prepared length keep the work buffers bounded
        // when a host delivers a longer block than it announced.
        const int m = std::min (blockSize, numSamples - offset);
        const int64_t end = link.readPosition - (numSamples - offset - m);

        ValidRange valid;
        bool capture = false;

        if (fresh || listenWeights[kOriginal] > 0.0f || listenWeights[kDelta] > 0.0f)
        {
            valid = readAligned (slot, link.writePosition, end - currentDelay, m, alignedLeft.data(), alignedRight.data());

            if (delayFade < 1.0f)
                readAligned (slot, link.writePosition, end - previousDelay, m, previousLeft.data(), previousRight.data());

            if (fresh && rings != nullptr)
                capture = slot.read (end, m, rawLeft.data(), rawRight.data());
        }

        const int64_t captureStart = captureWritePosition.load (std::memory_order_relaxed);
        float* const left = leftChannel + offset;
        float* const right = stereo ? rightChannel + offset : left;

        if (capture)
            writeCapture (*rings, captureStart, left, right, stereo, m);

        shapeAligned (m, stereo, valid);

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
            writeOutput (left, right, stereo, 0, first, kProcessed);
            writeOutput (left, right, stereo, first, last, target);
            writeOutput (left, right, stereo, last, m, kProcessed);
        }

        if (capture)
            captureWritePosition.store (captureStart + m, std::memory_order_release);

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

    const bool isMeasuring = measuring.load (std::memory_order_relaxed);

    // The run ends where something reads what the meters have seen: a gain
    // segment's start (the target), a history entry (the readings), or the
    // end of a 100 ms block (the windowed pair, updated with it).
    const int toSegmentStart = compensation.atSegmentStart() ? 1 : compensation.samplesLeftInSegment() + 1;
    const int length = std::min ({ last - start, toSegmentStart, history.samplesUntilEntry(), beforeMeter.samplesToBlockEnd() });
    const int end = start + length;
    const bool completesBlock = length == beforeMeter.samplesToBlockEnd();

    const float* const beforeLeft = alignedLeft.data() + start;
    const float* const beforeRight = alignedRight.data() + start;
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
        const bool isFrozen = frozen.load (std::memory_order_relaxed);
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

    if (history.advance (length))
    {
        publishReadings();
        history.append (beforeMeter.shortTermLufs(), afterMeter.shortTermLufs(), compensation.appliedGainDb());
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

void AfterEngine::writeOutput (float* left, float* right, bool stereo, int from, int to, int index) noexcept
{
    const float* const beforeLeft = alignedLeft.data();
    const float* const beforeRight = alignedRight.data();
    const float* const gain = gains.data();

    // Gain up to +36 dB must not turn a huge finite sample into an
    // infinity; NaN from the host passes through as it came.
    const auto limited = [] (float x) noexcept { return std::clamp (x, -kLargestSample, kLargestSample); };

    // While the chosen weight rises, every sample mixes the three.
    int i = from;
    for (; i < to && listenWeights[(size_t) index] < 1.0f; ++i)
    {
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k)
        {
            auto& w = listenWeights[(size_t) k];
            w = k == index ? std::min (w + fadeStep, 1.0f) : std::max (w - fadeStep, 0.0f);
            sum += w;
        }
        for (auto& w : listenWeights)
            w /= sum;

        const float pl = gain[i] * left[i];
        const float pr = gain[i] * right[i];
        const float bL = beforeLeft[i];
        const float bR = beforeRight[i];
        float outL, outR;
        if (listenWeights[(size_t) index] == 1.0f)
        {
            outL = index == kProcessed ? pl : index == kOriginal ? bL : pl - bL;
            outR = index == kProcessed ? pr : index == kOriginal ? bR : pr - bR;
        }
        else
        {
            const auto& w = listenWeights;
            outL = w[0] * pl + w[1] * bL + w[2] * (pl - bL);
            outR = w[0] * pr + w[1] * bR + w[2] * (pr - bR);
        }

        left[i] = limited (outL);
        if (stereo)
            right[i] = limited (outR);
    }

    // Settled: one choice for the rest, a loop each.
    const auto settled = [&] (float* channel, const float* before) noexcept
    {
        if (index == kProcessed)
            for (int j = i; j < to; ++j)
                channel[j] = limited (gain[j] * channel[j]);
        else if (index == kOriginal)
            for (int j = i; j < to; ++j)
                channel[j] = limited (before[j]);
        else
            for (int j = i; j < to; ++j)
                channel[j] = limited (gain[j] * channel[j] - before[j]);
    };
    settled (left, beforeLeft);
    if (stereo)
        settled (right, beforeRight);
}

AfterEngine::ValidRange AfterEngine::readAligned (const Slot& slot, int64_t written, int64_t end, int length,
                                                  float* left, float* right) noexcept
{
    // Positions that are negative, already overwritten in the slot's ring or
    // not yet written are outside the valid range.
    const int64_t start = end - length;
    int64_t vs = std::clamp<int64_t> (std::max<int64_t> (written - kRingSize, 0) - start, 0, length);
    int64_t ve = std::clamp<int64_t> (written - start, 0, length);

    if (ve <= vs || ! slot.read (start + ve, (int) (ve - vs), left + vs, right + vs))
        vs = ve = 0;

    std::fill (left, left + vs, 0.0f);
    std::fill (right, right + vs, 0.0f);
    std::fill (left + ve, left + length, 0.0f);
    std::fill (right + ve, right + length, 0.0f);
    return { (int) vs, (int) ve };
}

void AfterEngine::shapeAligned (int length, bool stereo, ValidRange valid) noexcept
{
    // The aligned BEFORE as it is heard and metered, in place: polarity, the
    // delay crossfade, and outside the valid range the last valid sample repeated.
    // A mono AFTER hears the average of BEFORE's two rings on its one channel.
    const auto heard = [stereo] (float left, float right, float sign) noexcept -> std::pair<float, float>
    {
        if (stereo)
            return { left * sign, right * sign };
        const auto mono = 0.5f * (left + right) * sign;
        return { mono, mono };
    };

    float* const left = alignedLeft.data();
    float* const right = alignedRight.data();

    if (delayFade >= 1.0f)
    {
        // No delay crossfade: the same steps, stretch by stretch.
        std::fill (left, left + valid.start, heldLeft);
        std::fill (right, right + valid.start, heldRight);
        const float sign = currentSign;
        if (stereo)
        {
            for (int i = valid.start; i < valid.end; ++i)
            {
                left[i] = finiteOrZero (left[i] * sign);
                right[i] = finiteOrZero (right[i] * sign);
            }
        }
        else
        {
            for (int i = valid.start; i < valid.end; ++i)
                left[i] = right[i] = finiteOrZero (0.5f * (left[i] + right[i]) * sign);
        }
        if (valid.end > valid.start)
        {
            heldLeft = left[valid.end - 1];
            heldRight = right[valid.end - 1];
        }
        std::fill (left + valid.end, left + length, heldLeft);
        std::fill (right + valid.end, right + length, heldRight);
        return;
    }

    for (int i = 0; i < length; ++i)
    {
        const auto k = (size_t) i;
        auto [bL, bR] = heard (left[k], right[k], currentSign);

        if (delayFade < 1.0f)
        {
            delayFade = std::min (delayFade + fadeStep, 1.0f);
            if (delayFade < 1.0f)
            {
                const auto [pL, pR] = heard (previousLeft[k], previousRight[k], previousSign);
                bL = pL + delayFade * (bL - pL);
                bR = pR + delayFade * (bR - pR);
            }
        }

        if (i >= valid.start && i < valid.end)
        {
            // A non-finite BEFORE sample would otherwise be held and
            // repeated, and reach DELTA even when the chain removed it.
            heldLeft = finiteOrZero (bL);
            heldRight = finiteOrZero (bR);
        }

        left[k] = heldLeft;
        right[k] = heldRight;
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
    beforeLeftPeak.process (alignedLeft.data() + first, count, beforePeaks.data() + first);
    beforeRightPeak.process (alignedRight.data() + first, count, beforePeaks.data() + first);
    afterLeftPeak.process (left + first, count, afterPeaks.data() + first);
    afterRightPeak.process (right + first, count, afterPeaks.data() + first);
}

void AfterEngine::writeCapture (Capture& rings, int64_t start, const float* left, const float* right, bool stereo, int length) noexcept
{
    // Both mono mixes are formed in place first (BEFORE into rawLeft, then
    // AFTER into rawRight). The delay estimator correlates them: a NaN would
    // spoil a whole run.
    float* const before = rawLeft.data();
    float* const after = rawRight.data();
    for (int i = 0; i < length; ++i)
        before[i] = finiteOrZero (0.5f * (before[i] + after[i]));
    if (stereo)
        for (int i = 0; i < length; ++i)
            after[i] = finiteOrZero (0.5f * (left[i] + right[i]));
    else
        for (int i = 0; i < length; ++i)
            after[i] = finiteOrZero (left[i]);

    std::atomic_thread_fence (std::memory_order_release); // see copyCapture

    // At most two stretches of the ring, each written in order.
    const auto size = (int64_t) rings.before.size();
    for (int i = 0; i < length;)
    {
        const auto index = (start + i) & (size - 1);
        const int stretch = (int) std::min<int64_t> (length - i, size - index);
        float* const toBefore = rings.before.data() + index;
        float* const toAfter = rings.after.data() + index;
        for (int j = 0; j < stretch; ++j)
        {
            std::atomic_ref<float> (toBefore[j]).store (before[i + j], std::memory_order_relaxed);
            std::atomic_ref<float> (toAfter[j]).store (after[i + j], std::memory_order_relaxed);
        }
        i += stretch;
    }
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

    history.reset();
    compensation.forgetLevelDifference();
    levelDifferenceDb.store (compensation.levelDifferenceDb(), std::memory_order_relaxed);
    publishReadings();
}

void AfterEngine::publishReadings() noexcept
{
    store (beforeReadings, beforeMeter, beforeMaxPeak, beforeMeasuredMeter, beforeMeasuredMaxPeak);
    store (afterReadings, afterMeter, afterMaxPeak, afterMeasuredMeter, afterMeasuredMaxPeak);
}

void AfterEngine::publishGain() noexcept
{
    appliedGainDb.store (compensation.appliedGainDb(), std::memory_order_relaxed);
}

void AfterEngine::publishTarget() noexcept
{
    compensationDb.store (compensation.compensationDb(), std::memory_order_relaxed);
    levelDifferenceDb.store (compensation.levelDifferenceDb(), std::memory_order_relaxed);
}

//==============================================================================
int AfterEngine::copyCapture (float* destBefore, float* destAfter, int capacity) noexcept
{
    Capture* const rings = capture.load (std::memory_order_acquire);
    if (rings == nullptr || capacity < 1 || destBefore == nullptr || destAfter == nullptr)
        return 0;

    const auto size = (int64_t) rings->before.size();
    const int64_t written = captureWritePosition.load (std::memory_order_acquire);
    const int64_t k = std::max<int64_t> (0, std::min<int64_t> ({ (int64_t) capacity, written, size - blockSize }));
    const int64_t first = written - k;

    for (int64_t i = 0; i < k; ++i)
    {
        const auto index = (size_t) ((first + i) & (size - 1));
        destBefore[i] = std::atomic_ref<float> (rings->before[index]).load (std::memory_order_relaxed);
        destAfter[i] = std::atomic_ref<float> (rings->after[index]).load (std::memory_order_relaxed);
    }

    // The audio thread fences (release) before it writes a chunk, so if any
    // sample copied above came from a chunk still being written, the position
    // read here is at least that chunk's start, and the chunk's end at most
    // one block further. Anything that far ahead may have overwritten the
    // oldest copied sample.
    std::atomic_thread_fence (std::memory_order_acquire);
    const int64_t writtenAfter = captureWritePosition.load (std::memory_order_relaxed);

    if (k < 1 || writtenAfter + blockSize > first + size)
        return 0;

    return (int) k;
}
} // namespace ov
