#pragma once

#include "host/lv2/InlineDisplay.h"
#include "host/lv2/InlineView.h"
#include "host/lv2/Lv2Ports.h"
#include "host/lv2/ParameterPorts.h"

#include "engine/SendStatus.h"

#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class OlvoAudioProcessor;

namespace ov::lv2
{
/** One Olvo as an LV2 plug-in: the processor on the buses of one layout,
    behind the ports of Lv2Ports.h, its state through the state extension,
    and its mixer-strip picture. A channel whose input the host leaves
    unconnected is silence; one whose output it leaves unconnected is still
    processed, in memory of the plug-in's own.

    Threads: [message] construction, activate, render and destruction (the
    entry points bring the host's calls there); [audio] run; save and restore
    on the host's thread (the processor accepts state calls from any thread
    but the audio one). connect on any thread before the run that uses it. */
class Plugin final : private juce::Timer
{
public:
    /** Takes the processor the plug-in entry made (tests make their own) and
        sets its buses to `layout`. */
    Plugin (std::unique_ptr<OlvoAudioProcessor>, double sampleRate, const LV2_Feature* const* features,
            const ChannelLayout& layout = ChannelLayout::stereo());
    ~Plugin() override;

    void connect (uint32_t port, void* data) noexcept;

    /** [message] Takes the ports' present values and prepares the processor. */
    void activate();

    /** [audio] Applies changed control ports, processes the block, writes the read-outs. */
    void run (uint32_t numSamples) noexcept;

    LV2_State_Status save (LV2_State_Store_Function, LV2_State_Handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function, LV2_State_Handle);

    /** [message] The mixer-strip picture for at most width × height pixels. */
    const InlineDisplaySurface* renderInline (uint32_t width, uint32_t height);

    OlvoAudioProcessor& getProcessor() noexcept { return *processor; }
    const PortMap& getPortMap() const noexcept { return portMap; }
    ParameterPorts& getParameterPorts() noexcept { return *parameterPorts; }

    /** The block length prepared for: the host's maximum when it says, else a default. */
    int getMaxBlock() const noexcept { return maxBlock; }

    /** What one timer tick does: tells the listeners of parameters the host
        set and asks the host for a new strip picture when the last one is out
        of date. Public so that tests can step it. [message] */
    void tick();

    static constexpr int kTickMs = 30;

private:
    void timerCallback() override { tick(); }
    void process (int start, int numSamples) noexcept;
    void writeReadouts() noexcept;
    LV2_URID map (const char* uri) const noexcept;

    std::unique_ptr<OlvoAudioProcessor> processor;
    std::unique_ptr<ParameterPorts> parameterPorts;
    double sampleRate;
    int maxBlock = kDefaultMaxBlock;

    const LV2_URID_Map* uridMap = nullptr;
    const InlineDisplayFeature* queueDraw = nullptr;

    const PortMap portMap;
    std::array<const float*, kMaxChannels> inputs {};
    std::array<float*, kMaxChannels> outputs {};
    std::array<float*, numControls> controlOutputs {};
    std::vector<float> spareOutputs; // maxBlock samples per channel, for outputs the host left unconnected
    const float* freeWheelingPort = nullptr;

    std::unique_ptr<InlineView> inlineView; // [message] created at the host's first render
    bool drawRequested = false;              // [message]

    // A BEFORE's link read-out says what its window's send pill says: another
    // BEFORE on the pair counts only while its claim is at work.
    ov::SendStatus sendStatus;                   // [message]
    std::atomic<bool> duplicateBefore { false }; // [message] writes, [audio] reads
};
} // namespace ov::lv2
