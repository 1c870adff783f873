// The plug-in state loader, fed what a host hands back from a project or a
// preset file: any bytes at all.

#include "FuzzSupport.h"

#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"
#include "core/SafeXmlText.h"
#include "support/TestHelpers.h"

#include <cmath>

namespace
{
using olvo::test::save;

void load (OlvoAudioProcessor& p, const void* data, size_t size)
{
    p.setStateInformation (data, (int) size);
    olvo::fuzz::dispatchPendingMessages(); // the slot claim follows the loaded role and pair
}

juce::String textOf (const juce::MemoryBlock& state)
{
    return state.getSize() > 8 ? juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 8)
                               : juce::String();
}

/** The XML of a state in the framework's binary wrapper (magic number,
    length, UTF-8 text), or nothing when the bytes are no such state or the
    text is not safe to parse. */
std::unique_ptr<juce::XmlElement> readableXml (const std::uint8_t* data, size_t size)
{
    if (size <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356u)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (data + 4);
    const auto textBytes = std::min ((int) size - 8, length);
    const auto* text = reinterpret_cast<const char*> (data + 8);
    if (textBytes <= 0 || ! ov::isSafeXmlText (text, (size_t) textBytes))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, textBytes));
}

juce::MemoryBlock binaryState (const char* xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
    return block;
}

/** One processor for the whole run, prepared as a host would prepare it, and
    brought back to the same complete state before every input so that a
    crash reproduces from its input alone. Both baselines are frozen, so
    loading one also resets the compensation the previous input left. */
struct Instance
{
    explicit Instance (const char* baselineXml) : baseline (binaryState (baselineXml))
    {
        processor.runDelayEstimationManually();
        processor.prepareToPlay (48000.0, kBlock);
    }

    static constexpr int kBlock = 64;

    OlvoAudioProcessor processor;
    const juce::MemoryBlock baseline;
    juce::AudioBuffer<float> audio { 2, kBlock };
    juce::MidiBuffer midi;
};

Instance& afterInstance()
{
    static auto* instance = new Instance (
        R"(<OLVO fixedDb="-2.5" uiScale="1.25" renderComp="1">)"
        R"(<PARAM id="role" value="1"/><PARAM id="pair" value="2"/><PARAM id="listen" value="1"/>)"
        R"(<PARAM id="mode" value="0"/><PARAM id="window" value="0"/><PARAM id="freeze" value="1"/>)"
        R"(<PARAM id="trim" value="-1.5"/><PARAM id="delayAuto" value="0"/><PARAM id="delayMs" value="2.5"/></OLVO>)");
    return *instance;
}

Instance& beforeInstance()
{
    static auto* instance = new Instance (
        R"(<OLVO fixedDb="0" uiScale="1">)"
        R"(<PARAM id="role" value="0"/><PARAM id="pair" value="2"/><PARAM id="listen" value="0"/>)"
        R"(<PARAM id="mode" value="0"/><PARAM id="window" value="1"/><PARAM id="freeze" value="1"/>)"
        R"(<PARAM id="trim" value="0"/><PARAM id="delayAuto" value="1"/><PARAM id="delayMs" value="0"/></OLVO>)");
    return *instance;
}

/** Where a saved state is loaded again, as a new project would load it:
    every parameter and the scale differ from both baselines, so whatever
    the state fails to carry shows. */
Instance& freshInstance()
{
    static auto* instance = new Instance (
        R"(<OLVO fixedDb="7" uiScale="1.75">)"
        R"(<PARAM id="role" value="1"/><PARAM id="pair" value="7"/><PARAM id="listen" value="2"/>)"
        R"(<PARAM id="mode" value="1"/><PARAM id="window" value="2"/><PARAM id="freeze" value="1"/>)"
        R"(<PARAM id="trim" value="5"/><PARAM id="delayAuto" value="1"/><PARAM id="delayMs" value="100"/></OLVO>)");
    return *instance;
}

/** What the audio thread reads (the raw value) is what the host sees (the
    normalised value), and both are numbers inside the parameter's range. */
