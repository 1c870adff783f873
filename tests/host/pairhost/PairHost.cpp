// A host of our own that loads the built VST3 twice through JUCE's hosting,
// as BEFORE and AFTER of one pair around a known chain (gain, delay, polarity),
// and checks AFTER's three outputs against what that chain makes of the input.
// The same program is built for Linux and for Windows (run under Wine), and
// prints its figures so that the two systems can be compared line by line.
//
//   olvo_pair_host PLUGIN                  exit status 0 when every check holds, 1 otherwise
//   olvo_pair_host PLUGIN save FILE        sets every parameter off its default, writes
//                                          the plug-in's state to FILE, prints the values
//   olvo_pair_host PLUGIN load FILE        loads FILE as the plug-in's state, prints the values
//   olvo_pair_host PLUGIN editor FILE [NAME=VALUE...]
//                                          opens the editor of an AFTER in a fixed state (each
//                                          NAME=VALUE changes a parameter of it) in a window of
//                                          the host's own at the screen's top left, and writes
//                                          what the screen shows of it, once painted, to FILE (PNG)
//
// The state commands let a test hand state saved by one system's plug-in to
// the other's; the editor command lets it compare the first paint of one
// system's editor with the other's.
//
// PLUGIN is the VST3 bundle on Linux, its inner DLL on Windows (JUCE's Windows
// hosting does not open bundle folders).
#include "ImportCounter.h"
#include "ScreenCapture.h"
#include "dsp/LoudnessMeter.h"
#include "host/support/JuceHosting.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <utility>
#include <vector>

using ov::LoudnessMeter;

using olvo::test::dispatchPendingMessages;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kChainDelay = 480; // 10 ms
constexpr float kChainGain = 2.0f; // +6.02 dB, inverted below
constexpr int kSeconds = 14;
constexpr int kCheckedSeconds = 6; // the end of the run, long settled
// The hosted AFTER finds the delay on a thread of its own every 2 s of wall
// time: the first seconds go at the pace of audio, the rest as fast as it runs.
constexpr int kPacedSeconds = 6;

int failures = 0;
bool importsCounted = false; // whether this system lets the host count the plug-in's allocations and waits
long long countedCalls = 0;  // processBlock calls made while counting

void check (bool ok, const char* what, const juce::String& detail = {})
{
    std::printf ("%s %s%s\n", ok ? "ok  " : "FAIL", what, detail.isEmpty() ? "" : (" (" + detail + ")").toRawUTF8());
    if (! ok)
        ++failures;
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& path)
{
    auto loaded = olvo::test::loadPlugin (format, path, kRate, kBlock);
    if (loaded.instance == nullptr)
        std::printf ("cannot load %s: %s\n", path.toRawUTF8(), loaded.error.toRawUTF8());
    return std::move (loaded.instance);
}

bool set (juce::AudioPluginInstance& plugin, const juce::String& name, const juce::String& text)
{
    auto* p = olvo::test::findParameter (plugin, name);
    if (p == nullptr)
    {
        std::printf ("no parameter %s\n", name.toRawUTF8());
        return false;
    }
    p->setValueNotifyingHost (p->getValueForText (text));
    return true;
}

/** A programme with no period the delay finder could confuse: noise shaped
    by a slow envelope, the two channels partly correlated. */
juce::AudioBuffer<float> programme()
{
    const int n = (int) kRate * kSeconds / kBlock * kBlock; // whole blocks, every sample processed
    juce::AudioBuffer<float> signal (2, n);
    juce::Random random (20231);
    float lowL = 0.0f, lowR = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const auto envelope = 0.35f + 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 0.37f * (float) i / (float) kRate);
        const auto common = random.nextFloat() * 2.0f - 1.0f;
        lowL += 0.05f * ((random.nextFloat() * 2.0f - 1.0f) - lowL);
        lowR += 0.05f * ((random.nextFloat() * 2.0f - 1.0f) - lowR);
        signal.setSample (0, i, envelope * (0.5f * common + 1.5f * lowL));
        signal.setSample (1, i, envelope * (0.5f * common + 1.5f * lowR));
    }
    return signal;
}

