#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The Olvo plug-in. Every instance is the same plug-in; its `role` parameter
    makes it the BEFORE instance (start of a chain, publishes its input) or the
    AFTER instance (end of the chain, measures, aligns and compensates). The
    processor is glue: parameters, role dispatch and life cycle. */
class OlvoAudioProcessor : public juce::AudioProcessor,
                           private juce::AudioProcessorValueTreeState::Listener,
                           private juce::AsyncUpdater
{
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
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState apvts;

    // Raw parameter values: read lock-free by the audio thread, the delay thread and the editor.
    std::atomic<float>& roleValue;
    std::atomic<float>& pairValue;
    std::atomic<float>& listenValue;
    std::atomic<float>& modeValue;
    std::atomic<float>& windowValue;
    std::atomic<float>& freezeValue;
    std::atomic<float>& trimValue;
    std::atomic<float>& delayAutoValue;
    std::atomic<float>& delayMsValue;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OlvoAudioProcessor)
};
