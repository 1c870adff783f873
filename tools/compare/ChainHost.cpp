/*
 * Loads plug-ins one by one and passes audio through them in chain order. HostedChain::load picks
 * a format for an entry, creates the instance, negotiates its buses, prepares it, applies its
 * settings and widens the shared work buffer, then runs silence through the finished chain before
 * handing it over. Any failure returns null with a message that starts with the entry's plug-in
 * text. In process, `out` carries the signal from one plug-in to the next, while `work` holds the
 * channels a plug-in sees.
 */
#include "ChainHost.h"

#include "FileChannels.h"
#include "core/BusLayouts.h"

namespace olvo::compare
{
namespace
{
juce::File asPath (const juce::String& plugin)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (plugin); // also resolves "..", trailing '/'
}

// The extension alone decides, in any letter case, and whatever lacks it is taken as an LV2 URI.
// Resolving the path first lets "Comp.vst3/" match as well.
bool isVst3Path (const juce::String& plugin)
{
    return asPath (plugin).getFileExtension().equalsIgnoreCase (".vst3");
}

// The manager keeps ownership of the result; null means the format was not registered.
juce::AudioPluginFormat* findFormat (juce::AudioPluginFormatManager& formats, const juce::String& name)
{
    for (auto* format : formats.getFormats())
        if (format->getName() == name)
            return format;
    return nullptr;
}

// The first match in the plug-in's own order wins, so a parameter named like a later one's ID
// hides it. For a port symbol "gain", both "gain" and "sym:gain" are accepted.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
    {
        if (p->getName (1024).equalsIgnoreCase (name))
            return p;
        // JUCE's LV2 hosting names a control port's parameter "sym:" + the port symbol.
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (const auto id = hosted->getParameterID(); id.equalsIgnoreCase (name) || id.equalsIgnoreCase ("sym:" + name))
                return p;
    }
    return nullptr;
}

juce::String parameterNames (juce::AudioPluginInstance& plugin)
{
    juce::StringArray names;
    for (auto* p : plugin.getParameters())
        names.add (p->getName (1024));
    return names.joinIntoString (", ");
}

/** Asks for `wanted` in and out on the main buses; a plug-in that refuses
    keeps its own layout. True when its main buses then carry the layout's
    channels: the layout itself, or as many channels (an LV2 plug-in's ports
    have no speakers for the host to name). */
bool chooseLayout (juce::AudioPluginInstance& plugin, const ov::ChannelLayout& wanted)
{
    const auto set = ov::buses::channelSetOf (wanted.id);
    // Starts from the plug-in's current layout, so that side-chain and auxiliary buses stay as
    // they are and only bus 0 on either side changes.
    auto layout = plugin.getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;
    if (plugin.checkBusesLayoutSupported (layout))
        plugin.setBusesLayout (layout);
    // Compares counts, not speaker sets, and does so even after a refusal: a plug-in that already
    // has the wanted number of channels passes.
    return plugin.getMainBusNumInputChannels() == wanted.channelCount && plugin.getMainBusNumOutputChannels() == wanted.channelCount;
}
} // namespace

HostedChain::HostedChain (int channelCount, int blockSize) : channels (channelCount)
{
    // At least two channels, so a mono chain has room for a stereo plug-in even before load widens
    // the buffer.
    formats.addDefaultFormats();
    work.setSize (std::max (2, channelCount), blockSize);
}

HostedChain::~HostedChain()
{
    // Pairs with prepareToPlay in load, which a plug-in has been through before it joins the list.
    for (auto& plugin : plugins)
        plugin->releaseResources();
}

