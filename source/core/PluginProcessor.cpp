#include "core/PluginProcessor.h"

#include "core/BusLayouts.h"
#include "core/CompactView.h"
#include "core/ParameterRules.h"
#include "core/Parameters.h"
#include "core/PluginState.h"

#include <cmath>

namespace
{
ov::ParameterValue plainValueOf (juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* parameter = state.getParameter (id);
    jassert (parameter != nullptr);
    return ov::ParameterValue (*parameter);
}

constexpr int kDelayWaitMs = 2000;
constexpr int kThreadStopMs = 4000;

const char* const listenedIds[] { ov::params::role, ov::params::pair, ov::params::mode };
} // namespace

OlvoAudioProcessor::OlvoAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      registry (ov::Registry::acquire()),
      apvts (*this, &undoManager, "OLVO", ov::params::createLayout()),
      roleValue (plainValueOf (apvts, ov::params::role)),
      pairValue (plainValueOf (apvts, ov::params::pair)),
      listenValue (plainValueOf (apvts, ov::params::listen)),
      modeValue (plainValueOf (apvts, ov::params::mode)),
      windowValue (plainValueOf (apvts, ov::params::window)),
      freezeValue (plainValueOf (apvts, ov::params::freeze)),
      trimValue (plainValueOf (apvts, ov::params::trim)),
      delayAutoValue (plainValueOf (apvts, ov::params::delayAuto)),
      delayMsValue (plainValueOf (apvts, ov::params::delayMs))
{
    // Nothing is sized here: the host has not said at which rate it will play.
    claimSweep.start();
    updateRequest.start();

    for (auto* id : listenedIds)
        apvts.addParameterListener (id, this);

    setLatencySamples (0);
}

OlvoAudioProcessor::~OlvoAudioProcessor()
{
    claimSweep.stop();
    updateRequest.stop();
    delayThread.stopThread (kThreadStopMs);

    for (auto* id : listenedIds)
        apvts.removeParameterListener (id, this);

    cancelPendingUpdate();
    prepared = false;
    updateSlotClaim (false);
    embed.reset();
}

//==============================================================================
juce::VST3ClientExtensions& OlvoAudioProcessor::compactView()
{
    if (embed == nullptr)
        embed = ov::makeCompactView (*this);

    return *embed;
}

int32_t OlvoAudioProcessor::queryIEditController (const Steinberg::TUID iid, void** obj)
{
    return compactView().queryIEditController (iid, obj);
}

int32_t OlvoAudioProcessor::queryIAudioProcessor (const Steinberg::TUID iid, void** obj)
{
    return compactView().queryIAudioProcessor (iid, obj);
}

void OlvoAudioProcessor::setIComponentHandler (Steinberg::FUnknown* handler)
{
    compactView().setIComponentHandler (handler);
}

void OlvoAudioProcessor::setIHostApplication (Steinberg::FUnknown* host)
{
    compactView().setIHostApplication (host);
}

//==============================================================================
void OlvoAudioProcessor::prepareToPlay (double newRate, int maximumExpectedSamplesPerBlock)
{
    delayThread.stopThread (kThreadStopMs);
    const juce::ScopedLock preparing (preparationLock);

    const auto rate = std::isfinite (newRate) && newRate > 0.0 ? newRate : 48000.0;

    if (const auto oldRate = sampleRate.load(); rate != oldRate)
        delayAnalysis.rescale (engine, oldRate, rate);

    {
        const juce::ScopedLock lock (slotLock);
        sampleRate = rate;
    }
    preparedBlockSize = std::max (maximumExpectedSamplesPerBlock, 1);

    // The host has settled the buses before it prepares; a layout it forced
    // on us without asking is met by its channel count, or else as stereo.
    const auto* layout = ov::buses::layoutOf (getChannelLayoutOfBus (false, 0));
    if (layout == nullptr)
        layout = ov::ChannelLayout::byChannelCount (getMainBusNumOutputChannels());
    layoutInUse.store (layout != nullptr ? layout->id : ov::LayoutId::stereo);

    // Audio and the delay thread are stopped: the AFTER side can be resized or
    // freed. A BEFORE holds none of it (it is prepared if the instance becomes
    // AFTER); the delay estimator is sized by the delay thread itself, on its
    // first run at this rate.
    const auto before = isBeforeRole();
    afterSideReady.store (false);
    if (before)
    {
        engine.release();
        delayAnalysis.forget();
    }
    else
    {
        engine.prepare (rate, preparedBlockSize, captureRingsMadeBy(), channelLayout());
    }

    beforeSide.prepare (rate, channelLayout());
    delayAnalysis.reset (static_cast<int> (pairValue.load()));

    prepared = true;
    if (! before)
        afterSideReady.store (true, std::memory_order_release);

    // An AFTER starts to follow its pair here: the claims of dead processes
    // go first, so that it never sees them as a BEFORE.
    registry->releaseClaimsOfDeadProcesses();

    updateSlotClaim (true); // a BEFORE always restarts its stream here
    setLatencySamples (0);

    if (delayThreadWanted && ! delayThread.isThreadRunning())
        delayThread.startThread();
}

