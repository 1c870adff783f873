// What the plug-in formats call to make a processor and its editor: the
// processor (core) cannot include the editor, which lies above it.
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

juce::AudioProcessorEditor* OlvoAudioProcessor::createEditor()
{
    return new OlvoAudioProcessorEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Only the plug-in formats come here: their pairs meet those of every
    // process of the user, whatever the host's process layout. Tools and
    // tests make processors directly and choose their own scope.
    ov::Registry::setScope (ov::RegistryScope::thisUser());
    return new OlvoAudioProcessor();
}