std::unique_ptr<HostedChain> HostedChain::load (const juce::Array<ChainEntry>& entries, double sampleRate,
                                                int blockSize, const ov::ChannelLayout& layout, juce::String& error)
{
    std::unique_ptr<HostedChain> chain (new HostedChain (layout.channelCount, blockSize));

    for (const auto& entry : entries)
    {
        // Chooses the format, the way the identifier is built and the wording of the errors below.
        const auto vst3 = isVst3Path (entry.plugin);
        auto* format = findFormat (chain->formats, vst3 ? "VST3" : "LV2");
        if (format == nullptr)
        {
            error = entry.plugin + ": this build cannot host " + juce::String (vst3 ? "VST3" : "LV2") + " plug-ins";
            return nullptr;
        }

        auto identifier = entry.plugin;
        if (vst3)
        {
            const auto bundle = asPath (entry.plugin);
            if (! bundle.exists())
            {
                error = entry.plugin + ": cannot load the plug-in: no such VST3 bundle";
                return nullptr;
            }
            // The VST3 format gets an absolute path, while an LV2 URI is passed on as written.
            identifier = bundle.getFullPathName();
        }
        else if (! format->fileMightContainThisPluginType (identifier))
        {
            error = entry.plugin + ": cannot load the plug-in: not an LV2 URI or a .vst3 bundle path";
            return nullptr;
        }
        else if (const auto lv2Path = juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {}); lv2Path.isNotEmpty())
            format->searchPathsForPlugins (juce::FileSearchPath (lv2Path.replaceCharacter (':', ';')), false);

        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile (types, identifier);
        if (types.isEmpty())
        {
            error = entry.plugin + ": cannot load the plug-in: not found"
                  + juce::String (vst3 ? "" : " (searched ~/.lv2, /usr/lib/lv2, /usr/local/lib/lv2 and LV2_PATH)");
            return nullptr;
        }

        juce::String reason;
        // A bundle that describes several plug-ins yields its first one.
        auto instance = format->createInstanceFromDescription (*types[0], sampleRate, blockSize, reason);
        if (instance == nullptr)
        {
            error = entry.plugin + ": cannot load the plug-in: " + (reason.isNotEmpty() ? reason : juce::String ("it failed to instantiate"));
            return nullptr;
        }

        // chooseLayout comes first in the condition because it also sets the layout, which mono
        // and stereo chains need too. Its refusal is fatal only for a multichannel chain;
        // otherwise process adapts the channel counts.
        if (! chooseLayout (*instance, layout) && layout.isMultichannel())
        {
            error = entry.plugin + ": cannot take " + nameOf (layout) + " (its main buses: "
                  + instance->getChannelLayoutOfBus (true, 0).getDescription() + " in, "
                  + instance->getChannelLayoutOfBus (false, 0).getDescription() + " out)";
            return nullptr;
        }

        instance->setNonRealtime (false);
        instance->prepareToPlay (sampleRate, blockSize);

        // After prepareToPlay: JUCE's LV2 hosting rebuilds the plug-in there and takes
        // the values its ports held, so settings made before would be lost.
        for (const auto& name : entry.settings.getAllKeys())
        {
            auto* parameter = findParameter (*instance, name);
            if (parameter == nullptr)
            {
                error = entry.plugin + ": no parameter '" + name + "' (it has: " + parameterNames (*instance) + ")";
                return nullptr;
            }
            // The parameter itself turns the setting's text into the normalised 0 to 1 value that
            // setValueNotifyingHost expects.
            parameter->setValueNotifyingHost (parameter->getValueForText (entry.settings[name]));
        }

        // Only ever grows the channel count: a stereo chain holding a plug-in with 4 inputs and 2
        // outputs ends with 4 channels. process borrows these pointers, so this must cover the
        // widest plug-in.
        chain->work.setSize (std::max ({ chain->work.getNumChannels(), instance->getTotalNumInputChannels(),
                                         instance->getTotalNumOutputChannels() }),
                             blockSize);
        chain->plugins.push_back (std::move (instance));
    }

    // Runs once the whole chain is in place, so the silence reaches the last plug-in through those
    // before it.
    chain->settle (blockSize);
    return chain;
}

void HostedChain::settle (int blockSize)
{
    juce::AudioBuffer<float> silence (channels, blockSize), out (channels, blockSize);
    silence.clear();

    // Measured by the clock, not in samples: with a 10 ms sleep per pass, about 25 blocks at most,
    // whatever the block size or sample rate.
    const auto end = juce::Time::getMillisecondCounterHiRes() + 250.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        process (silence, out, 0, blockSize);
        juce::Thread::sleep (10);
    }
}

// `out` needs at least `channels` channels, and numSamples must not exceed the block size given to
// load, which is the length of `work`. The stream position is ignored.
void HostedChain::process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, juce::int64, int numSamples)
{
    // The last input channel repeats when BEFORE passed on fewer than the chain has: mono into a
    // stereo chain fills both sides.
    for (int c = 0; c < channels; ++c)
        out.copyFrom (c, 0, in, std::min (c, in.getNumChannels() - 1), 0, numSamples);

    for (auto& plugin : plugins)
    {
        const auto mainInputs = plugin->getMainBusNumInputChannels();
        // Kept at 1 or more so that the copy back never computes channel -1 for a plug-in without
        // a main output.
        const auto mainOutputs = std::max (plugin->getMainBusNumOutputChannels(), 1);
        const auto total = std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
        // Refers to the memory of `work` instead of owning any. It spans the larger of total
        // inputs and outputs because processBlock works in place.
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), std::max (total, 1), numSamples);

        // A mono signal feeds both inputs of a stereo plug-in; side-chain inputs get silence.
        for (int c = 0; c < view.getNumChannels(); ++c)
        {
            if (c < mainInputs)
                view.copyFrom (c, 0, out, std::min (c, channels - 1), 0, numSamples);
            else
                view.clear (c, 0, numSamples);
        }

        plugin->processBlock (view, midi);

        // A mono plug-in's one output spreads over the whole chain, and main outputs beyond the
        // chain's width are dropped.
        for (int c = 0; c < channels; ++c)
            out.copyFrom (c, 0, view, std::min (c, mainOutputs - 1), 0, numSamples);
    }
}

juce::StringArray HostedChain::describe() const
{
    juce::StringArray names;
    for (const auto& plugin : plugins)
        names.add (plugin->getName() + " (" + plugin->getPluginDescription().pluginFormatName + ")");
    return names;
}
} // namespace olvo::compare