void OlvoAudioProcessor::prepareAfterSide()
{
    const juce::ScopedLock preparing (preparationLock);
    if (! prepared.load() || isBeforeRole() || afterSideReady.load())
        return;

    // A BEFORE became AFTER while audio runs. The audio thread leaves the
    // engine alone (and passes the audio through) until the store below, so
    // the engine is sized here, off the audio thread, and handed over whole;
    // the delay thread makes the capture rings once it is woken.
    engine.prepare (sampleRate.load(), preparedBlockSize, captureRingsMadeBy(), channelLayout());
    afterSideReady.store (true, std::memory_order_release);
}

ov::AfterEngine::CaptureRings OlvoAudioProcessor::captureRingsMadeBy() const noexcept
{
    // The delay thread makes the megabytes of capture rings itself, right
    // after it starts; when a caller drives estimation in audio time instead,
    // they are made at once, so the first run finds a full capture.
    return delayThreadWanted ? ov::AfterEngine::CaptureRings::sizedLater : ov::AfterEngine::CaptureRings::sizedNow;
}

bool OlvoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return layouts.getMainInputChannelSet() == out && ov::buses::layoutOf (out) != nullptr;
}

bool OlvoAudioProcessor::isBeforeRole() const noexcept
{
    return ov::params::isBefore (roleValue.load (std::memory_order_relaxed));
}

//==============================================================================
void OlvoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    // Mono and stereo take up to two channels of the buffer, a multichannel
    // layout its own; a block with fewer is each role's to refuse.
    const auto numChannels = std::min (buffer.getNumChannels(), std::max (2, channelLayout().channelCount));
    const auto numSamples = buffer.getNumSamples();
    if (numChannels == 0 || numSamples == 0)
        return;

    if (isBeforeRole())
        beforeSide.process (*registry, slotClaim.publishedSlotIndex(), buffer.getArrayOfReadPointers(), numChannels, numSamples);
    else
        processAfter (buffer.getArrayOfWritePointers(), numChannels, numSamples);
}

void OlvoAudioProcessor::processAfter (float* const* channels, int numChannels, int numSamples) noexcept
{
    using namespace ov::params;

    // Not prepared as AFTER yet (a BEFORE that has just become AFTER): the
    // audio passes through unmetered for the few blocks until the message
    // thread has sized the engine. Nothing of the engine is touched before.
    if (! afterSideReady.load (std::memory_order_acquire))
        return;

    constexpr auto relaxed = std::memory_order_relaxed;
    ov::AfterEngine::Controls controls;
    controls.pairIndex = slotIndex (pairValue.load (relaxed));
    controls.listenIndex = listenIndex (listenValue.load (relaxed));
    controls.measureMode = modeIndex (modeValue.load (relaxed));
    controls.frozen = isFrozen (freezeValue.load (relaxed));
    controls.trimDb = static_cast<double> (trimValue.load (relaxed));
    engine.setWindowSeconds (windowSeconds (windowValue.load (relaxed)));

    if (isManualDelay (delayAutoValue.load (relaxed)))
    {
        const auto rate = sampleRate.load (relaxed);
        delayAnalysis.setManual (engine, static_cast<int> (std::lround (rate * delayMsValue.load (relaxed) / 1000.0)));
    }

    engine.processAfterBlock (*registry, controls, channels, numChannels, numSamples, isNonRealtime());
}

//==============================================================================
void OlvoAudioProcessor::updateSlotClaim (bool force)
{
    const juce::ScopedLock lock (slotLock);
    const auto want = prepared.load() && isBeforeRole();
    slotClaim.update (*registry, want, ov::params::slotIndex (pairValue.load()), sampleRate.load(),
                      channelLayout().channelCount, force);
}

