#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/ParameterValue.h"
#include "dsp/ChannelLayout.h"
#include "engine/AfterEngine.h"
#include "engine/BeforeSide.h"
#include "engine/DelayAnalysis.h"
#include "link/Registry.h"
#include "link/SlotClaim.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The Olvo plug-in. Every instance is the same plug-in; its `role` parameter
    makes it the BEFORE instance (start of a chain: passes its input through,
    meters it and publishes it to its pair) or the AFTER instance (end of the
    chain: the AFTER engine measures, aligns and compensates). The processor is
    glue: parameters, role dispatch, life cycle and state; the audio work is
    the engine's (BeforeSide, AfterEngine, DelayAnalysis), the editor and the
    plug-in factory live in the host room (host/PluginFactory.cpp).

    Threads: [audio] processBlock; [message] everything the host or the editor
    calls; [delay] the "OlvoDelay" thread running runDelayEstimation. */
class OlvoAudioProcessor : public juce::AudioProcessor,
                           public juce::VST3ClientExtensions,
                           private juce::AudioProcessorValueTreeState::Listener,
                           private juce::AsyncUpdater
{
    // First member, so that it outlives everything that may touch a slot: the
    // last instance in the process frees the registry.
    std::shared_ptr<ov::Registry> registry;

public:
    OlvoAudioProcessor();
    ~OlvoAudioProcessor() override;

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    //==============================================================================
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Olvo"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override { loadState (data, sizeInBytes); }

    /** setStateInformation, saying whether the state was taken: false when
        it was refused and nothing changed. */
    bool loadState (const void* data, int sizeInBytes);

    //==============================================================================
    // [message] The compact view a host embeds (REAPER). JUCE's VST3 wrapper
    // finds these by dynamic_cast; they are handed on to the view, made by
    // the host room on first use.
    int32_t queryIEditController (const Steinberg::TUID iid, void** obj) override;
    int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** obj) override;
    void setIComponentHandler (Steinberg::FUnknown* handler) override;
    void setIHostApplication (Steinberg::FUnknown* host) override;
    bool getPluginHasMainInput() const override { return true; }

    //==============================================================================
    // [message] Operations for the editor. Parameter changes made here are host gestures.
    void startMeasure();
    void stopMeasure();
    void setFreeze (bool on);
    void setRenderCompensated (bool compensated);
    bool getRenderCompensated() const;

    /** [delay] One run of the delay thread after its wait: pair-change check,
        capture copy, estimation and publication. Tests and offline tools call
        it directly to run estimation in audio time. */
    void runDelayEstimation();

    /** [message] Runs a pending role/pair/mode update now instead of waiting for
        the message loop (offline tools and tests have none running). */
    void flushPendingUpdate();

    /** [message] Wakes the delay thread early. */
    void wakeDelayThread();

    /** [message, before prepareToPlay] Offline tools and tests drive estimation
        themselves through runDelayEstimation, in audio time and without sleeping:
        the delay thread is then never started. */
    void runDelayEstimationManually() { delayThreadWanted = false; }

    /** Whether the AFTER side (the engine's buffers) is prepared for the rate
        and block size in use. An instance prepared as BEFORE has none; when
        it becomes AFTER, the message thread prepares it and hands it over,
        and until then the AFTER role passes audio through unmetered. */
    bool isAfterSideReady() const noexcept { return afterSideReady.load (std::memory_order_acquire); }

    bool isBeforeRole() const noexcept;
    double getSampleRateInUse() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

    /** The bus layout the last prepareToPlay found (the main output's; the
        input always carries the same), stereo before the first. [any thread] */
    const ov::ChannelLayout& channelLayout() const noexcept
    {
        return ov::ChannelLayout::of (layoutInUse.load (std::memory_order_relaxed));
    }
    const ov::Registry& getRegistry() const noexcept { return *registry; }

    //==============================================================================
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState apvts;

    // Raw parameter values: read lock-free by the audio thread, the delay thread and the editor.
    const ov::ParameterValue roleValue;
    const ov::ParameterValue pairValue;
    const ov::ParameterValue listenValue;
    const ov::ParameterValue modeValue;
    const ov::ParameterValue windowValue;
    const ov::ParameterValue freezeValue;
    const ov::ParameterValue trimValue;
    const ov::ParameterValue delayAutoValue;
    const ov::ParameterValue delayMsValue;

    /** All AFTER audio work. [audio] processes; the editor reads its published values. */
    ov::AfterEngine engine;

    /** The BEFORE role's audio work. [audio] processes; the editor and compact views read its readings. */
    ov::BeforeSide beforeSide;

    /** The chain delay in use and how it was found. [delay] estimates, [audio]
        sets a manual delay, [message] rescales on a rate change; the editor reads. */
    ov::DelayAnalysis delayAnalysis;

    /** Editor scale 0.8 … 2.0. [message] writes (editor, state load), editor reads. */
    std::atomic<float> uiScale { 1.0f };

