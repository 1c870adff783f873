#include <gtest/gtest.h>

#include "support/AllocationCounter.h"
#include "support/HostAbuseRig.h"
#include "support/LockCounter.h"
#include "support/TrackRig.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace olvo::test;

namespace
{
/** Wraps a track's audio calls and counts the allocations and locks inside them. */
struct AudioThreadTally
{
    std::atomic<int64_t> allocations { 0 }, locks { 0 }, calls { 0 };

    void operator() (const std::function<void()>& process)
    {
        testing_support::AllocationScope allocationScope;
        testing_support::LockScope lockScope;
        process();
        allocations += allocationScope.allocations();
        locks += lockScope.locks();
        ++calls;
    }
};
} // namespace

// Both roles' processBlock allocate nothing and take no lock through every
// state change a session can bring, while the message thread acts in between.
TEST (RealtimeSafety, ProcessBlockNeverAllocatesOrLocksInEitherRole)
{
    Track track;
    track.setChain (480);

    AudioThreadTally tally;
    track.audio = std::ref (tally);
    auto& [allocations, locks, calls] = tally;

    auto& before = track.before;
    auto& after = track.after;

    // As in the plug-in, the pair meets in shared memory (this test program's own segment).
    ASSERT_EQ (after.getRegistry().reach(), ov::Registry::Reach::allProcesses);

    track.runEstimations (3); // linked, delay found and locked
    setPlain (after, ov::params::listen, 1.0f);
    track.run (0.5);
    setPlain (after, ov::params::listen, 2.0f);
    track.run (0.5);

    after.startMeasure();
    track.run (1.0);
    after.stopMeasure();
    track.run (0.5);
    after.setFreeze (false);
    setPlain (after, ov::params::window, 0.0f);
    setPlain (after, ov::params::trim, -4.0f);
    track.run (0.5);

    setPlain (after, ov::params::delayAuto, 0.0f);
    setPlain (after, ov::params::delayMs, 12.5f);
    track.run (0.5);
    setPlain (after, ov::params::delayAuto, 1.0f);
    track.setChain (960, true);
    track.runEstimations (3);

    track.beforeProcessed = false; // stalled BEFORE
    track.run (1.0);
    track.beforeProcessed = true;

    OlvoAudioProcessor duplicate; // a second BEFORE on the same pair
    setPlain (duplicate, ov::params::role, 0.0f);
    duplicate.runDelayEstimationManually();
    duplicate.prepareToPlay (48000.0, 512);
    track.run (0.5);
    duplicate.releaseResources();

    load (after, save (after));
    after.engine.requestReset();
    track.run (0.5);

    setPlain (after, ov::params::pair, 2.0f); // unlinked
    track.settle();
    track.run (0.5);
    setPlain (after, ov::params::pair, 1.0f);
    track.settle();
    track.run (0.5);

    setPlain (before, ov::params::role, 1.0f); // BEFORE leaves: no pair
    track.settle();
    track.run (0.5);
    setPlain (before, ov::params::role, 0.0f);
    track.settle();
    before.prepareToPlay (44100.0, 512); // rate mismatch
    track.run (0.5);

    EXPECT_GT (calls, 1000);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    EXPECT_TRUE (testing_support::countsMalloc()) << "this build counts operator new only";
}

