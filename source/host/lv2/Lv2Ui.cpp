#include "host/lv2/Lv2Ui.h"

#include "core/PluginProcessor.h"
#include "host/lv2/Lv2Plugin.h"
#include "look/CurrentTheme.h"
#include "look/Palette.h"
#include "look/Style.h"
#include "settings/UserSettings.h"

#include <cmath>
#include <limits>

namespace ov::lv2
{
namespace
{
/** What a window without the plug-in behind it shows. */
class NoInstanceAccess final : public juce::Component
{
public:
    // Frame takes its first size from its content, so the notice needs one before it is shown.
    NoInstanceAccess() { setSize (420, 120); }

    void paint (juce::Graphics& g) override
    {
        // Without an editor the theme may not have been loaded yet; a count of 0 makes the notice
        // load it before reading the palette.
        if (ui::tema::generacion.load() == 0)
            ui::tema::restoreSavedTheme();

        const auto& palette = ui::tema::actual;
        g.fillAll (ui::role (palette.fondo));

        // At the initial 420 by 120, the margins leave 388 by 88, and the title takes 20 of the
        // height, so the message has 68 for its six lines at most.
        auto area = getLocalBounds().reduced (16);
        g.setColour (ui::role (palette.destacado));
        g.setFont (ui::boldFont (13.0f));
        g.drawText ("OLVO", area.removeFromTop (20), juce::Justification::centredLeft);

        g.setColour (ui::role (palette.texto));
        g.setFont (ui::boldFont (11.0f));
        g.drawFittedText (bilingual ("This host does not let the window reach the plug-in (LV2 instance access), "
                                     "so it cannot show Olvo's readings. Use the host's own controls for "
                                     "Olvo's parameters; the sound is not affected.",
                                     "Este programa no deja que la ventana llegue al plug-in (instance access de LV2), "
                                     "as\xc3\xad que no puede mostrar las lecturas de Olvo. Usa los controles del "
                                     "programa para los par\xc3\xa1metros de Olvo; el sonido no cambia."),
                          area, juce::Justification::topLeft, 6);
    }
};
} // namespace

/** The window the host embeds: the editor or the notice, and the size
    traffic between them and the host.

    When the editor changes its own size (role, scale) the host is asked
    through ui:resize; the window grows with the editor at once, but shrinks
    only when the host resizes it, since a host that keeps its window would
    otherwise show a hole beside a smaller one. The size the host gives in
    answer, granted or not, leaves the editor as it is: at its own size at
    the top left, on the window's background. Any other size the host sets
    (its window dragged) sets the editor's scale, as in every format. */
class Ui::Frame final : public juce::Component, private juce::ComponentListener
{
public:
    Frame (Plugin* plugin, void* parentWindow, const LV2UI_Resize* resize) : resizeFeature (resize)
    {
        if (plugin != nullptr)
        {
            processor = &plugin->getProcessor();
            editor.reset (processor->createEditorIfNeeded());
        }

        if (editor == nullptr)
            notice = std::make_unique<NoInstanceAccess>();

        auto& content = getContent();
        setOwnSize (content.getWidth(), content.getHeight());
        addAndMakeVisible (content);
        content.addComponentListener (this);

        setOpaque (true);
        addToDesktop (0, parentWindow);
        setVisible (true);
        askHostForSize();
    }

    ~Frame() override
    {
        // The listener goes while the content still exists. The processor is then told before the
        // editor is deleted, so that it does not keep a pointer to it.
        getContent().removeComponentListener (this);

        if (editor != nullptr)
        {
            processor->editorBeingDeleted (editor.get());
            editor.reset();
        }

        removeFromDesktop();
    }

    juce::Component& getContent() noexcept
    {
        return editor != nullptr ? static_cast<juce::Component&> (*editor) : *notice;
    }

    void hostResize (int width, int height)
    {
        setSize (std::max (1, width), std::max (1, height));
    }

    void resized() override
    {
        const juce::ScopedValueSetter<bool> following (followingHost, true);

        if (editor == nullptr)
        {
            notice->setBounds (getLocalBounds());
            return;
        }

        const auto answer = requestPending && juce::Time::getMillisecondCounter() - requestTime < kAnswerMs;
        if (! settingOwnSize)
            requestPending = false;
        if (! settingOwnSize && ! answer)
            editor->setBoundsConstrained (getLocalBounds());

        editor->setTopLeftPosition (0, 0);
    }

    void paint (juce::Graphics& g) override { g.fillAll (ui::role (ui::tema::actual.fondo)); }

private:
    /** How long after a request a size the host sets counts as its answer. */
    static constexpr juce::uint32 kAnswerMs = 1000;

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // The editor changed its own size (scale, role): the host's window follows.
        if (wasResized && ! followingHost)
            askHostForSize();
    }

    void askHostForSize()
    {
        const auto w = getContent().getWidth(), h = getContent().getHeight();

        if (resizeFeature != nullptr && resizeFeature->ui_resize != nullptr)
        {
            requestPending = true;
            requestTime = juce::Time::getMillisecondCounter();
            resizeFeature->ui_resize (resizeFeature->handle, w, h);
        }

        if (w > getWidth() || h > getHeight())
            setOwnSize (std::max (w, getWidth()), std::max (h, getHeight()));
    }

    void setOwnSize (int w, int h)
    {
        const juce::ScopedValueSetter<bool> own (settingOwnSize, true);
        setSize (w, h);
    }

    const LV2UI_Resize* const resizeFeature;
    OlvoAudioProcessor* processor = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::Component> notice; // without instance access
    bool followingHost = false;  // the frame is placing the editor: not the editor's own change
    bool settingOwnSize = false; // the frame sizes itself: not a size from the host
    bool requestPending = false; // asked the host for a size, no size from it since
    juce::uint32 requestTime = 0;
};

Ui::Ui (Plugin* p, LV2UI_Write_Function writeFunction, LV2UI_Controller hostController,
        void* parentWindow, const LV2UI_Resize* resize)
    : plugin (p), write (writeFunction), controller (hostController),
      frame (std::make_unique<Frame> (p, parentWindow, resize)),
      hostPorts (p != nullptr ? p->getPortMap() : PortMap { 2 }) // without the plug-in nothing is forwarded
{
}

// Defined here because Frame is complete only in this file. Members go in reverse order, so the
// frame and its editor are gone before messages gives up the thread.
Ui::~Ui() = default;

LV2UI_Widget Ui::widget()
{
    return frame->getWindowHandle();
}

juce::Component& Ui::getContent() noexcept
{
    return frame->getContent();
}

void Ui::portEvent (uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer)
{
    // Format 0 is LV2's plain float for control ports; other formats and sizes are ignored.
    if (format == 0 && bufferSize == sizeof (float) && buffer != nullptr)
        hostPorts.portEvent (port, *static_cast<const float*> (buffer));
}

int Ui::idle()
{
    // Messages run first, so a change the editor makes in them reaches the host in this same call.
    messages.pump();

    if (plugin != nullptr && write != nullptr)
        hostPorts.forward (plugin->getParameterPorts(), [this] (uint32_t port, float value)
                           { write (controller, port, sizeof (float), 0, &value); });

    // Zero tells the host that the window is still open.
    return 0;
}

int Ui::hostResize (int width, int height)
{
    frame->hostResize (width, height);
    return 0;
}
} // namespace ov::lv2