void OlvoAudioProcessor::parameterChanged (const juce::String&, float)
{
    // Always by the flag, even on the message thread: this may be the audio
    // thread, and the framework cannot tell which thread it is without taking
    // a mutex (its message-thread check locks one).
    updateRequest.raise();
}

void OlvoAudioProcessor::flushPendingUpdate()
{
    updateRequest.post();
    handleUpdateNowIfNeeded();
}

void OlvoAudioProcessor::handleAsyncUpdate()
{
    registry->releaseClaimsOfDeadProcesses(); // before an AFTER meets the slot of a new pair
    updateSlotClaim (false);
    prepareAfterSide();
    wakeDelayThread();

    if (modeValue.load() < 0.5f)
        engine.endMeasure();
}

void OlvoAudioProcessor::wakeDelayThread()
{
    delayThread.notify();
}

//==============================================================================
void OlvoAudioProcessor::DelayThread::run()
{
    while (! threadShouldExit())
    {
        // The analysis is sized at once after the start and after each wake, not after the wait.
        owner.delayAnalysis.prepareRun (owner.engine, owner.delaySituation());
        wait (kDelayWaitMs);
        if (threadShouldExit())
            return;

        owner.runDelayEstimation();
    }
}

ov::DelayAnalysis::Situation OlvoAudioProcessor::delaySituation() const
{
    ov::DelayAnalysis::Situation now;
    now.pair = static_cast<int> (pairValue.load());
    now.after = ! isBeforeRole();
    now.afterSideReady = afterSideReady.load (std::memory_order_acquire);
    now.sampleRate = sampleRate.load();
    now.automatic = [this] { return ! ov::params::isManualDelay (delayAutoValue.load()); };
    return now;
}

void OlvoAudioProcessor::runDelayEstimation()
{
    delayAnalysis.run (engine, delaySituation());
}

//==============================================================================
void OlvoAudioProcessor::setParameterAsGesture (const char* id, float normalised)
{
    if (auto* parameter = apvts.getParameter (id))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }
}

void OlvoAudioProcessor::startMeasure()
{
    setParameterAsGesture (ov::params::freeze, 0.0f);
    engine.requestMeasure();
}

void OlvoAudioProcessor::stopMeasure()
{
    if (! engine.isMeasuring())
        return;

    setParameterAsGesture (ov::params::freeze, 1.0f);
    engine.requestStop();
}

void OlvoAudioProcessor::setFreeze (bool on)
{
    setParameterAsGesture (ov::params::freeze, on ? 1.0f : 0.0f);
}

bool OlvoAudioProcessor::getRenderCompensated() const
{
    // The engine's copy always equals the tree's "renderComp" (both are set
    // together): the editor's tick reads it without touching a tree that a
    // host may be replacing on another thread.
    return engine.rendersCompensated();
}

void OlvoAudioProcessor::setRenderCompensated (bool compensated)
{
    {
        const juce::ScopedLock lock (stateLock);
        apvts.state.setProperty (ov::state::kRenderComp, compensated, nullptr);
        engine.setRenderCompensated (compensated);
    }
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

//==============================================================================
void OlvoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state;
    {
        const juce::ScopedLock lock (stateLock);
        state = apvts.copyState();
    }
    state.setProperty (ov::state::kFixedDb, engine.compensationDb(), nullptr);
    state.setProperty (ov::state::kUiScale, static_cast<double> (uiScale.load()), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

bool OlvoAudioProcessor::loadState (const void* data, int sizeInBytes)
{
    using namespace ov::state;
    if (! textIsSafe (data, sizeInBytes))
        return false;

    const juce::ScopedLock lock (stateLock);
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()) || repeatsAnAttribute (*xml))
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);

    readNumbersOnce (tree);
    completeWithCurrentValues (tree, getParameters());

    if (const auto scale = static_cast<double> (tree.getProperty (kUiScale, 0.0)); std::isfinite (scale) && scale >= 0.8 && scale <= 2.0)
        uiScale = static_cast<float> (scale);

    apvts.replaceState (tree);
    engine.setRenderCompensated (static_cast<bool> (tree.getProperty (kRenderComp, false)));

    if (ov::params::isFrozen (freezeValue.load()) && tree.hasProperty (kFixedDb))
    {
        // Out of range is clamped; a value that is not a number restores nothing.
        if (const auto fixed = static_cast<double> (tree.getProperty (kFixedDb)); std::isfinite (fixed))
            engine.restoreCompensation (std::clamp (fixed, -24.0, 24.0), static_cast<double> (trimValue.load()));
    }

    triggerAsyncUpdate();
    return true;
}