// A BEFORE holds none of the AFTER role's buffers. When it becomes AFTER
// while audio runs, the audio thread passes the audio through, unmetered and
// without allocating, until the message thread has prepared the AFTER side;
// from the next block on it measures, still without allocating.
TEST (RealtimeSafety, ABeforeBecomingAfterIsPreparedOffTheAudioThread)
{
    OlvoAudioProcessor before, joiner;
    for (auto* p : { &before, &joiner })
    {
        p->runDelayEstimationManually();
        setPlain (*p, ov::params::role, 0.0f);
    }
    setPlain (joiner, ov::params::pair, 2.0f);
    for (auto* p : { &before, &joiner })
    {
        p->prepareToPlay (48000.0, 512);
        p->flushPendingUpdate();
    }

    EXPECT_FALSE (joiner.isAfterSideReady());
    EXPECT_FALSE (joiner.engine.isPrepared());
    EXPECT_EQ (joiner.engine.getCaptureSize(), 0) << "a BEFORE holds no capture rings";

    Programme programme (Programme::Kind::quick, 48000.0);
    juce::AudioBuffer<float> buffer (2, 512), input (2, 512);
    juce::MidiBuffer midi;
    int64_t allocations = 0, locks = 0;

    // One block of BEFORE's programme through both; the joiner's in and out kept.
    const auto block = [&]
    {
        for (int i = 0; i < 512; ++i)
        {
            const auto x = programme.next();
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, 0.7f * x);
        }
        before.processBlock (buffer, midi);
        input.makeCopyOf (buffer);

        testing_support::AllocationScope allocationScope;
        testing_support::LockScope lockScope;
        joiner.processBlock (buffer, midi);
        allocations += allocationScope.allocations();
        locks += lockScope.locks();
    };

    for (int b = 0; b < 20; ++b)
        block();

    // The host automates the role and the pair: the audio thread sees AFTER at
    // its next block, the message thread has not run yet.
    setPlain (joiner, ov::params::pair, 1.0f);
    setPlain (joiner, ov::params::role, 1.0f);
    for (int b = 0; b < 8; ++b)
    {
        block();
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), input.getReadPointer (c), 512 * sizeof (float)), 0)
                << "passed through unchanged, block " << b;
    }
    EXPECT_FALSE (joiner.isAfterSideReady());
    EXPECT_EQ (joiner.engine.afterReadings().momentaryLufs.load(), ov::kNoLevel) << "nothing metered yet";
    EXPECT_EQ (joiner.engine.linkStatus(), ov::kLinkNoBefore);

    joiner.flushPendingUpdate(); // the message thread's turn
    EXPECT_TRUE (joiner.isAfterSideReady());
    EXPECT_TRUE (joiner.engine.isPrepared());

    for (int b = 0; b < 94; ++b) // one second
        block();
    EXPECT_EQ (joiner.engine.linkStatus(), ov::kLinked);
    // Both ends measured, and alike: nothing lies between the two instances.
    const auto afterLufs = joiner.engine.afterReadings().shortTermLufs.load();
    EXPECT_TRUE (ov::hasLevel (afterLufs));
    EXPECT_NEAR (joiner.engine.beforeReadings().shortTermLufs.load(), afterLufs, 0.05);

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    EXPECT_TRUE (testing_support::countsMalloc()) << "this build counts operator new only";
}

// Hosts that automate on their audio thread may tell the parameter listeners
// there (JUCE's own VST3 wrapper did). The processor's listener then posts
// nothing: a change it listens to (role, pair, mode) costs that thread what
// one it ignores costs, the framework's share alone. The update still comes,
// from the message thread's timer.
TEST (RealtimeSafety, ChangesToldOnTheAudioThreadPostNothingThere)
{
    OlvoAudioProcessor processor;
    processor.runDelayEstimationManually();
    setPlain (processor, ov::params::role, 0.0f);
    processor.prepareToPlay (48000.0, 512);
    processor.flushPendingUpdate();
    ASSERT_FALSE (processor.isAfterSideReady());

    struct Cost
    {
        int64_t allocations = 0, locks = 0;
    };
    const auto toldOnAudioThread = [&] (const char* id, float plain)
    {
        Cost cost;
        std::thread audio ([&]
        {
            auto* parameter = processor.apvts.getParameter (id);
            const auto normalised = parameter->convertTo0to1 (plain);
            testing_support::AllocationScope allocationScope;
            testing_support::LockScope lockScope;
            parameter->setValueNotifyingHost (normalised);
            cost = { allocationScope.allocations(), lockScope.locks() };
        });
        audio.join();
        return cost;
    };

    const auto ignored = toldOnAudioThread (ov::params::listen, 1.0f);
    for (const auto& [id, plain] : { std::pair { ov::params::mode, 1.0f }, { ov::params::pair, 2.0f },
                                     { ov::params::mode, 0.0f }, { ov::params::pair, 1.0f }, { ov::params::role, 1.0f } })
    {
        SCOPED_TRACE (id);
        const auto heard = toldOnAudioThread (id, plain);
        EXPECT_EQ (heard.allocations, ignored.allocations);
        EXPECT_EQ (heard.locks, ignored.locks);
    }

    EXPECT_FALSE (processor.isAfterSideReady()) << "nothing ran the update on the audio thread";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    while (! processor.isAfterSideReady() && std::chrono::steady_clock::now() < giveUp)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    EXPECT_TRUE (processor.isAfterSideReady()) << "the message thread's timer brought the role change";
}

//==============================================================================
namespace
{
/** Runs the track one block at a time on a thread of its own, as a host's
    audio thread; the test pauses it for what hosts never do during audio
    (prepareToPlay, the BEFORE leaving the processing graph). */
class TrackAudioThread
{
public:
    explicit TrackAudioThread (AbusedTrack& t) : track (t) {}
    ~TrackAudioThread() { stop(); }

    void start() { thread = std::thread ([this] { run(); }); }

    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

    template <typename Change>
    void whilePaused (Change&& change)
    {
        pauseRequested = true;
        while (! paused.load())
            std::this_thread::yield();
        change();
        pauseRequested = false;
        while (paused.load())
            std::this_thread::yield();
    }

