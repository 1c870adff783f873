#pragma once

#include "core/ParameterRules.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The ports of the Olvo LV2 plug-in, in index order. The turtle description
// and the plug-in read them from here, so the two cannot disagree.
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

enum Port : uint32_t
{
    inLeft,
    inRight,
    outLeft,
    outRight,
    firstParameter,
    differenceOut = firstParameter + kNumParameters, // AFTER − BEFORE, LU
    gainOut,                                         // gain applied, dB
    delayOut,                                        // chain delay in use, ms
    linkOut,                                         // link status 0 … 4
    latencyOut,                                      // always 0
    freeWheeling,                                 // the host renders offline
    numPorts
};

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
    OutputPort { linkOut, "link", "Enlace", 0.0f, 4.0f, nullptr },
};

/** Largest block the plug-in prepares for when the host does not say; longer
    blocks are still processed (the engine works through them in pieces). */
inline constexpr int kDefaultMaxBlock = 4096;
} // namespace ov::lv2