double integratedLufs (const juce::AudioBuffer<float>& signal, int start)
{
    LoudnessMeter meter;
    meter.prepare (kRate);
    meter.process (signal.getReadPointer (0, start), signal.getReadPointer (1, start), signal.getNumSamples() - start);
    return meter.integratedLufs();
}

/** Runs input → BEFORE → chain → AFTER (listening to `listen`) and returns AFTER's output. */
juce::AudioBuffer<float> runPair (juce::AudioPluginFormat& format, const juce::String& path, const juce::String& listen,
                                  const juce::AudioBuffer<float>& input)
{
    auto before = load (format, path);
    auto after = load (format, path);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    output.clear();
    if (before == nullptr || after == nullptr)
        return output;

    for (auto* plugin : { before.get(), after.get() })
    {
        plugin->setNonRealtime (false);
        plugin->prepareToPlay (kRate, kBlock);
    }
    importsCounted = olvo::test::countImportsOf (juce::File (path));

    // After prepareToPlay, as hosts that rebuild a plug-in there do.
    set (*before, "Papel", "ANTES");
    set (*after, "Escuchar", listen);
    set (*after, "Ventana", "3 s");
    dispatchPendingMessages(); // the claims

    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;
    const auto began = juce::Time::getMillisecondCounterHiRes();
    std::deque<float> delayLeft (kChainDelay, 0.0f), delayRight (kChainDelay, 0.0f);

    for (int start = 0; start + kBlock <= input.getNumSamples(); start += kBlock)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, start, kBlock);
        {
            const olvo::test::CountedScope audioThread;
            before->processBlock (block, midi);
            ++countedCalls;
        }

        for (int i = 0; i < kBlock; ++i)
        {
            delayLeft.push_back (block.getSample (0, i));
            delayRight.push_back (block.getSample (1, i));
            block.setSample (0, i, -kChainGain * delayLeft.front());
            block.setSample (1, i, -kChainGain * delayRight.front());
            delayLeft.pop_front();
            delayRight.pop_front();
        }

        {
            const olvo::test::CountedScope audioThread;
            after->processBlock (block, midi);
            ++countedCalls;
        }
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, block, c, 0, kBlock);

        if ((start / kBlock) % 20 == 0)
            dispatchPendingMessages(); // the registry's timers, as a host's message thread runs them
        if (start < kPacedSeconds * (int) kRate)
        {
            const auto due = began + 1000.0 * (start + kBlock) / kRate;
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (due > now)
                juce::Thread::sleep ((int) (due - now));
        }
    }

    for (auto* plugin : { before.get(), after.get() })
        plugin->releaseResources();
    after.reset();
    before.reset();
    dispatchPendingMessages();
    return output;
}
} // namespace

namespace
{
void printValues (juce::AudioPluginInstance& plugin)
{
    for (auto* p : plugin.getParameters())
        std::printf ("%s = %s\n", p->getName (100).toRawUTF8(), p->getCurrentValueAsText().toRawUTF8());
}

int saveOrLoadState (juce::AudioPluginFormat& format, const juce::String& path, const juce::String& command, const juce::File& file)
{
    auto plugin = load (format, path);
    if (plugin == nullptr)
        return 1;
    plugin->prepareToPlay (kRate, kBlock);

    if (command == "save")
    {
        const std::pair<const char*, const char*> values[] = { { "Papel", "ANTES" }, { "Pareja", "5" }, { "Escuchar", "DELTA" },
                                                               { "Modo", "MEDIR" }, { "Ventana", "30 s" }, { "Congelar", "On" },
                                                               { "Ajuste", "-3.5" }, { "Retardo auto", "Off" },
                                                               { "Retardo manual", "12.5" } };
        for (const auto& [name, text] : values)
            if (! set (*plugin, name, text))
                return 1;
        dispatchPendingMessages();
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        if (state.isEmpty() || ! file.replaceWithData (state.getData(), state.getSize()))
            return 1;
    }
    else
    {
        juce::MemoryBlock state;
        if (! file.loadFileAsData (state))
            return 1;
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        dispatchPendingMessages();
    }
    printValues (*plugin);
    plugin->releaseResources();
    plugin.reset();
    dispatchPendingMessages();
    return 0;
}
} // namespace

