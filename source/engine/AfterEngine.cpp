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
void AfterEngine::prepare (double rate, int maxBlock, CaptureRings rings, const ChannelLayout& busLayout)
{
    sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : 48000.0;
    blockSize = std::max (1, maxBlock);
    layout = busLayout;
    meteredChannels = std::max (2, layout.channelCount);
    const auto fadeStep = (float) (1.0 / (kListenFadeSeconds * sampleRate));

    aligned.prepare (blockSize, fadeStep, layout);
    listen.prepare (fadeStep);
    for (int c = 0; c < kMaxChannels; ++c)
    {
        raw[(size_t) c].assign (c < meteredChannels ? (size_t) blockSize : 0, 0.0f);
        rawPointers[(size_t) c] = raw[(size_t) c].data();
    }
    beforePeaks.assign ((size_t) blockSize, 0.0f);
    afterPeaks.assign ((size_t) blockSize, 0.0f);
    gains.assign ((size_t) blockSize, 1.0f);

    // Rings kept from an earlier prepare are handed over at once.
    capture.setRate (sampleRate);
    if (rings == CaptureRings::sizedNow || capture.holdsRings())
        capture.make();

    // Mono is metered as today: as a stereo pair of its one channel.
    const auto& metered = layout.isMultichannel() ? layout : ChannelLayout::stereo();
    for (auto* meter : { &beforeMeter, &afterMeter, &beforeMeasuredMeter, &afterMeasuredMeter })
        meter->prepare (sampleRate, metered);
    beforeWindow.prepare (sampleRate);
    afterWindow.prepare (sampleRate);
    beforePeak.resize ((size_t) meteredChannels);
    afterPeak.resize ((size_t) meteredChannels);
    for (int c = 0; c < meteredChannels; ++c)
    {
        beforePeak[(size_t) c].prepare (sampleRate);
        afterPeak[(size_t) c].prepare (sampleRate);
    }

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
    for (auto& buffer : raw)
        std::vector<float>().swap (buffer);
    rawPointers.fill (nullptr);
    for (auto* buffer : { &beforePeaks, &afterPeaks, &gains })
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

    // Mono and stereo as they always were: a missing second channel pointer
    // makes the block mono instead of a crash. A multichannel block must
    // bring every channel of the layout; a host that hands over fewer gets
    // its audio back untouched rather than channels metered as others.
    std::array<float*, kMaxChannels> out {};
    int outCount = 0;
    if (layout.isMultichannel())
    {
        if (numChannels < layout.channelCount)
            return;
        for (int c = 0; c < layout.channelCount; ++c)
            if ((out[(size_t) c] = channels[c]) == nullptr)
                return;
        outCount = layout.channelCount;
    }
    else
    {
        if ((out[0] = channels[0]) == nullptr)
            return;
        out[1] = numChannels >= 2 ? channels[1] : nullptr;
        outCount = out[1] != nullptr ? 2 : 1;
    }

    frozenValue.store (controls.frozen, std::memory_order_relaxed);

    // Follow the pair's slot: where this block sits in the BEFORE stream.
    const int pair = std::clamp (controls.pairIndex, 0, kSlotCount - 1);
    const auto link = follower.follow (registry, pair, numSamples, sampleRate, layout.channelCount);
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
                captures = slot.read (end, m, rawPointers.data(), std::max (2, layout.channelCount));
        }

        const int64_t captureStart = capture.writePosition();

        // The chunk's channels: what is metered (a mono block as a pair of
        // its one channel) and what is written.
        std::array<float*, kMaxChannels> chunk {};
        Channels after;
        after.count = meteredChannels;
        for (int c = 0; c < outCount; ++c)
            chunk[(size_t) c] = out[(size_t) c] + offset;
        for (int c = 0; c < meteredChannels; ++c)
            after.at[(size_t) c] = c < outCount ? chunk[(size_t) c] : chunk[0];

        if (captures)
            captureMixes (*rings, captureStart, after, m);

        aligned.shape (m, outCount > 1, valid);

        // Only the valid samples of a fresh block are processed, and they are
        // one run: its true peaks are measured ahead, meter by meter.
        const int first = fresh ? valid.start : 0;
        const int last = fresh ? valid.end : 0;
        measurePeaks (after, first, last);

        // Meters stand still outside the processed samples while the gain
        // returns to 0 dB, or holds through a block the BEFORE delivers late.
        // The output comes last: it overwrites the input.
        runGainsOutsideProcessing (0, first, link.late);
        for (int i = first; i < last;)
            i = processRun (after, i, last);
        runGainsOutsideProcessing (last, m, link.late);

        if (writesOutput)
        {
            const float* const* before = aligned.channels();
            listen.write (chunk.data(), outCount, 0, first, kProcessed, before, gains.data());
            listen.write (chunk.data(), outCount, first, last, target, before, gains.data());
            listen.write (chunk.data(), outCount, last, m, kProcessed, before, gains.data());
        }

        if (captures)
            capture.advance (captureStart + m);

        offset += m;
    }
}

