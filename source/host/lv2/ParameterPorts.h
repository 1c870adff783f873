#pragma once

#include "host/lv2/Lv2Ports.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <optional>

namespace ov::lv2
{
/** The input control ports that carry the nine parameters. In LV2 the host
    owns these values and may change them before any block; the plug-in
    reads them at the start of each run.

    A changed port is applied on the audio thread without a lock: the
    parameter's own value is set at once (the processor reads parameters
    from there, so the change is heard from this block on), and telling the
    parameter's listeners (value tree, editor, the processor's role and pair
    handling, which post messages and take locks) is left to the message
    thread, which asks for it with notifyListeners().

    A port that reads NaN keeps the last good value; one outside its range
    sets the nearest limit.

    Threads: [audio] applyChangedPorts; [message] notifyListeners and
    takeCurrentPortValues; connect before the first run; valueTakenFromPort
    from any thread. */
class ParameterPorts
{
public:
    explicit ParameterPorts (juce::AudioProcessorValueTreeState&);

    void connect (size_t index, const float* port) noexcept;

    /** [audio] Gives each parameter whose port changed since the last call
        the port's value. Every connected port counts as changed at first. */
    void applyChangedPorts() noexcept;

    /** [message, or a state-saving thread] Tells the listeners of every
        parameter a port has set since the last call. */
    void notifyListeners();

    /** [message, while run is not called] After a state restore: the
        restored values stand until the host moves a port. At the next run
        (or activate) a port keeps the restored value when it holds what it
        held at the restore (a host that sets the saved port values first, as
        Ardour does) or the value it held when the state was saved
        (`portsAtSave`: a host that sets them after the restore, as lilv's
        restore does); any other value is the host's own and is taken. Without
        that record (states of earlier versions) every port value at the next
        run is taken for one set by the restore. */
    void keepRestoredValues (const std::optional<std::array<float, kNumParameters>>& portsAtSave) noexcept;

    /** [any thread] The port values the last run saw (NaN: none yet), as the
        host held them: saved beside the state. */
    std::array<float, kNumParameters> portValuesSeen() const noexcept;

    /** The value the parameter took from its port (after clamping and
        snapping to its step), or NaN when the port has set nothing yet: a UI
        compares this with the parameter to tell its own changes, which the
        host must hear of, from the host's. */
    float valueTakenFromPort (size_t index) const noexcept;

    juce::RangedAudioParameter& parameter (size_t index) const noexcept { return *parameters[index]; }

private:
    std::array<juce::RangedAudioParameter*, kNumParameters> parameters {};
    std::array<const float*, kNumParameters> ports {};

    // The port value last seen (NaN: none yet). [audio] writes, or [message]
    // while run is not called; any thread reads (relaxed: plain moves).
    std::array<std::atomic<float>, kNumParameters> portSeen {};

    // [audio] writes, any thread reads.
    std::array<std::atomic<float>, kNumParameters> taken {};

    // [audio] sets, [message] takes by exchange.
    std::array<std::atomic<bool>, kNumParameters> notificationDue {};

    // [message] sets after a restore, [audio] takes by exchange; the record
    // of the port values at save is written before (NaN: none), read after.
    std::atomic<bool> portsToKeep { false };
    std::array<float, kNumParameters> portsSavedBeside {};

    /** Port i's present value stops counting as a change. */
    void takePortValue (size_t i) noexcept;
};

/** What a plug-in window tells the host: each parameter value that did not
    come from its port (the editor's changes, a restored state) and that the
    host has not had yet. Values the ports brought are never written back, so
    host automation is never echoed. [host interface thread] */
class HostPortSync
{
public:
    /** For the plug-in whose ports `map` places. */
    explicit HostPortSync (PortMap map);

    /** The host's value of a port (by its index), as the host reports it to the window. */
    void portEvent (uint32_t port, float value) noexcept;

    /** Calls write (port index, value) for every parameter the host must hear of. */
    template <typename Write>
    void forward (const ParameterPorts& ports, Write&& write)
    {
        for (size_t i = 0; i < kNumParameters; ++i)
        {
            const auto& parameter = ports.parameter (i);
            const auto value = parameter.convertFrom0to1 (parameter.getValue());

            if (value == ports.valueTakenFromPort (i) || value == hostValue[i])
                continue;

            hostValue[i] = value;
            write (portMap.index ((Port) (firstParameter + i)), value);
        }
    }

private:
    PortMap portMap;
    std::array<float, kNumParameters> hostValue; // as last reported or written; NaN: unknown
};
} // namespace ov::lv2
