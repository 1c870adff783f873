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
    NoInstanceAccess() { setSize (420, 120); }

    void paint (juce::Graphics& g) override
    {
        if (ui::tema::generacion.load() == 0)
            ui::tema::restoreSavedTheme();

        const auto& palette = ui::tema::actual;
        g.fillAll (ui::role (palette.fondo));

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

    The editor has its own size (its role's at its scale); the host only
    learns of it. When the editor changes size the host is asked through
    ui:resize, and the window grows with the editor at once, but shrinks only
    when the host resizes it: hosts that grant the request resize the window
    (suil's wrappers all do), while one that keeps its window would otherwise
    show a hole beside a smaller one. Whatever size the host gives or keeps,
    the editor stays at its own size at the top left, on the window's
    background: a host's size never rescales it (its scale is the user's,
    set in the editor). */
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
        setSize (content.getWidth(), content.getHeight());
        addAndMakeVisible (content);
        content.addComponentListener (this);

        setOpaque (true);
        addToDesktop (0, parentWindow);
        setVisible (true);
        askHostForSize();
    }

    ~Frame() override
    {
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
        const juce::ScopedValueSetter<bool> placing (placingContent, true);

        if (editor != nullptr)
            editor->setTopLeftPosition (0, 0);
        else
            notice->setBounds (getLocalBounds());
    }

    void paint (juce::Graphics& g) override { g.fillAll (ui::role (ui::tema::actual.fondo)); }

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        // The editor changed its own size (scale, role): the host's window follows.
        if (wasResized && ! placingContent)
            askHostForSize();
    }

    void askHostForSize()
    {
        const auto w = getContent().getWidth(), h = getContent().getHeight();

        if (resizeFeature != nullptr && resizeFeature->ui_resize != nullptr)
            resizeFeature->ui_resize (resizeFeature->handle, w, h);

        if (w > getWidth() || h > getHeight())
            setSize (std::max (w, getWidth()), std::max (h, getHeight()));
    }

    const LV2UI_Resize* const resizeFeature;
    OlvoAudioProcessor* processor = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::Component> notice; // without instance access
    bool placingContent = false;
};

Ui::Ui (Plugin* p, LV2UI_Write_Function writeFunction, LV2UI_Controller hostController,
        void* parentWindow, const LV2UI_Resize* resize)
    : plugin (p), write (writeFunction), controller (hostController),
      frame (std::make_unique<Frame> (p, parentWindow, resize))
{
}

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
    if (format == 0 && bufferSize == sizeof (float) && buffer != nullptr)
        hostPorts.portEvent (port, *static_cast<const float*> (buffer));
}

int Ui::idle()
{
    messages.pump();

    if (plugin != nullptr && write != nullptr)
        hostPorts.forward (plugin->getParameterPorts(), [this] (uint32_t port, float value)
                           { write (controller, port, sizeof (float), 0, &value); });

    return 0;
}

int Ui::hostResize (int width, int height)
{
    frame->hostResize (width, height);
    return 0;
}
} // namespace ov::lv2