namespace
{
// AFTER's editor in the picture: the pair, the listen, window, trim and delay
// controls off their defaults, and no audio run, so that nothing it shows
// hangs on timing (the link shows its initial status, the meters no level).
const std::pair<const char*, const char*> editorState[] = { { "Pareja", "8" }, { "Escuchar", "DELTA" }, { "Ventana", "30 s" },
                                                            { "Ajuste", "-3.5" }, { "Retardo auto", "Off" },
                                                            { "Retardo manual", "12.5" } };

/** A borderless top-level window of the host's own at the screen's top
    left, holding a plug-in's editor as a host's plug-in window does, at the
    editor's size. */
class EditorWindow : public juce::Component
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor& shownEditor) : editor (shownEditor)
    {
        setOpaque (true);
        addAndMakeVisible (editor);
        editor.setTopLeftPosition (0, 0);
        setBounds (0, 0, editor.getWidth(), editor.getHeight());
        addToDesktop (0); // no title bar, no border
        setVisible (true);
    }

    ~EditorWindow() override { removeChildComponent (&editor); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == &editor)
            setSize (editor.getWidth(), editor.getHeight());
    }

private:
    juce::AudioProcessorEditor& editor;
};

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

/** What the screen shows of the window once it has painted: captured until
    two captures a fifth of a second apart agree (under Wine the first paint
    is the only one that shows, so it is that paint). */
juce::Image shownOnceSteady (juce::Component& window)
{
    olvo::test::runMessagesFor (500);
    juce::Image previous;
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        auto* peer = window.getPeer();
        auto shown = peer != nullptr ? olvo::test::captureFromScreen (*peer) : juce::Image();
        if (samePixels (shown, previous))
            return shown;
        previous = shown;
        olvo::test::runMessagesFor (200);
    }
    return {};
}

