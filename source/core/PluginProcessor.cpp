#include "core/PluginProcessor.h"

#include "core/ParameterRules.h"
#include "core/Parameters.h"
#include "dsp/DelayCode.h"
#include "editor/PluginEditor.h"
#include "host/OlvoEmbed.h"
#include "settings/SafeXmlText.h"

#include <cmath>
#include <set>

namespace
{
ParameterValue plainValueOf (juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* parameter = state.getParameter (id);
    jassert (parameter != nullptr);
    return ParameterValue (*parameter);
}

constexpr const char* kFixedDb = "fixedDb";
constexpr const char* kUiScale = "uiScale";
constexpr const char* kRenderComp = "renderComp";
constexpr int kDelayWaitMs = 2000;
constexpr int kThreadStopMs = 4000;

const char* const listenedIds[] { ov::params::role, ov::params::pair, ov::params::mode };

/** XML allows an attribute only once per element. The framework's parser
    keeps both, its value tree reads the first and its writer keeps the last:
    such a state would not save as it loaded. */
bool repeatsAnAttribute (const juce::XmlElement& element)
{
    std::set<juce::String> names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (! names.insert (element.getAttributeName (i)).second)
            return true;

    for (const auto* child : element.getChildIterator())
        if (repeatsAnAttribute (*child))
            return true;

    return false;
}

/** The framework reads a number from a tree's text afresh at every use,
    with a reader that overflows an int on long exponents and negates the
    most negative int (undefined behaviour). What a loaded state is read for
    is read once, here, without either, and kept as numbers. */
void readNumbersOnce (juce::ValueTree& tree)
{
    // Only finite numbers are kept as numbers: the framework cannot write a
    // NaN back out (it converts it to int), so the others become the text
    // that reads as them, which the loader then treats as no value.
    const auto asNumber = [] (juce::ValueTree node, const juce::Identifier& key)
    {
        if (const auto value = node.getProperty (key); value.isString())
        {
            const auto number = ov::params::readNumber (value.toString());
            node.setProperty (key, std::isfinite (number) ? juce::var (number)
                                   : juce::var (std::isnan (number) ? "nan" : number > 0.0 ? "inf" : "-inf"),
                              nullptr);
        }
    };

    asNumber (tree, kUiScale);
    asNumber (tree, kFixedDb);
    for (const auto& child : tree)
        asNumber (child, "value");

    // As the framework reads a flag from text: a number other than 0, "true" or "yes".
    if (const auto value = tree.getProperty (kRenderComp); value.isString())
    {
        const auto text = value.toString().trim();
        tree.setProperty (kRenderComp,
                          juce::CharacterFunctions::getIntValue<juce::uint32> (text.getCharPointer()) != 0
                              || text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"),
                          nullptr);
    }
}

/** The framework's binary XML wrapper (magic number, length, UTF-8 text)
    hands its text to the XML parser unchecked, and that parser reads past
    broken UTF-8, expands DTD entities without limit and hangs on some
    processing instructions. A damaged or crafted project must not be read
    at all: its text has to be safe for the parser first. */
bool stateTextIsSafe (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return true; // the wrapper refuses it before reading any text

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    const auto textBytes = std::min (sizeInBytes - 8, length);
    return textBytes <= 0 || ov::isSafeXmlText (static_cast<const char*> (data) + 8, static_cast<size_t> (textBytes));
}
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
OlvoEmbed& OlvoAudioProcessor::compactView()
{
    if (embed == nullptr)
        embed = std::make_unique<OlvoEmbed> (*this);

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
    {
        // Keep the delay in use meaningful at the new rate until the estimator confirms it.
        const auto rescaled = static_cast<int> (std::lround (delaySamples.load() * rate / oldRate));
        engine.delayCode.store (ov::encodeDelayCode (rescaled, delayInverted.load()), std::memory_order_relaxed);
        delaySamples = rescaled;
    }

    {
        const juce::ScopedLock lock (slotLock);
        sampleRate = rate;
    }
    preparedBlockSize = std::max (maximumExpectedSamplesPerBlock, 1);

    // Audio and the delay thread are stopped: the AFTER side can be resized or
    // freed. A BEFORE holds none of it (it is prepared if the instance becomes
    // AFTER); the delay estimator is sized by the delay thread itself, on its
    // first run at this rate.
    const auto before = isBeforeRole();
    afterSideReady.store (false);
    if (before)
    {
        engine.release();
        delayEstimator = {};
        std::vector<float>().swap (delayOriginalCopy);
        std::vector<float>().swap (delayProcessedCopy);
        estimationRate = 0.0;
    }
    else
    {
        engine.prepare (rate, preparedBlockSize, captureRingsMadeBy());
    }

    beforeLoudnessMeter.prepare (rate);
    beforeShortTermLufs = -100.0f;
    beforeTruePeakDb = -100.0f;
    beforeMaxTruePeak = 0.0;
    for (auto& meter : beforeTruePeakMeters)
        meter.prepare (rate);

    resetDelayThreadState (static_cast<int> (pairValue.load()));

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
    engine.prepare (sampleRate.load(), preparedBlockSize, captureRingsMadeBy());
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
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

bool OlvoAudioProcessor::isBeforeRole() const noexcept
{
    return ov::params::isBefore (roleValue.load (std::memory_order_relaxed));
}

//==============================================================================
void OlvoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const auto numChannels = std::min (buffer.getNumChannels(), 2);
    const auto numSamples = buffer.getNumSamples();
    if (numChannels == 0 || numSamples == 0)
        return;

    if (isBeforeRole())
        processBefore (buffer.getReadPointer (0), buffer.getReadPointer (numChannels - 1), numSamples);
    else
        processAfter (buffer.getArrayOfWritePointers(), numChannels, numSamples);
}

void OlvoAudioProcessor::processBefore (const float* left, const float* right, int numSamples) noexcept
{
    if (const auto k = slotClaim.publishedSlotIndex(); k >= 0)
        registry->slot (k).write (left, right, numSamples);

    if (beforePeakResetRequest.exchange (false))
        beforeMaxTruePeak = 0.0;

    // Each meter takes the whole block at once: the same readings as sample
    // by sample, at a fraction of the cost.
    beforeLoudnessMeter.process (left, right, numSamples);
    const float peak = std::max (beforeTruePeakMeters[0].process (left, numSamples),
                                 beforeTruePeakMeters[1].process (right, numSamples));
    beforeMaxTruePeak = std::max (beforeMaxTruePeak, static_cast<double> (peak));

    beforeShortTermLufs.store (static_cast<float> (beforeLoudnessMeter.shortTermLufs()), std::memory_order_relaxed);
    beforeTruePeakDb.store (static_cast<float> (ov::peakToDb (beforeMaxTruePeak)), std::memory_order_relaxed);
}

void OlvoAudioProcessor::processAfter (float* const* channels, int numChannels, int numSamples) noexcept
{
    using namespace ov::params;

    // Not prepared as AFTER yet (a BEFORE that has just become AFTER): the
    // audio passes through unmetered for the few blocks until the message
    // thread has sized the engine. Nothing of the engine is touched before.
    if (! afterSideReady.load (std::memory_order_acquire))
        return;

    engine.pairIndex = slotIndex (pairValue.load (std::memory_order_relaxed));
    engine.listenIndex = listenIndex (listenValue.load (std::memory_order_relaxed));
    engine.measureMode = modeIndex (modeValue.load (std::memory_order_relaxed));
    engine.setWindowSeconds (windowSeconds (windowValue.load (std::memory_order_relaxed)));
    engine.frozen.store (isFrozen (freezeValue.load (std::memory_order_relaxed)), std::memory_order_relaxed);
    engine.trimDb = static_cast<double> (trimValue.load (std::memory_order_relaxed));

    if (isManualDelay (delayAutoValue.load (std::memory_order_relaxed)))
    {
        const auto rate = sampleRate.load (std::memory_order_relaxed);
        const auto d = static_cast<int> (std::lround (rate * delayMsValue.load (std::memory_order_relaxed) / 1000.0));
        engine.delayCode.store (ov::encodeDelayCode (d, false), std::memory_order_relaxed);
        delaySamples.store (d, std::memory_order_relaxed);
        delayInverted.store (false, std::memory_order_relaxed);
        delayLocked.store (true, std::memory_order_relaxed);
    }

    engine.processAfterBlock (*registry, channels, numChannels, numSamples, isNonRealtime());
}

//==============================================================================
void OlvoAudioProcessor::updateSlotClaim (bool force)
{
    const juce::ScopedLock lock (slotLock);
    const auto want = prepared.load() && isBeforeRole();
    slotClaim.update (*registry, want, ov::params::slotIndex (pairValue.load()), sampleRate.load(), force);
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
        engine.measuring.store (false);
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
        owner.prepareDelayAnalysis(); // at once after the start and after each wake, not after the wait
        wait (kDelayWaitMs);
        if (threadShouldExit())
            return;

        owner.runDelayEstimation();
    }
}