void checkParameters (OlvoAudioProcessor& p)
{
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        OLVO_FUZZ_CHECK (ranged != nullptr);

        const auto& range = ranged->getNormalisableRange();
        const auto raw = p.apvts.getRawParameterValue (ranged->paramID)->load();
        const auto normalised = ranged->getValue();
        const auto detail = ranged->paramID + " raw " + juce::String (raw) + " normalised " + juce::String (normalised);

        OLVO_FUZZ_CHECK (std::isfinite (raw) && std::isfinite (normalised), detail);
        OLVO_FUZZ_CHECK (raw >= range.start && raw <= range.end, detail);
        OLVO_FUZZ_CHECK (normalised >= 0.0f && normalised <= 1.0f, detail);
        OLVO_FUZZ_CHECK (std::abs (ranged->convertFrom0to1 (normalised) - raw) <= 1e-4f * std::max (1.0f, std::abs (raw)), detail);
    }
}

void checkLoadedState (Instance& instance)
{
    auto& p = instance.processor;
    checkParameters (p);

    const auto scale = p.uiScale.load();
    OLVO_FUZZ_CHECK (std::isfinite (scale) && scale >= 0.8f && scale <= 2.0f, juce::String (scale));

    const auto compensation = p.engine.compensationDb();
    OLVO_FUZZ_CHECK (std::isfinite (compensation) && std::abs (compensation) <= 24.0, juce::String (compensation));
    OLVO_FUZZ_CHECK (std::isfinite (p.engine.appliedGainDb()), juce::String (p.engine.appliedGainDb()));
    OLVO_FUZZ_CHECK (p.engine.rendersCompensated() == p.getRenderCompensated());
}

/** The saved state carries everything: loaded into another instance, it gives the same processor. */
void checkLoadsElsewhere (Instance& source, const juce::MemoryBlock& state)
{
    auto& fresh = freshInstance();
    auto& p = fresh.processor;
    load (p, fresh.baseline.getData(), fresh.baseline.getSize());
    load (p, state.getData(), state.getSize());

    for (auto* parameter : p.getParameters())
    {
        const auto& id = dynamic_cast<juce::RangedAudioParameter&> (*parameter).paramID;
        const auto loaded = p.apvts.getRawParameterValue (id)->load();
        const auto saved = source.processor.apvts.getRawParameterValue (id)->load();
        OLVO_FUZZ_CHECK (loaded == saved, id + " loads as " + juce::String (loaded) + ", was saved as " + juce::String (saved)
                                              + "\n" + textOf (state));
    }

    OLVO_FUZZ_CHECK (p.uiScale.load() == source.processor.uiScale.load());
    OLVO_FUZZ_CHECK (p.getRenderCompensated() == source.processor.getRenderCompensated());
    if (ov::params::isFrozen (p.freezeValue.load()))
        OLVO_FUZZ_CHECK (p.engine.compensationDb() == source.processor.engine.compensationDb());
}

/** A block of audio after the load: whatever the state said, the output stays a sane signal. */
void processOneBlock (Instance& instance)
{
    auto& audio = instance.audio;
    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (channel, i, 0.5f * std::sin (0.07f * (float) (i + 13 * channel)));

    instance.processor.processBlock (audio, instance.midi);

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const auto x = audio.getSample (channel, i);
            OLVO_FUZZ_CHECK (std::isfinite (x) && std::abs (x) < 100.0f, juce::String (x));
        }
}

void run (Instance& instance, const std::uint8_t* data, size_t size)
{
    auto& p = instance.processor;
    load (p, instance.baseline.getData(), instance.baseline.getSize());

    const auto before = save (p);
    load (p, data, size);
    const auto after = save (p);

    // The loader itself says nothing; what it must refuse is what does not read as an Olvo tree.
    const auto xml = readableXml (data, size);
    if (xml == nullptr || ! xml->hasTagName ("OLVO"))
    {
        OLVO_FUZZ_CHECK (after == before, "a refused state changed the processor");
    }
    else
    {
        checkLoadedState (instance);

        load (p, after.getData(), after.getSize());
        checkLoadedState (instance);
        const auto again = save (p);
        OLVO_FUZZ_CHECK (again == after, "saving what was loaded does not give the same state back:\n"
                                             + textOf (after) + "\n" + textOf (again));

        checkLoadsElsewhere (instance, after);
    }

    processOneBlock (instance);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    olvo::fuzz::initialiseOnce();

    run (afterInstance(), data, size);
    run (beforeInstance(), data, size);
    return 0;
}
