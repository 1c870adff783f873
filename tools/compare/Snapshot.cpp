#include "Snapshot.h"

#include "common/Instance.h"
#include "core/PluginProcessor.h"
#include "editor/EditorSnapshot.h"
#include "editor/HistoryGraph.h"
#include "look/CurrentTheme.h"
#include "look/Palette.h"

namespace olvo::compare
{
namespace
{
Snapshot encode (const juce::Image& image)
{
    Snapshot result;
    juce::MemoryOutputStream stream (result.png, false);
    juce::PNGImageFormat png;
    if (! image.isValid() || ! png.writeImageToStream (image, stream))
    {
        result.png.reset();
        result.failure = "the picture could not be drawn";
    }
    return result;
}
} // namespace

Snapshot snapshotEditor (juce::AudioProcessor& processor)
{
    // No display is needed: the editor is never put on screen, and JUCE's
    // software renderer and fonts work without one.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor == nullptr || dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()) != nullptr)
        return { {}, "this build has no Olvo editor" };

    // A few refresh ticks, so the editor shows the final readings rather than its initial state.
    const auto until = juce::Time::getMillisecondCounter() + 200;
    while (juce::Time::getMillisecondCounter() < until)
    {
        common::dispatchPendingMessages();
        juce::Thread::sleep (5);
    }

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor.reset();
    return encode (image);
}

Snapshot historyPicture (const OlvoAudioProcessor& after)
{
    // The editor's graph in a taller zone than the editor gives it, drawn at
    // twice its size: labels 19 pixels high, the plot 1108 x 368 pixels.
    constexpr int kWidth = 600, kHeight = 200, kScale = 2;

    auto snapshot = std::make_unique<ui::AfterSnapshot>(); // 600 entries: too large for the stack
    snapshot->load (after);
    ui::tema::restoreSavedTheme(); // the colours the user's editor shows

    juce::Image image (juce::Image::RGB, kWidth * kScale, kHeight * kScale, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) kScale));
        g.fillAll (juce::Colour (ui::tema::actual.fondo));
        ui::paintHistory (g, { 0, 0, kWidth, kHeight }, snapshot->historyCopy.data(), snapshot->historyCopyCount, snapshot->linked);
    }
    return encode (image);
}
} // namespace olvo::compare
