#include <gtest/gtest.h>

#include "editor/PluginEditor.h"
#include "settings/UserSettings.h"
#include "support/TrackRig.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace olvo::test;

// Races between the threads a host gives the plug-in. Their worth is under
// ThreadSanitizer, which runs them in CI; elsewhere they prove that nothing
// crashes or stops making finite sound.
namespace
{
/** Processes both roles of a track on a thread of its own until stopped. */
class AudioThread
{
public:
    AudioThread (OlvoAudioProcessor& b, OlvoAudioProcessor& a) : before (b), after (a) {}
    ~AudioThread() { stop(); }

    void start()
    {
        running = true;
        thread = std::thread ([this] { run(); });
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 };
    std::atomic<bool> outputFinite { true };

private:
    void run()
    {
        Programme programme (Programme::Kind::quick, 48000.0);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto x = programme.next();
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, -x);
            }
            before.processBlock (buffer, midi);
            buffer.applyGain (0.5f);
            after.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        outputFinite = false;
            ++blocks;
        }
    }

    OlvoAudioProcessor& before;
    OlvoAudioProcessor& after;
    std::atomic<bool> running { false };
    std::thread thread;
};

void waitForBlocks (const AudioThread& audio, int count)
{
    const auto target = audio.blocks.load() + count;
    while (audio.blocks.load() < target)
        std::this_thread::yield();
}

struct Pair
{
    Pair()
    {
        setPlain (before, ov::params::role, 0.0f);
        setPlain (after, ov::params::role, 1.0f);
    }

    void prepare (double rate)
    {
        before.prepareToPlay (rate, 256);
        after.prepareToPlay (rate, 256);
        before.flushPendingUpdate();
        after.flushPendingUpdate();
    }

    OlvoAudioProcessor before, after;
};
} // namespace

// The AFTER's own delay thread analyses captures while the host prepares
// again and again at other rates; audio runs between the preparations, as
// hosts never process and prepare at once.
TEST (Threaded, DelayThreadAgainstPrepareToPlay)
{
    Pair pair;
    const double rates[] { 44100.0, 48000.0, 96000.0, 22050.0, 192000.0 };

    for (int round = 0; round < 10; ++round)
    {
        pair.prepare (rates[round % 5]);
        AudioThread audio (pair.before, pair.after);
        audio.start();
        for (int wake = 0; wake < 3; ++wake)
        {
            waitForBlocks (audio, 40);
            pair.after.wakeDelayThread();
        }
        audio.stop();
        EXPECT_TRUE (audio.outputFinite) << "round " << round;
    }
    pair.after.releaseResources();
}

// What the editor asks of the processor from the message thread (MEASURE,
// STOP, FREEZE, resets, repaint snapshots) while the audio thread runs.
TEST (Threaded, EditorRequestsAgainstAudioThread)
{
    Pair pair;
    pair.after.runDelayEstimationManually();
    pair.prepare (48000.0);

    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (pair.after.createEditor());
    ASSERT_NE (editor, nullptr);
    auto& olvoEditor = dynamic_cast<OlvoAudioProcessorEditor&> (*editor);
    olvoEditor.stopTimer();

    AudioThread audio (pair.before, pair.after);
    audio.start();
    for (int round = 0; round < 30; ++round)
    {
        pair.after.startMeasure();
        waitForBlocks (audio, 4);
        olvoEditor.timerCallback();
        pair.after.runDelayEstimation();
        pair.after.stopMeasure();
        pair.after.setFreeze (round % 2 == 0);
        pair.after.engine.requestReset();
        pair.after.beforeSide.requestPeakReset();
        setPlain (pair.after, ov::params::listen, (float) (round % 3));
        setPlain (pair.after, ov::params::trim, (float) (round % 7) - 3.0f);
        olvoEditor.timerCallback();
        waitForBlocks (audio, 2);
    }
    audio.stop();
    EXPECT_TRUE (audio.outputFinite);
    editor.reset();
}

// The host flips an instance between BEFORE and AFTER while audio runs: the
// message thread prepares the AFTER side and hands it to the audio thread and
// the delay thread, which leave it alone until then.
TEST (Threaded, RoleChangesHandTheAfterSideOverWhileAudioRuns)
{
    Pair pair;
    OlvoAudioProcessor joiner;
    setPlain (joiner, ov::params::role, 0.0f);
    setPlain (joiner, ov::params::pair, 3.0f);
    pair.prepare (48000.0);
    joiner.prepareToPlay (48000.0, 256);
    joiner.flushPendingUpdate();

    std::atomic<bool> running { true };
    std::atomic<bool> finite { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        Programme programme (Programme::Kind::quick, 48000.0);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (0, i, programme.next());
            buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
            pair.before.processBlock (buffer, midi);
            joiner.processBlock (buffer, midi);
            pair.after.processBlock (buffer, midi);
            finite = finite && std::isfinite (buffer.getMagnitude (0, buffer.getNumSamples()));
            ++blocks;
        }
    });
    const auto waitForBlocks = [&blocks] (int count)
    {
        const auto target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::yield();
    };

    for (int round = 0; round < 20; ++round)
    {
        setPlain (joiner, ov::params::role, round % 2 == 0 ? 1.0f : 0.0f);
        setPlain (joiner, ov::params::pair, (float) (1 + round % 3));
        waitForBlocks (2);
        joiner.flushPendingUpdate();
        joiner.wakeDelayThread();
        waitForBlocks (3);
    }
    setPlain (joiner, ov::params::role, 1.0f);
    joiner.flushPendingUpdate();
    waitForBlocks (20);

    running = false;
    audio.join();
    EXPECT_TRUE (finite.load());
    EXPECT_TRUE (joiner.isAfterSideReady());
    joiner.releaseResources();
}

// The language and tips caches are read on every repaint, from any thread,
// while the message thread changes them.
TEST (Threaded, SettingsCachesReadWhileWritten)
{
    std::atomic<bool> running { true };
    std::atomic<int> reads { 0 };
    std::thread reader ([&] {
        while (running)
        {
            [[maybe_unused]] const bool english = UserSettings::isEnglish();
            [[maybe_unused]] const bool tips = UserSettings::tipsOn();
            ++reads;
        }
    });

    // Leave the settings file as it was, for the tests that run after this one.
    const auto file = UserSettings::settingsFile();
    const bool existed = file.existsAsFile();
    juce::MemoryBlock saved;
    if (existed)
        file.loadFileAsData (saved);

    for (int i = 0; i < 50; ++i)
    {
        UserSettings::setEnglish (i % 2 == 0);
        UserSettings::setTipsOn (i % 3 == 0);
    }
    while (reads.load() < 100)
        std::this_thread::yield();
    running = false;
    reader.join();

    EXPECT_GE (reads.load(), 100);

    if (existed)
        file.replaceWithData (saved.getData(), saved.getSize());
    else
        file.deleteFile();
    UserSettings::forgetCachedValuesForTesting();
}
