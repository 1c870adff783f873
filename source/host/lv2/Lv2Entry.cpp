// The entry points of the Olvo LV2 bundle: the plug-in and its X11 window.
// Each host call is handed to the pieces in this folder; those that build,
// prepare or tear down JUCE objects run on the thread that runs JUCE's
// messages (see MessageThread.h).

#include "host/lv2/InlineDisplay.h"
#include "host/lv2/Lv2Plugin.h"
#include "host/lv2/Lv2Ui.h"
#include "host/lv2/MessageThread.h"

#include "core/PluginProcessor.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <array>
#include <cstring>
#include <memory>

namespace ov::lv2
{
namespace
{
/** What the host holds as the plug-in's handle (and a window reaches through instance access). */
struct Instance
{
    juce::SharedResourcePointer<MessageThread> messages; // first in, last out: JUCE outlives the plug-in
    std::unique_ptr<Plugin> plugin;
};

// Relies on the handle coming from instantiate, which gives one out only once its plugin exists.
Plugin& pluginOf (LV2_Handle handle)
{
    return *static_cast<Instance*> (handle)->plugin;
}

/** The layout of the bundle's plug-in a descriptor stands for. */
const ChannelLayout& layoutOf (const LV2_Descriptor* descriptor)
{
    for (const auto& p : kBundlePlugins)
        if (descriptor != nullptr && std::strcmp (descriptor->URI, p.uri) == 0)
            return ChannelLayout::of (p.layout);
    return ChannelLayout::stereo();
}

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double rate, const char*, const LV2_Feature* const* features)
{
    const auto& layout = layoutOf (descriptor);
    auto instance = std::make_unique<Instance>();
    instance->messages->call ([&]
    {
        // The plug-in's own factory: it also makes this process's pairs meet those of the user's other processes.
        std::unique_ptr<OlvoAudioProcessor> processor (static_cast<OlvoAudioProcessor*> (
            juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_LV2).release()));
        instance->plugin = std::make_unique<Plugin> (std::move (processor), rate, features, layout);
    });
    return instance->plugin != nullptr ? instance.release() : nullptr;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    // Only stores a pointer, so it stays on the calling thread.
    pluginOf (handle).connect (port, data);
}

void activate (LV2_Handle handle)
{
    auto& instance = *static_cast<Instance*> (handle);
    // Preparing the processor belongs on the message thread, and the host's call waits for it.
    instance.messages->call ([&] { instance.plugin->activate(); });
}

void run (LV2_Handle handle, uint32_t numSamples)
{
    // Runs directly on the host's audio thread; a hop to the message thread would make audio wait
    // for the interface.
    pluginOf (handle).run (numSamples);
}

// Nothing is released here: the processor stays prepared until the next activate or cleanup.
void deactivate (LV2_Handle) {}

void cleanup (LV2_Handle handle)
{
    std::unique_ptr<Instance> instance (static_cast<Instance*> (handle));
    // The plugin, with its timer and processor, dies on the message thread. Only then does the
    // instance go, and with it the reference that keeps that thread available.
    instance->messages->call ([&] { instance->plugin.reset(); });
}

LV2_State_Status save (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                       uint32_t, const LV2_Feature* const*)
{
    // Stays on the host's thread, as restore does; the flags and features of the call are not
    // used.
    return pluginOf (handle).save (store, state);
}

LV2_State_Status restore (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                          uint32_t, const LV2_Feature* const*)
{
    return pluginOf (handle).restore (retrieve, state);
}

InlineDisplaySurface* render (LV2_Handle handle, uint32_t width, uint32_t height)
{
    auto& instance = *static_cast<Instance*> (handle);
    const InlineDisplaySurface* surface = nullptr;
    instance.messages->call ([&] { surface = instance.plugin->renderInline (width, height); });
    // The extension's signature wants a non-const pointer. Ownership does not move: the surface
    // and its pixels remain the plugin's.
    return const_cast<InlineDisplaySurface*> (surface);
}

const void* extensionData (const char* uri)
{
    // Static because the host keeps the returned pointer and calls through it long after this
    // function has ended.
    static const LV2_State_Interface state { save, restore };
    static const InlineDisplayInterface inlineDisplay { render };

    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    if (std::strcmp (uri, OLVO_LV2_INLINEDISPLAY__interface) == 0)
        return &inlineDisplay;
    return nullptr;
}

/** One descriptor per plug-in of the bundle, in kBundlePlugins order: the same entry points for every layout. */
constexpr auto pluginDescriptors = [] {
    std::array<LV2_Descriptor, kBundlePlugins.size()> descriptors {};
    for (size_t i = 0; i < descriptors.size(); ++i)
        descriptors[i] = { kBundlePlugins[i].uri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData };
    return descriptors;
}();

//==============================================================================
template <typename Data>
Data* uiFeature (const LV2_Feature* const* features, const char* uri)
{
    // The list is an array of pointers that ends with a null entry; a missing list counts as an
    // empty one.
    if (features != nullptr)
        for (auto* f = features; *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return static_cast<Data*> ((*f)->data);

    return nullptr;
}

LV2UI_Handle instantiateUi (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    // The window is built inside the host's parent window, and its widget is reported through the
    // out pointer, so neither can be missing.
    auto* parent = uiFeature<void> (features, LV2_UI__parent);
    if (parent == nullptr || widget == nullptr)
        return nullptr;

    // Instance access hands over the plug-in's handle; its window is nothing without it.
    auto* instance = uiFeature<Instance> (features, LV2_INSTANCE_ACCESS_URI);
    // The cast holds because the handle is the Instance that instantiate made. When the host gives
    // no instance access, Ui receives a null plugin.
    auto* plugin = instance != nullptr ? instance->plugin.get() : nullptr;

    auto ui = std::make_unique<Ui> (plugin, write, controller, parent,
                                    uiFeature<const LV2UI_Resize> (features, LV2_UI__resize));
    *widget = ui->widget();
    // The host now owns the window and gives it back through cleanupUi.
    return ui.release();
}

void cleanupUi (LV2UI_Handle handle)
{
    delete static_cast<Ui*> (handle);
}

void portEvent (LV2UI_Handle handle, uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer)
{
    static_cast<Ui*> (handle)->portEvent (port, bufferSize, format, buffer);
}

int idle (LV2UI_Handle handle)
{
    // By the LV2 convention, a non-zero result tells the host that the window has been closed.
    return static_cast<Ui*> (handle)->idle();
}

int resizeUi (LV2UI_Feature_Handle handle, int width, int height)
{
    return static_cast<Ui*> (handle)->hostResize (width, height);
}

const void* uiExtensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idleInterface { idle };
    // The handle is null because, for a resize offered as extension data, the host passes the
    // window's own handle as the first argument.
    static const LV2UI_Resize resize { nullptr, resizeUi };

    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idleInterface;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resize;
    return nullptr;
}

const LV2UI_Descriptor uiDescriptor { kUiUri, instantiateUi, cleanupUi, portEvent, uiExtensionData };
} // namespace
} // namespace ov::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    const auto& descriptors = ov::lv2::pluginDescriptors;
    return index < descriptors.size() ? &descriptors[index] : nullptr;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? &ov::lv2::uiDescriptor : nullptr;
}
