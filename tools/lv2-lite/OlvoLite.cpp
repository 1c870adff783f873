// Olvo as a lean LV2 plug-in: the same processor, its nine parameters as plain
// input control ports, no editor, no required features. Hosts that cannot
// speak JUCE's patch-message parameters or provide the options feature (ffmpeg's
// lv2 filter, lv2apply, …) can load this one.

#include <lv2/core/lv2.h>

#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"

#include <array>
#include <cmath>
#include <memory>

namespace juce
{
// JUCE's message pump step (juce_linux_Messaging.cpp), as its own plug-in wrappers use it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
enum Port : uint32_t
{
    inLeft,
    inRight,
    outLeft,
    outRight,
    firstControl
};

// Port order after the audio ports; the port symbols are these ids.
constexpr const char* kControlIds[] { ov::params::role, ov::params::pair, ov::params::listen,
                                      ov::params::mode, ov::params::window, ov::params::freeze,
                                      ov::params::trim, ov::params::delayAuto, ov::params::delayMs };
constexpr size_t kNumControls = std::size (kControlIds);
constexpr uint32_t kNumPorts = firstControl + static_cast<uint32_t> (kNumControls);

/** Announced to the processor; longer host blocks are processed in chunks by the engine. */
constexpr int kPreparedBlock = 4096;

/** The processor posts its role, pair and mode updates (slot claims, delay
    thread wake-ups) to a JUCE message thread. A plain LV2 host offers none,
    so this library runs one, shared by all its instances. */
class MessageThread final : public juce::Thread
{
public:
    MessageThread() : juce::Thread ("Olvo Lite messages")
    {
        startThread();
        ready.wait (10000);
    }

    ~MessageThread() override
    {
        signalThreadShouldExit();
        juce::MessageManager::callAsync ([] {}); // wakes the blocking dispatch below
        stopThread (4000);
    }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        ready.signal();

        while (! threadShouldExit())
            juce::dispatchNextMessageOnSystemQueue (false);
    }

private:
    juce::WaitableEvent ready;
};

/** JUCE itself, then its message thread; torn down with the last instance. */
struct Runtime
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    MessageThread messageThread;
};

template <typename Function>
void onMessageThread (Function&& function)
{
    juce::MessageManager::getInstance()->callFunctionOnMessageThread (
        [] (void* f) -> void* {
            (*static_cast<Function*> (f))();
            return nullptr;
        },
        &function);
}

struct Instance
{
    juce::SharedResourcePointer<Runtime> runtime;
    std::unique_ptr<OlvoAudioProcessor> processor;
    double sampleRate = 48000.0;

    std::array<const float*, 2> inputs {};
    std::array<float*, 2> outputs {};
    std::array<const float*, kNumControls> controls {};

    // [audio] The plain values last given to the parameters; NaN until then.
    std::array<float, kNumControls> applied;
    std::array<juce::RangedAudioParameter*, kNumControls> parameters {};
    juce::MidiBuffer midi;

    /** Hands changed port values to the parameters, as host automation: like
        JUCE's own wrappers, a change notifies the parameter's listeners from
        here, and the processor moves its role, pair and mode work to the
        message thread. Unchanged ports cost one comparison. */
    void applyControls() noexcept
    {
        for (size_t i = 0; i < kNumControls; ++i)
        {
            if (controls[i] == nullptr)
                continue;

            const auto value = *controls[i];
            if (! std::isfinite (value) || value == applied[i])
                continue;

            applied[i] = value;
            parameters[i]->setValueNotifyingHost (parameters[i]->convertTo0to1 (value));
        }
    }
};

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const*)
{
    auto instance = std::make_unique<Instance>();
    instance->sampleRate = std::isfinite (rate) && rate > 0.0 ? rate : 48000.0;
    instance->applied.fill (std::numeric_limits<float>::quiet_NaN());

    onMessageThread ([&] { instance->processor = std::make_unique<OlvoAudioProcessor>(); });
    if (instance->processor == nullptr)
        return nullptr;

    instance->processor->setNonRealtime (false);
    for (size_t i = 0; i < kNumControls; ++i)
        instance->parameters[i] = instance->processor->apvts.getParameter (kControlIds[i]);

    return instance.release();
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    auto& instance = *static_cast<Instance*> (handle);
    if (port == inLeft || port == inRight)
        instance.inputs[port - inLeft] = static_cast<const float*> (data);
    else if (port == outLeft || port == outRight)
        instance.outputs[port - outLeft] = static_cast<float*> (data);
    else if (port < kNumPorts)
        instance.controls[port - firstControl] = static_cast<const float*> (data);
}

void activate (LV2_Handle handle)
{
    auto& instance = *static_cast<Instance*> (handle);
    // Values a host connected already count from the start: a BEFORE claims its slot in prepare.
    instance.applyControls();
    onMessageThread ([&] { instance.processor->prepareToPlay (instance.sampleRate, kPreparedBlock); });
}

void run (LV2_Handle handle, uint32_t numSamples)
{
    auto& instance = *static_cast<Instance*> (handle);
    if (numSamples == 0 || instance.outputs[0] == nullptr || instance.outputs[1] == nullptr)
        return;

    instance.applyControls();

    const auto n = static_cast<int> (numSamples);
    for (size_t c = 0; c < 2; ++c)
    {
        const auto* in = instance.inputs[c];
        auto* out = instance.outputs[c];
        if (in == nullptr)
            std::fill (out, out + n, 0.0f);
        else if (in != out)
            std::copy (in, in + n, out);
    }

    juce::AudioBuffer<float> buffer (instance.outputs.data(), 2, n);
    instance.processor->processBlock (buffer, instance.midi);
}

void deactivate (LV2_Handle handle)
{
    static_cast<Instance*> (handle)->processor->releaseResources();
}

void cleanup (LV2_Handle handle)
{
    std::unique_ptr<Instance> instance (static_cast<Instance*> (handle));
    onMessageThread ([&] { instance->processor.reset(); });
}

const void* extensionData (const char*) { return nullptr; }

const LV2_Descriptor descriptor {
    OLVO_LITE_URI, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
