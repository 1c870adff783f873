/*
 * Builds the REAPER view behind the core's factory function; the view refers to the processor.
 */
#include "core/CompactView.h"

#include "host/reaper/OlvoEmbed.h"

namespace ov
{
std::unique_ptr<juce::VST3ClientExtensions> makeCompactView (OlvoAudioProcessor& processor)
{
    return std::make_unique<OlvoEmbed> (processor);
}
} // namespace ov
