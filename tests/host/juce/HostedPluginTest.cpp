#include <gtest/gtest.h>

#include "host/support/JuceHosting.h"

using olvo::test::findParameter;

// What a host sees when it loads the built bundles through JUCE's own VST3 and
// LV2 hosting: identity, parameters, layouts, and audio passing through.
namespace
{
olvo::test::LoadedPlugin load (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
{
    return olvo::test::loadPlugin (format, fileOrIdentifier, 48000.0, 512);
}

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

const char* const parameterNames[] = { "Papel", "Pareja", "Escuchar", "Modo", "Ventana", "Congelar", "Ajuste", "Retardo auto", "Retardo manual" };
const char* const defaultTexts[] = { "DESPU\xc3\x89S", "1", "PROCESADO", "CONTINUO", "10 s", "Off", "0.0", "On", "0.00" };

/** Both formats keep our order (LV2 as control ports); LV2 hosts show their own texts, from the scale points. */
void expectOlvoParameters (juce::AudioPluginInstance& plugin, bool ownTexts)
{
    const auto& params = plugin.getParameters();
    ASSERT_GE (params.size(), (int) std::size (parameterNames)); // a wrapper may add its own bypass parameter

    for (size_t i = 0; i < std::size (parameterNames); ++i)
    {
        const auto name = utf8 (parameterNames[i]);
        EXPECT_EQ (params[(int) i]->getName (100), name) << "parameter " << i;

        auto* p = findParameter (plugin, name);
        ASSERT_NE (p, nullptr) << name;
        if (ownTexts)
            EXPECT_EQ (p->getCurrentValueAsText(), utf8 (defaultTexts[i])) << name;
    }
}

void expectAudioPasses (juce::AudioPluginInstance& plugin, int channels)
{
    plugin.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (channels, 512);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.25f * std::sin (0.05f * (float) i + (float) c));

    const juce::AudioBuffer<float> input (buffer);
    juce::MidiBuffer midi;

    // The default role is AFTER with no BEFORE in this process: it plays PROCESSED at 0 dB.
    plugin.processBlock (buffer, midi);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_NEAR (buffer.getSample (c, i), input.getSample (c, i), 1e-6f) << c << ":" << i;

    plugin.releaseResources();
}

bool supports (juce::AudioPluginInstance& plugin, juce::AudioChannelSet in, juce::AudioChannelSet out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return plugin.checkBusesLayoutSupported (layout);
}
} // namespace

TEST (HostedVst3, IdentityParametersLayoutsAndAudio)
{
    juce::VST3PluginFormat format;
    auto loaded = load (format, juce::File (OLVO_VST3_BUNDLE).getFullPathName());
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;

    const auto description = plugin.getPluginDescription();
    EXPECT_EQ (description.name, "Olvo");
    EXPECT_EQ (description.manufacturerName, "Calderovento");
    EXPECT_EQ (description.version, "1.2.1");
    EXPECT_FALSE (description.isInstrument);

    expectOlvoParameters (plugin, true);

    EXPECT_TRUE (supports (plugin, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
    EXPECT_TRUE (supports (plugin, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono()));
    EXPECT_FALSE (supports (plugin, juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()));
    EXPECT_TRUE (supports (plugin, juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1()));
    EXPECT_TRUE (supports (plugin, juce::AudioChannelSet::create7point1point4(), juce::AudioChannelSet::create7point1point4()));
    EXPECT_FALSE (supports (plugin, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1()));
    EXPECT_FALSE (supports (plugin, juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create7point1()));
    EXPECT_FALSE (supports (plugin, juce::AudioChannelSet::create7point1point2(), juce::AudioChannelSet::create7point1point2()));

    expectAudioPasses (plugin, 2);

    // The host's 5.1 bus reaches the plug-in through the VST3 wrapper, every channel in its place.
    juce::AudioProcessor::BusesLayout surround;
    surround.inputBuses.add (juce::AudioChannelSet::create5point1());
    surround.outputBuses.add (juce::AudioChannelSet::create5point1());
    ASSERT_TRUE (plugin.setBusesLayout (surround));
    expectAudioPasses (plugin, 6);
}

TEST (HostedLv2, IdentityParametersAndAudio)
{
    const auto bundle = juce::File (OLVO_LV2_BUNDLE);
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
    juce::LV2PluginFormat format;
    format.searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false);
    auto loaded = load (format, OLVO_LV2_URI);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;

    EXPECT_EQ (plugin.getName(), "Olvo");
    expectOlvoParameters (plugin, false);
    EXPECT_EQ (findParameter (plugin, "Escuchar")->getCurrentValueAsText(), "PROCESADO"); // a scale point
    expectAudioPasses (plugin, 2);
}

// JUCE's LV2 hosting opens the plug-in's own window (an X11 UI reaching the
// processor through instance access), embeds it, drives it and closes it.
TEST (HostedLv2, EditorOpensInTheHostsWindow)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";

    juce::LV2PluginFormat format;
    format.searchPathsForPlugins (juce::FileSearchPath (juce::File (OLVO_LV2_BUNDLE).getParentDirectory().getFullPathName()), false);
    auto loaded = load (format, OLVO_LV2_URI);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    auto& plugin = *loaded.instance;
    ASSERT_TRUE (plugin.hasEditor());

    {
        juce::DocumentWindow window ("host", juce::Colours::black, 0, true);
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);
        olvo::test::runMessagesFor (1500);

        // The AFTER window at scale 1 is about 760 x 520; its size reached the host.
        EXPECT_GT (editor->getWidth(), 400);
        EXPECT_GT (editor->getHeight(), 300);

        window.clearContentComponent();
        plugin.editorBeingDeleted (editor.get());
    }
    olvo::test::runMessagesFor (200);
    expectAudioPasses (plugin, 2);
}

// Each format's binary holds its own wrapper only: a VST3 that also answers as
// an LV2 plug-in (or the reverse) is a second, untested product in the bundle.
TEST (FormatBinaries, ExportOnlyTheirOwnEntryPoints)
{
    const auto vst3 = juce::File (OLVO_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux/Olvo.so");
    const auto lv2 = juce::File (OLVO_LV2_BUNDLE).getChildFile ("Olvo.so");

    struct Case
    {
        juce::File binary;
        const char* own;
        const char* foreign;
    };

    for (const auto& c : { Case { vst3, "GetPluginFactory", "lv2_descriptor" },
                           Case { lv2, "lv2_descriptor", "GetPluginFactory" } })
    {
        SCOPED_TRACE (c.binary.getFullPathName());
        ASSERT_TRUE (c.binary.existsAsFile());
        juce::DynamicLibrary library;
        ASSERT_TRUE (library.open (c.binary.getFullPathName()));
        EXPECT_NE (library.getFunction (c.own), nullptr);
        EXPECT_EQ (library.getFunction (c.foreign), nullptr);
    }
}