int AfterEngine::processRun (const Channels& after, int start, int last) noexcept
{
    if (take (resetRequest))
    {
        // The reset restarts the true-peak meters at this sample.
        resetAll();
        measurePeaks (after, start, last);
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

    // Mono and stereo take the meters' two-channel entry, which costs the
    // least per run; a multichannel bus its channel entry.
    std::array<const float*, kMaxChannels> beforeRun, afterRun;
    for (int c = 0; c < meteredChannels; ++c)
        beforeRun[(size_t) c] = aligned.channels()[c] + start;
    const float* const* afterAt = after.from (start, afterRun);
    const auto meter = [&] (LoudnessMeter& beforeSide, LoudnessMeter& afterSide) noexcept
    {
        if (layout.isMultichannel())
            LoudnessMeter::processTwo (beforeSide, beforeRun.data(), afterSide, afterAt, length);
        else
            LoudnessMeter::processTwo (beforeSide, beforeRun[0], beforeRun[1], afterSide, afterAt[0], afterAt[1], length);
    };
    meter (beforeMeter, afterMeter);

    // The windowed pair sees the same K-weighted blocks as the continuous
    // meters, which it is reset with.
    if (completesBlock)
    {
        beforeWindow.addBlock (beforeMeter.newestBlockPower());
        afterWindow.addBlock (afterMeter.newestBlockPower());
        WindowedLoudness::updatePair (beforeWindow, afterWindow);
    }

    if (isMeasuring)
        meter (beforeMeasuredMeter, afterMeasuredMeter);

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

void AfterEngine::measurePeaks (const Channels& after, int first, int last) noexcept
{
    // Each meter takes the whole run at once and raises every sample's peak
    // to its own estimate: the largest of the channels, as sample by sample,
    // at a fraction of the cost.
    if (last <= first)
        return;

    const int count = last - first;
    std::fill (beforePeaks.begin() + first, beforePeaks.begin() + last, 0.0f);
    std::fill (afterPeaks.begin() + first, afterPeaks.begin() + last, 0.0f);
    for (int c = 0; c < meteredChannels; ++c)
        beforePeak[(size_t) c].process (aligned.channels()[c] + first, count, beforePeaks.data() + first);
    for (int c = 0; c < meteredChannels; ++c)
        afterPeak[(size_t) c].process (after.at[(size_t) c] + first, count, afterPeaks.data() + first);
}

void AfterEngine::captureMixes (CaptureRing::Rings& rings, int64_t start, const Channels& after, int length) noexcept
{
    float* const beforeMix = raw[0].data();
    float* const afterMix = raw[1].data();
    if (! layout.isMultichannel())
    {
        capture.write (rings, start, beforeMix, afterMix, after.at[0], after.at[1], after.at[1] != after.at[0], length);
        return;
    }

    // One delay and polarity for the whole bus, found on the mean of its
    // channels but the LFE (its band says little about a chain's timing).
    // BEFORE's mix goes into its first raw channel, then AFTER's into the
    // second, which BEFORE's mix no longer needs.
    std::array<int, kMaxChannels> mixed {};
    int count = 0;
    for (int c = 0; c < layout.channelCount; ++c)
        if (! layout.isLfe (c))
            mixed[(size_t) count++] = c;
    const float scale = 1.0f / (float) count;

    const auto mix = [&] (const auto& channelAt, float* into) noexcept
    {
        for (int i = 0; i < length; ++i)
        {
            float sum = 0.0f;
            for (int k = 0; k < count; ++k)
                sum += channelAt (mixed[(size_t) k])[i];
            into[i] = sum * scale;
        }
    };
    mix ([this] (int c) { return raw[(size_t) c].data(); }, beforeMix);
    mix ([&after] (int c) { return after.at[(size_t) c]; }, afterMix);
    capture.writeMixes (rings, start, beforeMix, afterMix, length);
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
    for (int c = 0; c < meteredChannels; ++c)
    {
        beforePeak[(size_t) c].reset();
        afterPeak[(size_t) c].reset();
    }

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
