#include "Snapshot.h"

#include "PairRun.h"

namespace olvo::compare
{
Snapshot snapshotEditor (juce::AudioProcessor& processor)
{
    Snapshot result;

    // Drawing needs no window, but JUCE's desktop and font services expect an X display.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        result.skipped = "no display to draw the editor with (set DISPLAY, or run under xvfb-run)";
        return result;
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    if (editor == nullptr || dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()) != nullptr)
    {
        result.skipped = "this build has no Olvo editor yet";
        return result;
    }

    // A few refresh ticks, so the editor shows the final readings rather than its initial state.
    const auto until = juce::Time::getMillisecondCounter() + 200;
    while (juce::Time::getMillisecondCounter() < until)
    {
        dispatchPendingMessages();
        juce::Thread::sleep (5);
    }

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor.reset();

    juce::MemoryOutputStream stream (result.png, false);
    juce::PNGImageFormat png;
    if (! image.isValid() || ! png.writeImageToStream (image, stream))
        result.skipped = "the editor could not be drawn";
    return result;
}
} // namespace olvo::compare
