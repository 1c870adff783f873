/*
 * Carries values between the host's LV2 control ports and the plug-in's parameters without locks.
 * A port whose bits differ from those last seen sets its parameter on the audio thread and raises
 * a flag, which notifyListeners() later turns into listener messages. A second record, the value
 * each parameter took from its port, lets the window's forwarding tell the host's changes from
 * others. After a state restore both records are rebased on the present ports, so that old port
 * values do not overwrite the restored ones.
 */
#include "host/lv2/ParameterPorts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ov::lv2
{
namespace
{
constexpr auto kNone = std::numeric_limits<float>::quiet_NaN();

/** The parameter's normalised value for a port value: NaN stays NaN (no
    value), anything else is clamped into the range and snapped to the step. */
float normalisedFor (const juce::RangedAudioParameter& parameter, float plain) noexcept
{
    if (std::isnan (plain))
        return kNone;

    const auto& range = parameter.getNormalisableRange();
    return parameter.convertTo0to1 (std::clamp (plain, range.start, range.end));
}
} // namespace

ParameterPorts::ParameterPorts (juce::AudioProcessorValueTreeState& state)
{
    for (size_t i = 0; i < kNumParameters; ++i)
    {
        parameters[i] = state.getParameter (kParameterIds[i]);
        jassert (parameters[i] != nullptr);
        // NaN marks "nothing seen yet", so a port holding a number differs from it at the first
        // run and is applied.
        portSeen[i].store (kNone);
        taken[i].store (kNone);
        portsSavedBeside[i] = kNone;
    }
}

void ParameterPorts::connect (size_t index, const float* port) noexcept
{
    if (index < kNumParameters)
        ports[index] = port;
}

void ParameterPorts::applyChangedPorts() noexcept
{
    // Compared as bits: a NaN port is "unchanged" once seen, and the
    // comparison itself never traps.
    const auto same = [] (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; };
    // Taken once per run, so only the first run after a restore treats ports this way. The acquire
    // pairs with the release in keepRestoredValues(), which makes portsSavedBeside readable here.
    const auto afterRestore = portsToKeep.exchange (false, std::memory_order_acquire);

    for (size_t i = 0; i < kNumParameters; ++i)
    {
        if (ports[i] == nullptr)
            continue;

        const auto value = *ports[i];
        if (same (value, portSeen[i].load (std::memory_order_relaxed)))
            continue;

        if (afterRestore && (std::isnan (portsSavedBeside[i]) || same (value, portsSavedBeside[i])))
        {
            takePortValue (i); // written back from the saved state: the restored value stands
            continue;
        }

        portSeen[i].store (value, std::memory_order_relaxed);
        const auto normalised = normalisedFor (*parameters[i], value);
        if (std::isnan (normalised))
            continue;

        parameters[i]->setValue (normalised);
        // Stored after clamping and snapping, because forward() compares it with the parameter by
        // ==. With a step of 1, a port at 3.4 is stored as 3 and is not written back.
        taken[i].store (parameters[i]->convertFrom0to1 (normalised), std::memory_order_relaxed);
        notificationDue[i].store (true, std::memory_order_release);
    }
}

void ParameterPorts::notifyListeners()
{
    // The flag is cleared before the listeners are called, so a port change that arrives during
    // the call raises it again and is not lost.
    for (size_t i = 0; i < kNumParameters; ++i)
        if (notificationDue[i].exchange (false, std::memory_order_acquire))
            parameters[i]->sendValueChangedMessageToListeners (parameters[i]->getValue());
}

void ParameterPorts::keepRestoredValues (const std::optional<std::array<float, kNumParameters>>& portsAtSave) noexcept
{
    for (size_t i = 0; i < kNumParameters; ++i)
    {
        takePortValue (i);
        portsSavedBeside[i] = portsAtSave.has_value() ? (*portsAtSave)[i] : kNone;
    }
    // Set last: the release publishes the saved port values written above.
    portsToKeep.store (true, std::memory_order_release);
}

std::array<float, kNumParameters> ParameterPorts::portValuesSeen() const noexcept
{
    std::array<float, kNumParameters> values {};
    for (size_t i = 0; i < kNumParameters; ++i)
        values[i] = portSeen[i].load (std::memory_order_relaxed);
    return values;
}

void ParameterPorts::takePortValue (size_t i) noexcept
{
    if (ports[i] == nullptr)
        return;

    const auto value = *ports[i];
    portSeen[i].store (value, std::memory_order_relaxed);
    const auto normalised = normalisedFor (*parameters[i], value);
    // The parameter itself is not touched. If it holds a restored value that differs from this
    // one, forward() sees the difference and writes the restored value to the host.
    taken[i].store (std::isnan (normalised) ? kNone : parameters[i]->convertFrom0to1 (normalised),
                    std::memory_order_relaxed);
}

float ParameterPorts::valueTakenFromPort (size_t index) const noexcept
{
    return index < kNumParameters ? taken[index].load (std::memory_order_relaxed) : kNone;
}

HostPortSync::HostPortSync (PortMap map) : portMap (map)
{
    // NaN equals nothing, so an unknown host value never holds back a write in forward().
    hostValue.fill (kNone);
}

void HostPortSync::portEvent (uint32_t port, float value) noexcept
{
    if (const auto control = portMap.control (port); control < firstParameter + kNumParameters)
        hostValue[control - firstParameter] = value;
}
} // namespace ov::lv2
