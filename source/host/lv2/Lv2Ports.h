#pragma once

#include "core/ParameterRules.h"
#include "dsp/ChannelLayout.h"
#include "link/LinkStatus.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The plug-ins of the Olvo LV2 bundle and their ports, in index order. The
// turtle description and the plug-in read them from here, so the two cannot
// disagree.
namespace ov::lv2
{
inline constexpr const char* kPluginUri = "urn:calderovento:olvo";
inline constexpr const char* kUiUri = "urn:calderovento:olvo:UI";

/** State keys: ours holds the plug-in state's XML text; the other is what
    the JUCE-wrapped bundle of earlier versions saved (its binary state in
    JUCE's own base-64 text), still read so that old sessions load. */
inline constexpr const char* kStateKey = "urn:calderovento:olvo:state";
inline constexpr const char* kLegacyStateKey = "urn:calderovento:olvo:StateString";

/** Beside the state: the nine port values as the host held them when the
    state was saved. A host that restores may write those values back to the
    ports (lilv does, after the restore); a restore tells them from values
    the host sets anew by this record. */
inline constexpr const char* kPortsKey = "urn:calderovento:olvo:ports";

/** The parameters as input control ports, in the parameter order; each
    port's symbol is the parameter's id. */
inline constexpr std::array<const char*, 9> kParameterIds {
    params::role, params::pair, params::listen, params::mode, params::window,
    params::freeze, params::trim, params::delayAuto, params::delayMs
};
inline constexpr size_t kNumParameters = kParameterIds.size();

/** The control ports, in index order. They follow the audio ports, which
    come first (PortMap): at 4 … 18 in the stereo plug-in. */
enum Port : uint32_t
{
    firstParameter,
    differenceOut = firstParameter + kNumParameters, // AFTER − BEFORE, LU
    gainOut,                                         // gain applied, dB
    delayOut,                                        // chain delay in use, ms
    linkOut,                                         // link status 0 … kLinkStatusCount − 1
    latencyOut,                                      // always 0
    freeWheeling,                                    // the host renders offline
    numControls
};

/** Where the ports of a plug-in of `channels` channels are: one input per
    channel, then one output per channel, both in the layout's speaker order,
    then the control ports. */
class PortMap
{
public:
    explicit constexpr PortMap (int channelCount) noexcept : channels ((uint32_t) channelCount) {}

    constexpr int channelCount() const noexcept { return (int) channels; }
    constexpr uint32_t input (int channel) const noexcept { return (uint32_t) channel; }
    constexpr uint32_t output (int channel) const noexcept { return channels + (uint32_t) channel; }
    constexpr uint32_t index (Port control) const noexcept { return 2 * channels + control; }
    constexpr uint32_t size() const noexcept { return index (numControls); }

    /** The channel of an input or output port, or −1. */
    constexpr int inputChannel (uint32_t port) const noexcept { return port < channels ? (int) port : -1; }
    constexpr int outputChannel (uint32_t port) const noexcept
    {
        return port >= channels && port < 2 * channels ? (int) (port - channels) : -1;
    }

    /** The control port at an index, or numControls for any other index. */
    constexpr Port control (uint32_t port) const noexcept
    {
        return port >= 2 * channels && port < size() ? (Port) (port - 2 * channels) : numControls;
    }

private:
    uint32_t channels;
};

/** The bundle's plug-ins, one per bus layout, all of the same binary, with
    the same control ports and state. Stereo is the one earlier versions
    offered; each other layout's URI is its URI with
    the layout as a suffix, dots as underscores, and its description has a
    turtle file of its own. */
struct BundlePlugin
{
    LayoutId layout;
    const char* uri;
    const char* name;     // doap:name, as hosts list it
    const char* dataFile; // its description, beside the manifest
};

inline constexpr std::array<BundlePlugin, 7> kBundlePlugins { {
    { LayoutId::stereo, kPluginUri, "Olvo", "olvo.ttl" },
    { LayoutId::surround50, "urn:calderovento:olvo:5_0", "Olvo 5.0", "olvo-5_0.ttl" },
    { LayoutId::surround51, "urn:calderovento:olvo:5_1", "Olvo 5.1", "olvo-5_1.ttl" },
    { LayoutId::surround70, "urn:calderovento:olvo:7_0", "Olvo 7.0", "olvo-7_0.ttl" },
    { LayoutId::surround71, "urn:calderovento:olvo:7_1", "Olvo 7.1", "olvo-7_1.ttl" },
    { LayoutId::surround514, "urn:calderovento:olvo:5_1_4", "Olvo 5.1.4", "olvo-5_1_4.ttl" },
    { LayoutId::surround714, "urn:calderovento:olvo:7_1_4", "Olvo 7.1.4", "olvo-7_1_4.ttl" },
} };

/** How a speaker's audio ports are named and designated (port-groups
    terms; none for the upper layer, which port-groups has no terms for). */
struct SpeakerPort
{
    const char* symbol;      // after "in_" / "out_"
    const char* label;       // after "Input " / "Output "
    const char* designation; // a pg: term, or null
};

constexpr SpeakerPort speakerPort (Speaker speaker) noexcept
{
    switch (speaker)
    {
        case Speaker::left: return { "l", "L", "left" };
        case Speaker::right: return { "r", "R", "right" };
        case Speaker::centre: return { "c", "C", "center" };
        case Speaker::lfe: return { "lfe", "LFE", "lowFrequencyEffects" };
        // port-groups' 5.x groups call the ±110° surrounds rear channels.
        case Speaker::leftSurround: return { "ls", "Ls", "rearLeft" };
        case Speaker::rightSurround: return { "rs", "Rs", "rearRight" };
        case Speaker::leftSide: return { "lss", "Lss", "sideLeft" };
        case Speaker::rightSide: return { "rss", "Rss", "sideRight" };
        case Speaker::topFrontLeft: return { "ltf", "Ltf", nullptr };
        case Speaker::topFrontRight: return { "rtf", "Rtf", nullptr };
        case Speaker::topRearLeft: return { "ltr", "Ltr", nullptr };
        case Speaker::topRearRight: return { "rtr", "Rtr", nullptr };
        case Speaker::leftRear: return { "lrs", "Lrs", "rearLeft" };
        case Speaker::rightRear: return { "rrs", "Rrs", "rearRight" };
    }
    return { "x", "?", nullptr };
}

/** The read-outs hosts can show or record. */
struct OutputPort
{
    Port index;
    const char* symbol;
    const char* name;
    float minimum, maximum;
    const char* unit; // a units: term, or null
};

inline constexpr std::array<OutputPort, 4> kReadouts {
    OutputPort { differenceOut, "difference", "Despu\xc3\xa9s \xe2\x88\x92 antes", -40.0f, 40.0f, "lu" },
    OutputPort { gainOut, "gain", "Ganancia aplicada", -36.0f, 36.0f, "db" },
    OutputPort { delayOut, "delay", "Retardo de la cadena", 0.0f, 1000.0f, "ms" },
    OutputPort { linkOut, "link", "Enlace", 0.0f, (float) (kLinkStatusCount - 1), nullptr },
};

/** Largest block the plug-in prepares for when the host does not say; longer
    blocks are still processed (the engine works through them in pieces). */
inline constexpr int kDefaultMaxBlock = 4096;
} // namespace ov::lv2
