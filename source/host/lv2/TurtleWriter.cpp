// Writes the Olvo LV2 bundle's description next to its binary at build time:
//   olvo_lv2_turtle <bundle folder> <binary file name>

#include "core/PluginProcessor.h"
#include "host/lv2/Lv2Turtle.h"

#include <iostream>

int main (int argc, char** argv)
{
    // The program's own name counts as the first of the three.
    if (argc != 3)
    {
        std::cerr << "usage: olvo_lv2_turtle <bundle folder> <binary file name>\n";
        return 2;
    }

    // Declared before the processor so that JUCE is running when it is built and still running
    // when it is destroyed.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative folder is resolved against the working directory; an absolute one is used as
    // given.
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::String binary (argv[2]);

    OlvoAudioProcessor processor;

    const auto write = [&] (const char* file, const juce::String& text)
    {
        // UTF-8 without a byte order mark, and with "\n" line ends on every platform.
        return bundle.getChildFile (file).replaceWithText (text, false, false, "\n");
    };

    auto written = bundle.createDirectory() && write ("manifest.ttl", ov::lv2::manifestTurtle (binary));
    // After one failure the && skips the remaining writes.
    for (const auto& plugin : ov::lv2::kBundlePlugins)
        written = written && write (plugin.dataFile, ov::lv2::pluginTurtle (processor, binary, plugin));

    if (! written)
    {
        std::cerr << "olvo_lv2_turtle: cannot write into " << bundle.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
