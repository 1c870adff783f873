#include <gtest/gtest.h>

#include "dsp/AllocationCounter.h" // the test helper in tests/dsp
#include "support/LockCounter.h"
#include "support/TrackRig.h"

using namespace olvo::test;

// Both roles' processBlock allocate nothing and take no lock through every
// state change a session can bring, while the message thread acts in between.
TEST (RealtimeSafety, ProcessBlockNeverAllocatesOrLocksInEitherRole)
{
    Track track;
    track.setChain (480);

    int64_t allocations = 0, locks = 0, calls = 0;
    track.audio = [&] (const std::function<void()>& process) {
        testing_support::AllocationScope allocationScope;
        testing_support::LockScope lockScope;
        process();
        allocations += allocationScope.allocations();
        locks += lockScope.locks();
        ++calls;
    };

    auto& before = track.before;
    auto& after = track.after;

    track.runEstimations (3); // linked, delay found and locked
    setParameter (after, ov::params::listen, 1.0f);
    track.run (0.5);
    setParameter (after, ov::params::listen, 2.0f);
    track.run (0.5);

    after.startMeasure();
    track.run (1.0);
    after.stopMeasure();
    track.run (0.5);
    after.setFreeze (false);
    setParameter (after, ov::params::window, 0.0f);
    setParameter (after, ov::params::trim, -4.0f);
    track.run (0.5);

    setParameter (after, ov::params::delayAuto, 0.0f);
    setParameter (after, ov::params::delayMs, 12.5f);
    track.run (0.5);
    setParameter (after, ov::params::delayAuto, 1.0f);
    track.setChain (960, true);
    track.runEstimations (3);

    track.beforeProcessed = false; // stalled BEFORE
    track.run (1.0);
    track.beforeProcessed = true;

    OlvoAudioProcessor duplicate; // a second BEFORE on the same pair
    setParameter (duplicate, ov::params::role, 0.0f);
    duplicate.runDelayEstimationManually();
    duplicate.prepareToPlay (48000.0, 512);
    track.run (0.5);
    duplicate.releaseResources();

    juce::MemoryBlock state;
    after.getStateInformation (state);
    after.setStateInformation (state.getData(), (int) state.getSize());
    after.engine.resetRequest = true;
    track.run (0.5);

    setParameter (after, ov::params::pair, 2.0f); // unlinked
    track.settle();
    track.run (0.5);
    setParameter (after, ov::params::pair, 1.0f);
    track.settle();
    track.run (0.5);

    setParameter (before, ov::params::role, 1.0f); // BEFORE leaves: no pair
    track.settle();
    track.run (0.5);
    setParameter (before, ov::params::role, 0.0f);
    track.settle();
    before.prepareToPlay (44100.0, 512); // rate mismatch
    track.run (0.5);

    EXPECT_GT (calls, 1000);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    EXPECT_TRUE (testing_support::countsMalloc()) << "this build counts operator new only";
}