void OlvoAudioProcessor::resetDelayThreadState (int pair)
{
    delayTracker.reset();
    delayPairSeen = pair;
    orderWrong = false;
    delayLocked = false;
}

void OlvoAudioProcessor::runDelayEstimation()
{
    using namespace ov::params;
    const auto automatic = ! isManualDelay (delayAutoValue.load());

    if (const auto pair = static_cast<int> (pairValue.load()); pair != delayPairSeen)
    {
        resetDelayThreadState (pair);
        if (! isBeforeRole() && automatic)
        {
            engine.delayCode.store (0, std::memory_order_relaxed);
            delaySamples = 0;
            delayInverted = false;
        }
        return;
    }

    if (isBeforeRole() || ! automatic || ! afterSideReady.load (std::memory_order_acquire))
        return;

    prepareDelayAnalysis();
    const auto n = engine.copyCapture (delayOriginalCopy.data(), delayProcessedCopy.data(),
                                       static_cast<int> (delayOriginalCopy.size()));
    if (n < 1)
        return;

    delayTracker.update (delayEstimator.estimateDelay (delayOriginalCopy.data(), delayProcessedCopy.data(),
                                                       n, delayEstimator.getRateSamples()));

    if (delayTracker.hasDelay() && ! isManualDelay (delayAutoValue.load()))
    {
        engine.delayCode.store (ov::encodeDelayCode (delayTracker.getDelay(), delayTracker.isInverted()),
                                std::memory_order_relaxed);
        delaySamples = delayTracker.getDelay();
        delayInverted = delayTracker.isInverted();
    }

    delayLocked = delayTracker.isLocked();
    orderWrong = delayTracker.isOrderWrong();
}

