// A BEFORE whose process dies leaves its claim in the shared slot. The AFTER
// of another process must come to show no BEFORE on its own, without anyone
// claiming the pair again: the processor sweeps dead claims on its message
// thread.

#include <gtest/gtest.h>

#include "link/SharedSegments.h"
#include "support/TrackRig.h"

#include <chrono>
#include <vector>

using namespace olvo::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kPair = 8;

using Clock = std::chrono::steady_clock;

/** Runs the message loop (the processor's timers) until `until`. */
void pumpMessagesUntil (Clock::time_point until)
{
    while (Clock::now() < until)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** An AFTER instance on pair 8 of this test run's shared segment. */
struct AfterInstance
{
    int process()
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample (c, i, 0.1f * std::sin (0.01f * (float) (i + c)));
        processor->processBlock (buffer, midi);
        return processor->engine.linkStatus();
    }

    const std::unique_ptr<OlvoAudioProcessor> processor = insertProcessor (false, kPair, kRate, kBlock);
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;
};

std::string segmentOfThisRun()
{
    const auto scope = ov::Registry::scope();
    return scope.kind == ov::RegistryScope::Kind::segment ? scope.segmentName : std::string();
}
} // namespace

// The BEFORE's process is killed while the AFTER plays on in real time, its
// message loop running: within a second the AFTER shows no BEFORE, having
// shown nothing else meanwhile (no stall, no rate mismatch, no duplicate).
TEST (DeadBefore, AnAfterShowsNoBeforeWithinASecondOfItsBeforesDeath)
{
    AfterInstance after;
    ASSERT_EQ (after.processor->getRegistry().reach(), ov::Registry::Reach::allProcesses);

    sharedtest::BeforeProcess before (segmentOfThisRun(), kPair - 1, kRate);
    ASSERT_TRUE (before.isRunning());
    const std::vector<float> input (kBlock, 0.1f);
    for (int b = 0; b < 50; ++b)
    {
        ASSERT_TRUE (before.write (input.data(), input.data(), kBlock));
        after.process();
    }
    ASSERT_EQ (after.process(), ov::kLinked);

    before.kill();
    const auto killedAt = Clock::now();
    const auto blockDuration = std::chrono::microseconds ((int64_t) (1.0e6 * kBlock / kRate));

    // The AFTER's audio never runs ahead of the clock, as in a host.
    struct Moment
    {
        double ms;
        int status;
    };
    std::vector<Moment> timeline;
    for (int b = 0; Clock::now() - killedAt < std::chrono::milliseconds (1500); ++b)
    {
        const auto status = after.process();
        timeline.push_back ({ std::chrono::duration<double, std::milli> (Clock::now() - killedAt).count(), status });
        pumpMessagesUntil (killedAt + (b + 1) * blockDuration);
    }

    size_t firstNoBefore = 0;
    while (firstNoBefore < timeline.size() && timeline[firstNoBefore].status == ov::kLinked)
        ++firstNoBefore;
    ASSERT_LT (firstNoBefore, timeline.size()) << "still status " << timeline.back().status << " 1.5 s after the death";
    EXPECT_LT (timeline[firstNoBefore].ms, 1000.0);
    for (auto k = firstNoBefore; k < timeline.size(); ++k)
        ASSERT_EQ (timeline[k].status, ov::kLinkNoBefore) << "at " << timeline[k].ms << " ms after the death";
}

// An AFTER prepared after the death, before any timer has run, never sees
// the dead claim as a BEFORE. (Other instances keep the registry alive, so
// the AFTER does not get a freshly opened one, which would sweep anyway.)
TEST (DeadBefore, AnAfterPreparedAfterTheDeathSeesNoBeforeFromItsFirstBlock)
{
    const auto otherInstances = ov::Registry::acquire();
    sharedtest::BeforeProcess before (segmentOfThisRun(), kPair - 1, kRate);
    ASSERT_TRUE (before.isRunning());
    const std::vector<float> input (kBlock, 0.1f);
    ASSERT_TRUE (before.write (input.data(), input.data(), kBlock));
    before.kill();

    AfterInstance after;
    for (int b = 0; b < 10; ++b)
        ASSERT_EQ (after.process(), ov::kLinkNoBefore) << "block " << b;
}
