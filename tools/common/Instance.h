#pragma once

#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"

// What a host does to one Olvo instance, done the same way by olvo-compare,
// the benchmarks and the tests.
namespace juce
{
// The framework's own step of its message loop (juce_linux_Messaging.cpp,
// juce_win32_Messaging.cpp), the one its plug-in wrappers use to drive a
// message loop they do not own.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace olvo::common
{
enum class Role
{
    before,
    after
};

/** Sets a parameter from its plain value, as a host's automation does. */
inline void setPlain (OlvoAudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    jassert (parameter != nullptr);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** Readies `p` for a track played in audio time, before its prepareToPlay:
    its delay estimation runs when the track calls runDelayEstimation, never
    on a thread of its own; it is told it runs live, so the listen modes
    apply; and it takes its role. */
inline void insertLive (OlvoAudioProcessor& p, Role role)
{
    p.runDelayEstimationManually();
    p.setNonRealtime (false);
    setPlain (p, ov::params::role, role == Role::before ? 0.0f : 1.0f);
}

/** Runs the messages the processors posted (parameter updates, slot claims),
    as a host's message loop would between two calls. */
inline void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace olvo::common