void OlvoAudioProcessor::prepareDelayAnalysis()
{
    // Sized on the thread that estimates: only an AFTER ever does, and neither
    // construction, prepareToPlay nor a role change pays for it.
    // prepareToPlay stops this thread before it changes the rate.
    if (isBeforeRole() || ! afterSideReady.load (std::memory_order_acquire))
        return;

    engine.prepareCapture();

    const auto rate = sampleRate.load();
    if (estimationRate == rate)
        return;

    delayEstimator.prepare (rate);
    const auto captureLength = static_cast<size_t> (3.0 * rate);
    delayOriginalCopy.assign (captureLength, 0.0f);
    delayProcessedCopy.assign (captureLength, 0.0f);
    estimationRate = rate;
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
    engine.measureResetRequest.store (true);
    engine.measuring.store (true);
}

void OlvoAudioProcessor::stopMeasure()
{
    if (! engine.measuring.load())
        return;

    setParameterAsGesture (ov::params::freeze, 1.0f);
    if (engine.measuring.exchange (false))
    {
        engine.frozen.store (true);
        engine.stopRequest.store (true);
    }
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
    return engine.renderCompensated.load();
}

void OlvoAudioProcessor::setRenderCompensated (bool compensated)
{
    {
        const juce::ScopedLock lock (stateLock);
        apvts.state.setProperty (kRenderComp, compensated, nullptr);
        engine.renderCompensated.store (compensated);
    }
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

//==============================================================================
juce::AudioProcessorEditor* OlvoAudioProcessor::createEditor()
{
    return new OlvoAudioProcessorEditor (*this);
}

void OlvoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state;
    {
        const juce::ScopedLock lock (stateLock);
        state = apvts.copyState();
    }
    state.setProperty (kFixedDb, engine.compensationDb.load(), nullptr);
    state.setProperty (kUiScale, static_cast<double> (uiScale.load()), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

bool OlvoAudioProcessor::loadState (const void* data, int sizeInBytes)
{
    if (! stateTextIsSafe (data, sizeInBytes))
        return false;

    const juce::ScopedLock lock (stateLock);
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()) || repeatsAnAttribute (*xml))
        return false;

    auto tree = juce::ValueTree::fromXml (*xml);

    readNumbersOnce (tree);
    completeWithCurrentValues (tree);

    if (const auto scale = static_cast<double> (tree.getProperty (kUiScale, 0.0)); std::isfinite (scale) && scale >= 0.8 && scale <= 2.0)
        uiScale = static_cast<float> (scale);

    apvts.replaceState (tree);
    engine.renderCompensated.store (static_cast<bool> (tree.getProperty (kRenderComp, false)));

    if (ov::params::isFrozen (freezeValue.load()) && tree.hasProperty (kFixedDb))
    {
        // Out of range is clamped; a value that is not a number restores nothing.
        if (const auto fixed = static_cast<double> (tree.getProperty (kFixedDb)); std::isfinite (fixed))
            restoreFixedCompensation (std::clamp (fixed, -24.0, 24.0));
    }

    triggerAsyncUpdate();
    return true;
}