    std::atomic<int64_t> blocks { 0 };
    std::atomic<int> statusesSeen { 0 }; // bit k: AFTER showed link status k after a block

private:
    void run()
    {
        while (! stopping.load())
        {
            if (pauseRequested.load())
            {
                paused = true;
                while (pauseRequested.load() && ! stopping.load())
                    std::this_thread::yield();
                paused = false;
                continue;
            }

            track.run (1.0 / track.sampleRate);
            statusesSeen.fetch_or (1 << track.after->engine.linkStatus());
            ++blocks;
        }
    }

    AbusedTrack& track;
    std::thread thread;
    std::atomic<bool> stopping { false }, pauseRequested { false }, paused { false };
};
} // namespace

// The same guarantee while the message thread loads states, moves parameters,
// starts and stops measurements and runs the delay estimation at the same
// time as the audio thread, which goes through every link state.
TEST (RealtimeSafety, NoAllocationOrLockWhileTheMessageThreadLoadsStatesConcurrently)
{
    AbusedTrack track;
    track.estimateDelay = false; // the message thread runs it, as the delay thread would

    AudioThreadTally tally;
    track.audio = std::ref (tally);
    auto& [allocations, locks, calls] = tally;

    const auto afterStates = variedStates (false, 16, 7);
    const std::vector<juce::MemoryBlock> beforeStates[] { variedStates (true, 4, 8, { 1 }), variedStates (true, 4, 9, { 2 }) };
    int beforePair = 1;
    int loads = 0, changes = 0;
    std::mt19937 random (31);

    auto& before = *track.before;
    auto& after = *track.after;
    ASSERT_EQ (after.getRegistry().reach(), ov::Registry::Reach::allProcesses);
    const char* const afterIds[] { ov::params::listen, ov::params::window, ov::params::freeze,
                                   ov::params::trim, ov::params::delayAuto, ov::params::delayMs };

    // The message thread's own work, interleaved with the audio at random.
    auto messageThreadWork = [&]
    {
        switch (random() % 6)
        {
            case 0: load (after, afterStates[random() % afterStates.size()]); ++loads; break;
            case 1:
            {
                const auto& states = beforeStates[beforePair - 1];
                load (before, states[random() % states.size()]);
                ++loads;
                break;
            }
            case 2:
            {
                auto* parameter = after.apvts.getParameter (afterIds[random() % std::size (afterIds)]);
                parameter->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));
                ++changes;
                break;
            }
            case 3: after.runDelayEstimation(); break;
            default: break;
        }
        track.settle();
    };

    TrackAudioThread audio (track);
    auto runBlocks = [&] (int64_t count)
    {
        const auto target = audio.blocks.load() + count;
        while (audio.blocks.load() < target)
        {
            messageThreadWork();
            std::this_thread::yield();
        }
    };
    auto moveBefore = [&] (int pair)
    {
        beforePair = pair;
        setPlain (before, ov::params::pair, static_cast<float> (pair));
        track.settle();
    };

    audio.start();
    runBlocks (300);

    setPlain (after, ov::params::mode, static_cast<float> (ov::params::measure));
    track.settle();
    after.startMeasure();
    runBlocks (150);
    after.stopMeasure();
    runBlocks (60);
    after.setFreeze (false);
    runBlocks (60);

    moveBefore (2); // unlinked
    runBlocks (60);
    moveBefore (1);
    runBlocks (60);

    {
        auto duplicate = insertProcessor (true, 1); // a second BEFORE on the pair, never processed
        runBlocks (60);
    }
    runBlocks (60);

    audio.whilePaused ([&] { track.beforeProcessed = false; }); // the host stops running BEFORE
    runBlocks (150);
    audio.whilePaused ([&] { track.beforeProcessed = true; });
    runBlocks (60);

    audio.whilePaused ([&] { before.prepareToPlay (44100.0, 512); }); // rate mismatch
    track.settle();
    runBlocks (60);
    audio.whilePaused ([&] { before.prepareToPlay (48000.0, 512); });
    track.settle();
    runBlocks (150);

    // The host turns BEFORE into a 5.1 instance, and back, without telling
    // its track: the stereo AFTER meets another layout on the pair.
    const auto relayout = [&] (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (set);
        buses.outputBuses.add (set);
        before.setBusesLayout (buses);
        before.prepareToPlay (48000.0, 512);
    };
    audio.whilePaused ([&] { relayout (juce::AudioChannelSet::create5point1()); });
    track.settle();
    runBlocks (60);
    audio.whilePaused ([&] { relayout (juce::AudioChannelSet::stereo()); });
    track.settle();
    runBlocks (150);
    audio.stop();

    EXPECT_GT (calls.load(), 2000);
    EXPECT_GT (loads, 0);
    EXPECT_GT (changes, 0);
    for (int status = ov::kLinked; status < ov::kLinkStatusCount; ++status)
        EXPECT_NE (audio.statusesSeen.load() & (1 << status), 0) << "link status " << status << " never reached";
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
    EXPECT_EQ (track.nonFiniteOutputs, 0);
}
