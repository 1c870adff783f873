#include "core/PluginProcessor.h"

#include "core/ParameterRules.h"
#include "core/Parameters.h"

namespace
{
std::atomic<float>& rawValue (juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* value = state.getRawParameterValue (id);
    jassert (value != nullptr);
    return *value;
}
} // namespace

OlvoAudioProcessor::OlvoAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, &undoManager, "OLVO", ov::params::createLayout()),
      roleValue (rawValue (apvts, ov::params::role)),
      pairValue (rawValue (apvts, ov::params::pair)),
      listenValue (rawValue (apvts, ov::params::listen)),
      modeValue (rawValue (apvts, ov::params::mode)),
      windowValue (rawValue (apvts, ov::params::window)),
      freezeValue (rawValue (apvts, ov::params::freeze)),
      trimValue (rawValue (apvts, ov::params::trim)),
      delayAutoValue (rawValue (apvts, ov::params::delayAuto)),
      delayMsValue (rawValue (apvts, ov::params::delayMs))
{
    for (auto* id : { ov::params::role, ov::params::pair, ov::params::mode })
        apvts.addParameterListener (id, this);

    setLatencySamples (0);
}

OlvoAudioProcessor::~OlvoAudioProcessor()
{
    for (auto* id : { ov::params::role, ov::params::pair, ov::params::mode })
        apvts.removeParameterListener (id, this);

    cancelPendingUpdate();
}

void OlvoAudioProcessor::prepareToPlay (double, int)
{
    setLatencySamples (0);
}

bool OlvoAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

void OlvoAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    juce::ignoreUnused (buffer);
}

juce::AudioProcessorEditor* OlvoAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void OlvoAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void OlvoAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes); xml != nullptr && xml->hasTagName (apvts.state.getType()))
        apvts.replaceState (juce::ValueTree::fromXml (*xml));
}

void OlvoAudioProcessor::parameterChanged (const juce::String&, float)
{
    triggerAsyncUpdate();
}

void OlvoAudioProcessor::handleAsyncUpdate() {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OlvoAudioProcessor();
}
