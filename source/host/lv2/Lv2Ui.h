#pragma once

#include "host/lv2/Lv2Ports.h"
#include "host/lv2/MessageThread.h"
#include "host/lv2/ParameterPorts.h"

#include <lv2/ui/ui.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace ov::lv2
{
class Plugin;

/** The Olvo window as an LV2 X11 UI: the plug-in's own editor, embedded in
    the window the host gives, for both roles with its scaling, menus, themes
    and tips.

    The editor reaches the processor directly (the host's instance access)
    and changes parameters there; the host owns the control ports, so each
    idle call tells the host of every parameter value that did not come from
    its port, and the host's controls, automation and saved session always
    show the true value. A host that offers no instance access gets a window
    that says so and points to the host's own controls.

    Threads: [host interface thread] everything; while a window is open that
    thread also runs JUCE's messages (HostDrivenMessages). */
class Ui final
{
public:
    /** `plugin` is null without instance access; `resize` may be null. */
    Ui (Plugin* plugin, LV2UI_Write_Function write, LV2UI_Controller controller,
        void* parentWindow, const LV2UI_Resize* resize);
    ~Ui();

    /** The X11 window the host embeds. */
    LV2UI_Widget widget();

    /** A control port's value as the host now has it. */
    void portEvent (uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer);

    /** Runs JUCE's waiting messages and tells the host of parameter changes. */
    int idle();

    /** The host resizes the window. */
    int hostResize (int width, int height);

    /** The editor (or the notice) as the host embeds it. */
    juce::Component& getContent() noexcept;

private:
    class Frame;

    HostDrivenMessages messages; // first: every component is made on the thread that runs JUCE's messages
    Plugin* const plugin;
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    std::unique_ptr<Frame> frame;

    HostPortSync hostPorts;
};
} // namespace ov::lv2