private:
    class DelayThread : public juce::Thread
    {
    public:
        explicit DelayThread (OlvoAudioProcessor& p) : juce::Thread ("OlvoDelay"), owner (p) {}
        void run() override;

    private:
        OlvoAudioProcessor& owner;
    };

    /** Frees the claims of BEFOREs whose process died, a few times a second,
        so that an AFTER of this process whose BEFORE's process died shows no
        BEFORE within a second (a dead claim is otherwise freed only when
        someone claims its slot again). [message] */
    class ClaimSweep : private juce::Timer
    {
    public:
        explicit ClaimSweep (ov::Registry& r) : registry (r) {}
        ~ClaimSweep() override { stopTimer(); }

        /** Only a registry that other processes share can hold their claims. */
        void start() { if (registry.reach() == ov::Registry::Reach::allProcesses) startTimer (kIntervalMs); }
        void stop() { stopTimer(); }

        static constexpr int kIntervalMs = 250;

    private:
        void timerCallback() override { registry.releaseClaimsOfDeadProcesses(); }
        ov::Registry& registry;
    };

    /** Role, pair and mode changes, heard on whatever thread tells the
        parameter listeners. Hosts may set parameters on their audio thread
        and tell the listeners there, where posting a message is not allowed
        (it locks the message queue, may allocate and writes to a pipe): a
        change only raises a flag, which this timer takes on the message
        thread and turns into the update. The claim sweep's timer cannot
        serve: it runs only for a registry shared between processes, and
        four times a second. [any thread] raise; [message] the rest. */
    class UpdateRequest : private juce::Timer
    {
    public:
        explicit UpdateRequest (juce::AsyncUpdater& u) : update (u) {}
        ~UpdateRequest() override { stopTimer(); }

        void start() { startTimer (kIntervalMs); }
        void stop() { stopTimer(); }

        /** [any thread] Lock-free: asks for the update. */
        void raise() noexcept { raised.store (true, std::memory_order_release); }

        /** [message] Posts the update if it was asked for. */
        void post()
        {
            if (raised.exchange (false, std::memory_order_acquire))
                update.triggerAsyncUpdate();
        }

        static constexpr int kIntervalMs = 30;

    private:
        void timerCallback() override { post(); }

        juce::AsyncUpdater& update;
        std::atomic<bool> raised { false }; // [any thread] raises, [message] takes by exchange
    };

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    void updateSlotClaim (bool force);
    void prepareAfterSide();
    ov::DelayAnalysis::Situation delaySituation() const;
    ov::AfterEngine::CaptureRings captureRingsMadeBy() const noexcept;
    void processAfter (float* const* channels, int numChannels, int numSamples) noexcept;
    void setParameterAsGesture (const char* id, float normalised);

    /** [message] writes under slotLock; [audio] and [delay] read. */
    std::atomic<double> sampleRate { 48000.0 };

    /** [message] writes in prepareToPlay; anyone reads. */
    std::atomic<ov::LayoutId> layoutInUse { ov::LayoutId::stereo };

    /** Guards the slot claim and writes of sampleRate. [message] only. */
    juce::CriticalSection slotLock;
    ov::SlotClaim slotClaim;

    /** Guards the live parameter tree (apvts.state) while it is read, written
        or replaced: hosts may load a state on a thread of their own while the
        editor sets the render option or the host saves. [message] and
        state-loading threads; never [audio]. */
    juce::CriticalSection stateLock;

    /** prepareToPlay has completed and the instance is not being destroyed. [message]. */
    std::atomic<bool> prepared { false };

    /** Serialises prepareToPlay with the AFTER side's preparation on a role
        change (hosts may prepare on a thread of their own). [message] and
        preparing threads; never [audio]. */
    juce::CriticalSection preparationLock;
    int preparedBlockSize = 1; // [message, under preparationLock] the host's maximum block

    /** The engine is prepared for the rate and block size in use. [message]
        stores true (release) once prepareToPlay or a role change to AFTER
        has sized it, and false in prepareToPlay while audio is stopped;
        [audio] and [delay] load it (acquire) and leave the engine alone while
        it is false. It only ever turns true while audio runs, so the engine
        is never resized under the audio thread. */
    std::atomic<bool> afterSideReady { false };

    bool delayThreadWanted = true; // [message]
    DelayThread delayThread { *this };

    juce::VST3ClientExtensions& compactView();
    std::unique_ptr<juce::VST3ClientExtensions> embed; // [message] made on first use, destroyed after the slot release

    ClaimSweep claimSweep { *registry }; // [message]
    UpdateRequest updateRequest { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OlvoAudioProcessor)
};