int writeEditorPicture (juce::AudioPluginFormat& format, const juce::String& path, const juce::File& file,
                        const juce::StringArray& changes)
{
    auto plugin = load (format, path);
    if (plugin == nullptr)
        return 1;
    plugin->prepareToPlay (kRate, kBlock);
    for (const auto& [name, text] : editorState)
        if (! set (*plugin, name, text))
            return 1;
    for (const auto& change : changes)
    {
        if (! change.contains ("="))
        {
            std::printf ("not NAME=VALUE: %s\n", change.toRawUTF8());
            return 1;
        }
        if (! set (*plugin, change.upToFirstOccurrenceOf ("=", false, false), change.fromFirstOccurrenceOf ("=", false, false)))
            return 1;
    }
    olvo::test::runMessagesFor (300); // the plug-in's own listeners hear of the values through messages

    olvo::test::handleWindowSystemErrors();
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    if (editor == nullptr)
    {
        std::printf ("the plug-in opens no editor\n");
        return 1;
    }
    juce::Image shown;
    {
        // Opened afresh, read once painted, closed.
        EditorWindow window (*editor);
        shown = shownOnceSteady (window);
    }
    editor.reset();
    plugin->releaseResources();
    plugin.reset();
    dispatchPendingMessages();

    if (! shown.isValid())
    {
        std::printf ("the screen shows no steady picture of the editor\n");
        return 1;
    }
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (shown, out))
        return 1;
    std::printf ("editor %d x %d\n", shown.getWidth(), shown.getHeight());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::String command = argc > 2 ? argv[2] : "";
    if (argc != 2 && ! (argc == 4 && (command == "save" || command == "load")) && ! (argc >= 4 && command == "editor"))
    {
        std::fprintf (stderr, "usage: olvo_pair_host PLUGIN [save|load FILE | editor FILE [NAME=VALUE...]]\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::VST3PluginFormat format;
    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto path = here.getChildFile (juce::String::fromUTF8 (argv[1])).getFullPathName();
    if (command == "editor")
    {
        juce::StringArray changes;
        for (int i = 4; i < argc; ++i)
            changes.add (juce::String::fromUTF8 (argv[i]));
        return writeEditorPicture (format, path, here.getChildFile (juce::String::fromUTF8 (argv[3])), changes);
    }
    if (argc == 4)
        return saveOrLoadState (format, path, argv[2], here.getChildFile (juce::String::fromUTF8 (argv[3])));

    const auto input = programme();
    const int checked = input.getNumSamples() - (int) kRate * kCheckedSeconds;
    const double inputLufs = integratedLufs (input, checked - kChainDelay);

    // ORIGINAL: the input, delayed and inverted as the chain does, to the sample.
    {
        const auto original = runPair (format, path, "ORIGINAL", input);
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = checked; i < input.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (original.getSample (c, i) + input.getSample (c, i - kChainDelay)));
        check (worst < 1.0e-6f, "ORIGINAL is the input 480 samples later with its polarity inverted",
               "largest difference " + juce::String (worst, 9));
    }

    // PROCESSED: the chain's output matched to the input's loudness.
    {
        const auto processed = runPair (format, path, "PROCESADO", input);
        const double difference = integratedLufs (processed, checked) - inputLufs;
        std::printf ("PROCESSED - input: %.2f LU\n", difference);
        check (std::abs (difference) < 0.1, "PROCESSED within 0.1 LU of the input", juce::String (difference, 3) + " LU");
    }

    // DELTA: PROCESSED less ORIGINAL, nearly silent for a chain that only changes level.
    {
        const auto delta = runPair (format, path, "DELTA", input);
        double deltaPower = 0.0, inputPower = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = checked; i < input.getNumSamples(); ++i)
            {
                deltaPower += (double) delta.getSample (c, i) * delta.getSample (c, i);
                inputPower += (double) input.getSample (c, i) * input.getSample (c, i);
            }
        const double below = 10.0 * std::log10 (inputPower / std::max (deltaPower, 1.0e-30));
        // 0.1 LU of level mismatch leaves a difference 38.7 dB below the input.
        // What remains of an exact match is rounding, near -90 dB, whose last
        // decimal differs between the systems' maths libraries: it goes in the detail.
        check (below > 38.0, "DELTA at least 38 dB below the input", juce::String (std::min (below, 300.0), 1) + " dB");
    }

    // The plug-in's own calls on the audio thread, in all three runs (where
    // this system lets a host count them through the plug-in's imports).
    if (importsCounted)
    {
        // JUCE 7.0.5's VST3 wrapper takes the processor's callback lock around
        // every block (uncontended: no wait); the wrapper's per-block
        // allocation is mended in our build (cmake/PatchedJuce.cmake), and
        // Olvo's own processBlock allocates nothing (its Linux tests count
        // that directly). Any other call is a fault.
        const auto counts = olvo::test::importCounts();
        const auto wrapper = "EnterCriticalSection " + juce::String (countedCalls);
        check (counts.calls == wrapper,
               "audio thread: no allocation, lock or wait in processBlock beyond the VST3 wrapper's callback lock",
               juce::String (countedCalls) + " blocks; " + (counts.calls.isEmpty() ? juce::String ("no calls") : counts.calls));
    }

    std::printf ("%s\n", failures == 0 ? "all checks hold" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