void OlvoAudioProcessor::completeWithCurrentValues (juce::ValueTree& tree) const
{
    // A parameter the state does not mention keeps its current value. The tree
    // is completed here rather than left to the framework, which fills such a
    // parameter from its default when its value was flushed before. A value
    // that is not a finite number would reach the audio path as NaN: it keeps
    // the current value too.
    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto current = ranged->convertFrom0to1 (ranged->getValue());
        const auto keepFiniteValue = [current] (juce::ValueTree child)
        {
            if (! std::isfinite (static_cast<double> (child.getProperty ("value", std::numeric_limits<double>::quiet_NaN()))))
                child.setProperty ("value", current, nullptr);
        };

        // The framework takes every child with the parameter's id, in order,
        // so a state that repeats one is checked throughout.
        bool mentioned = false;
        for (const auto& child : tree)
        {
            if (child.getProperty ("id").toString() == ranged->paramID)
            {
                mentioned = true;
                keepFiniteValue (child);
            }
        }

        if (! mentioned)
        {
            juce::ValueTree child ("PARAM");
            child.setProperty ("id", ranged->paramID, nullptr);
            keepFiniteValue (child);
            tree.appendChild (child, nullptr);
        }
    }
}

void OlvoAudioProcessor::restoreFixedCompensation (double fixed)
{
    // The published copies first, so the editor shows the restored value at
    // once; the audio thread takes the request at its next processed sample.
    engine.fixedDb.store (fixed);
    engine.compensationDb.store (fixed);
    engine.appliedGainDb.store (static_cast<double> (trimValue.load()) + fixed);
    engine.fixedRestoreRequest.store (true);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Only the plug-in formats come here: their pairs meet those of every
    // process of the user, whatever the host's process layout. Tools and
    // tests make processors directly and choose their own scope.
    ov::Registry::setScope (ov::RegistryScope::thisUser());
    return new OlvoAudioProcessor();
}
