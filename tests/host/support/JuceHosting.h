#pragma once

// A host built on JUCE's own hosting classes, for the programs that load the
// built bundles that way: loading a plug-in, finding its parameters, and the
// message loop such a program runs itself. Built for Linux and for Windows.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace juce
{
// JUCE's message pump step (its Linux and Windows messaging): these programs
// run their own loop, as the plug-in wrappers do.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace olvo::test
{
struct LoadedPlugin
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error; // why there is no instance
};

/** The first plug-in `format` finds in the file (or by the identifier), as a host makes it. */
inline LoadedPlugin loadPlugin (juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier,
                                double rate, int blockSize)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, fileOrIdentifier);

    LoadedPlugin result;
    if (types.isEmpty())
        result.error = "no plug-in found in " + fileOrIdentifier;
    else
        result.instance = format.createInstanceFromDescription (*types[0], rate, blockSize, result.error);
    return result;
}

inline juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

/** Handles every message waiting now. */
inline void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** Handles messages as they come, for a while. */
inline void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
}
} // namespace olvo::test
