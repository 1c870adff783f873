#include "host/lv2/Lv2Plugin.h"

#include "core/BusLayouts.h"
#include "core/ParameterRules.h"
#include "core/PluginProcessor.h"
#include "host/lv2/Lv2State.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ov::lv2
{
namespace
{
template <typename Data>
const Data* featureData (const LV2_Feature* const* features, const char* uri)
{
    if (features != nullptr)
        for (auto* f = features; *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return static_cast<const Data*> ((*f)->data);

    return nullptr;
}

/** The host's maximum block length, when it gives one as an option. */
int maxBlockOption (const LV2_Options_Option* options, const LV2_URID_Map* map)
{
    if (options == nullptr || map == nullptr)
        return 0;

    // Option keys and types are numbers the host assigns at run time, so both names are mapped
    // before anything is compared.
    const auto key = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
    const auto intType = map->map (map->handle, LV2_ATOM__Int);

    // A zero key ends the list. Type and size are checked before the value is read as an int32.
    for (auto* o = options; o->key != 0; ++o)
        if (o->key == key && o->type == intType && o->size == sizeof (int32_t) && o->value != nullptr)
            return *static_cast<const int32_t*> (o->value);

    return 0;
}

/** Output control ports must hold finite numbers whatever the engine publishes. */
float finiteOr (double value, float fallback) noexcept
{
    // Infinities and NaN become the fallback, while finite values are held within a million either
    // way: 5.0e7 leaves as 1.0e6.
    return std::isfinite (value) ? (float) std::clamp (value, -1.0e6, 1.0e6) : fallback;
}
} // namespace

Plugin::Plugin (std::unique_ptr<OlvoAudioProcessor> p, double rate, const LV2_Feature* const* features,
                const ChannelLayout& layout)
    : processor (std::move (p)),
      sampleRate (std::isfinite (rate) && rate > 0.0 ? rate : 48000.0),
      portMap (layout.channelCount)
{
    // The buses are settled before anything prepares: the processor meters and links by them.
    const auto set = buses::channelSetOf (layout.id);
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (set);
    buses.outputBuses.add (set);
    [[maybe_unused]] const auto taken = processor->setBusesLayout (buses);
    jassert (taken);

    parameterPorts = std::make_unique<ParameterPorts> (processor->apvts);

    uridMap = featureData<LV2_URID_Map> (features, LV2_URID__map);
    queueDraw = featureData<InlineDisplayFeature> (features, OLVO_LV2_INLINEDISPLAY__queue_draw);

    if (const auto hostMax = maxBlockOption (featureData<LV2_Options_Option> (features, LV2_OPTIONS__options), uridMap);
        hostMax > 0)
        maxBlock = std::min (hostMax, 1 << 16);

    processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
    spareOutputs.assign ((size_t) (portMap.channelCount() * maxBlock), 0.0f);
    startTimer (kTickMs);
}

Plugin::~Plugin()
{
    // The timer goes first so that no tick meets a half-destroyed object; the picture goes before
    // the processor it was built on.
    stopTimer();
    inlineView.reset();
    processor.reset();
}

void Plugin::connect (uint32_t port, void* data) noexcept
{
    if (const auto channel = portMap.inputChannel (port); channel >= 0)
        inputs[(size_t) channel] = static_cast<const float*> (data);
    else if (const auto out = portMap.outputChannel (port); out >= 0)
        outputs[(size_t) out] = static_cast<float*> (data);
    else if (const auto control = portMap.control (port); control < firstParameter + kNumParameters)
        parameterPorts->connect (control - firstParameter, static_cast<const float*> (data));
    else if (control == freeWheeling)
        freeWheelingPort = static_cast<const float*> (data);
    else if (control < numControls)
        controlOutputs[control] = static_cast<float*> (data);
}

void Plugin::activate()
{
    // A BEFORE claims its slot while preparing: its role and pair must be in place first.
    parameterPorts->applyChangedPorts();
    // Passed on at once instead of at the next tick, so that listeners have heard of role and pair
    // before the processor prepares.
    parameterPorts->notifyListeners();
    processor->prepareToPlay (sampleRate, maxBlock);
}

void Plugin::run (uint32_t numSamples) noexcept
{
    parameterPorts->applyChangedPorts();
    processor->setNonRealtime (freeWheelingPort != nullptr && *freeWheelingPort > 0.5f);

    const auto total = (int) std::min<uint32_t> (numSamples, 1u << 24);
    const auto channels = outputs.begin() + portMap.channelCount();

    // The spare memory holds maxBlock samples: a block with an output missing goes through in pieces.
    const auto piece = std::find (outputs.begin(), channels, nullptr) == channels ? total : maxBlock;
    for (int start = 0; start < total; start += piece)
        process (start, std::min (piece, total - start));

    writeReadouts();
}

void Plugin::process (int start, int numSamples) noexcept
{
    std::array<float*, kMaxChannels> channels {};
    for (size_t c = 0; c < (size_t) portMap.channelCount(); ++c)
    {
        auto* out = outputs[c] != nullptr ? outputs[c] + start : spareOutputs.data() + c * (size_t) maxBlock;
        const auto* in = inputs[c] != nullptr ? inputs[c] + start : nullptr;

        if (in == nullptr)
            std::fill (out, out + numSamples, 0.0f);
        else if (in != out)
            std::copy (in, in + numSamples, out);

        channels[c] = out;
    }

    // Refers to the host's buffers: JUCE keeps the channel list of up to 32 channels in place, without allocating.
    juce::AudioBuffer<float> buffer (channels.data(), portMap.channelCount(), numSamples);
    juce::MidiBuffer noMidi;
    processor->processBlock (buffer, noMidi);
}

void Plugin::writeReadouts() noexcept
{
    const auto& engine = processor->engine;
    const auto after = ! processor->isBeforeRole();
    const auto linkStatus = engine.linkStatus();

    float values[numControls] {};
    if (after)
    {
        // The engine's difference is BEFORE − AFTER; the port reads AFTER − BEFORE, as the views do.
        const auto beforeMinusAfter = engine.levelDifferenceDb();
        values[differenceOut] = linkStatus == 0 ? finiteOr (-beforeMinusAfter, 0.0f) : 0.0f;
        values[gainOut] = finiteOr (engine.appliedGainDb(), 0.0f);
        values[delayOut] = finiteOr (1000.0 * processor->delayAnalysis.delaySamples()
                                      / processor->getSampleRateInUse(),
                                  0.0f);
        values[linkOut] = (float) linkStatus;
    }
    else
    {
        // A BEFORE reports only a duplicate: whether an AFTER reads it, it cannot know.
        values[linkOut] = duplicateBefore.load (std::memory_order_relaxed) ? 3.0f : 0.0f;
    }

    for (auto port : { differenceOut, gainOut, delayOut, linkOut, latencyOut })
        if (auto* out = controlOutputs[port])
            *out = values[port];
}

LV2_URID Plugin::map (const char* uri) const noexcept
{
    // Zero is never a valid URID, so it can stand for having no map.
    return uridMap != nullptr ? uridMap->map (uridMap->handle, uri) : 0;
}

LV2_State_Status Plugin::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    if (store == nullptr || uridMap == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;

    // Port changes the message thread has not passed on yet must be in the saved tree.
    parameterPorts->notifyListeners();

    const auto text = stateText (*processor);
    if (text.isEmpty())
        return LV2_STATE_ERR_UNKNOWN;

    const auto status = store (handle, map (kStateKey), text.toRawUTF8(), text.getNumBytesAsUTF8() + 1,
                               map (LV2_ATOM__String), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (status != LV2_STATE_SUCCESS)
        return status;

    // What the host saves beside the state as the port values, as far as the
    // last run saw them: a restore tells these from values the host sets anew.
    const auto ports = portValuesText (parameterPorts->portValuesSeen());
    return store (handle, map (kPortsKey), ports.toRawUTF8(), ports.getNumBytesAsUTF8() + 1,
                  map (LV2_ATOM__String), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    if (retrieve == nullptr || uridMap == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;

    const auto stringType = map (LV2_ATOM__String);
    const auto fetch = [&] (const char* key, auto&& load) -> LV2_State_Status
    {
        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const auto* value = retrieve (handle, map (key), &size, &type, &flags);

        if (value == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;
        if (type != stringType)
            return LV2_STATE_ERR_BAD_TYPE;
        if (! load (*processor, static_cast<const char*> (value), size))
            return LV2_STATE_ERR_UNKNOWN;

        // The restored values stand until the host moves a port.
        std::optional<PortValues> portsAtSave;
        size_t portsSize = 0;
        if (const auto* ports = retrieve (handle, map (kPortsKey), &portsSize, &type, &flags);
            ports != nullptr && type == stringType)
            portsAtSave = readPortValuesText (static_cast<const char*> (ports), portsSize);

        parameterPorts->keepRestoredValues (portsAtSave);
        return LV2_STATE_SUCCESS;
    };

    if (const auto status = fetch (kStateKey, loadStateText); status != LV2_STATE_ERR_NO_PROPERTY)
        return status;

    return fetch (kLegacyStateKey, loadLegacyStateText);
}

const InlineDisplaySurface* Plugin::renderInline (uint32_t width, uint32_t height)
{
    // Made at the first request; until then tick finds no view and never asks for a redraw.
    if (inlineView == nullptr)
        inlineView = std::make_unique<InlineView> (*processor);

    // The request is answered, so a later tick may ask again.
    drawRequested = false;
    return inlineView->render (width, height);
}

void Plugin::tick()
{
    parameterPorts->notifyListeners();

    if (processor->isBeforeRole())
    {
        const auto slot = params::slotIndex (processor->pairValue.load());
        sendStatus.tick (processor->getRegistry().slot (slot), slot);
        duplicateBefore.store (sendStatus.state() == ov::SendStatus::duplicatePair, std::memory_order_relaxed);
    }
    else
    {
        sendStatus = {};
        duplicateBefore.store (false, std::memory_order_relaxed);
    }

    // Asked from here rather than from run(): the host's request function may
    // take locks, and the picture changes at most ten times a second anyway.
    if (queueDraw != nullptr && queueDraw->queueDraw != nullptr && inlineView != nullptr
        && ! drawRequested && inlineView->isOutdated())
    {
        drawRequested = true;
        queueDraw->queueDraw (queueDraw->handle);
    }
}
} // namespace ov::lv2
