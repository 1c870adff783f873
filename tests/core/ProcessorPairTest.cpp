/*
 * Runs a BEFORE and an AFTER instance with a chain of known delay between them and checks what
 * AFTER concludes from the audio. Most tests set the chain, run a counted number of estimations
 * and then read the delay, its lock and the code given to the engine. That code is twice the delay
 * in samples, plus one if the chain inverts polarity. The counts matter: publishing, locking,
 * moving and reporting a wrong order each need their own number of runs. The last tests cover
 * BEFORE's own readings and empty blocks.
 */
#include <gtest/gtest.h>

#include "support/TrackRig.h"

using namespace olvo::test;

TEST (ProcessorPair, DelayIsPublishedAfterTheSecondRunAndLockedAfterTheThird)
{
    Track track;
    track.setChain (64);

    // One run links the pair, but a single estimate is not yet trusted, so the delay in use stays
    // 0.
    track.runEstimations (1);
    EXPECT_EQ (track.after.engine.linkStatus(), ov::kLinked);
    EXPECT_EQ (track.after.delayAnalysis.delaySamples(), 0);
    EXPECT_FALSE (track.after.delayAnalysis.isLocked());

    track.runEstimations (1);
    EXPECT_EQ (track.after.delayAnalysis.delaySamples(), 64);
    // 2 * 64, with the lowest bit clear because the chain keeps its polarity.
    EXPECT_EQ (track.after.engine.delayCode(), 128);
    EXPECT_FALSE (track.after.delayAnalysis.isLocked());

    track.runEstimations (1);
    EXPECT_TRUE (track.after.delayAnalysis.isLocked());
}

// Two runs are the earliest a delay is published, and the code is already 2 * 64 + 1 = 129, so the
// polarity does not arrive later than the delay.
TEST (ProcessorPair, InvertedChainCarriesTheFlagFromTheFirstPublication)
{
    Track track;
    track.setChain (64, true);
    track.runEstimations (2);
    EXPECT_EQ (track.after.engine.delayCode(), 129);
    EXPECT_TRUE (track.after.delayAnalysis.isInverted());
}

TEST (ProcessorPair, OneSampleWobbleIsIgnoredAndARealMoveNeedsThreeRuns)
{
    Track track;
    track.setChain (64);
    track.runEstimations (3);
    ASSERT_EQ (track.after.delayAnalysis.delaySamples(), 64);

    track.setChain (65);
    // Three runs would be enough to adopt a real move, as 128 shows below, so staying at 64 means
    // the one-sample difference is ignored and not merely pending.
    track.runEstimations (3);
    EXPECT_EQ (track.after.delayAnalysis.delaySamples(), 64);

    track.setChain (128);
    // Once a delay is locked, two agreeing runs no longer suffice as they did for the first
    // publication; the third one moves it.
    track.runEstimations (2);
    EXPECT_EQ (track.after.delayAnalysis.delaySamples(), 64);
    track.runEstimations (1);
    EXPECT_EQ (track.after.delayAnalysis.delaySamples(), 128);
}

TEST (ProcessorPair, DelaysFoundExactly)
{
    // From no delay to 47999 samples, one short of a second at the rig's 48 kHz.
    for (const auto delay : { 0, 1, 480, 4800, 47999 })
    {
        SCOPED_TRACE (delay);
        Track track;
        track.setChain (delay);
        track.runEstimations (2);
        EXPECT_EQ (track.after.delayAnalysis.delaySamples(), delay);
    }
}

TEST (ProcessorPair, WrongOrderIsReportedAfterTwoRunsAndClears)
{
    // Processed first, AFTER meets BEFORE's previous block: it leads by one block.
    Track track;
    track.setChain (0);
    track.afterFirst = true;
    track.runEstimations (1);
    EXPECT_FALSE (track.after.delayAnalysis.isOrderWrong()) << "one run is not enough";
    track.runEstimations (1);
    EXPECT_TRUE (track.after.delayAnalysis.isOrderWrong());

    // Raising the report takes two runs, but a single run in the right order withdraws it.
    track.afterFirst = false;
    track.runEstimations (1);
    EXPECT_FALSE (track.after.delayAnalysis.isOrderWrong());
}

TEST (ProcessorPair, PairChangePublishesZeroAtOnceInAutomaticMode)
{
    Track track;
    track.setChain (64);
    track.runEstimations (3);
    ASSERT_EQ (track.after.delayAnalysis.delaySamples(), 64);

    setPlain (track.after, ov::params::pair, 2.0f);
    track.settle();
    // One call is enough here, unlike the three runs a moved delay needs: the old 64 samples
    // belonged to the other pair and must not be applied to this one.
    track.after.runDelayEstimation();
    EXPECT_EQ (track.after.delayAnalysis.delaySamples(), 0);
    EXPECT_EQ (track.after.engine.delayCode(), 0);
    EXPECT_FALSE (track.after.delayAnalysis.isLocked());
}

TEST (ProcessorPair, ManualDelayIsReadEveryBlock)
{
    struct Case { double rate; float ms; int samples; };
    // The same 10 ms is 441 samples at 44.1 kHz and 480 at 48 kHz, so the rate has to enter the
    // conversion. A manual delay is locked at once, and its code is even because it carries no
    // inversion.
    for (const auto& c : { Case { 44100.0, 10.0f, 441 }, Case { 48000.0, 10.0f, 480 }, Case { 48000.0, 0.0f, 0 } })
    {
        Track track (c.rate);
        setPlain (track.after, ov::params::delayAuto, 0.0f);
        setPlain (track.after, ov::params::delayMs, c.ms);
        track.run (0.05);
        EXPECT_EQ (track.after.delayAnalysis.delaySamples(), c.samples);
        EXPECT_EQ (track.after.engine.delayCode(), 2 * c.samples);
        EXPECT_TRUE (track.after.delayAnalysis.isLocked());
        EXPECT_FALSE (track.after.delayAnalysis.isInverted());
    }
}

TEST (ProcessorPair, RateChangeRescalesTheDelayInPrepare)
{
    Track track;
    track.setChain (480, true);
    track.runEstimations (2);
    ASSERT_EQ (track.after.delayAnalysis.delaySamples(), 480);

    // No audio runs after this, so the result comes from prepare alone: 480 * 96000 / 48000 = 960
    // samples, and the code 2 * 960 + 1 = 1921 shows that the inversion is kept.
    track.prepare (96000.0);
    EXPECT_EQ (track.after.delayAnalysis.delaySamples(), 960);
    EXPECT_EQ (track.after.engine.delayCode(), 1921);
    EXPECT_FALSE (track.after.delayAnalysis.isLocked());
}

TEST (ProcessorPair, BeforePublishesItsReadingsAndRestartsItsPeak)
{
    Track track;
    EXPECT_EQ (track.before.beforeSide.truePeakDb(), -100.0f);
    // Short-term loudness is measured over 3 s, so the run is slightly longer to fill the window.
    track.run (3.1);
    EXPECT_GT (track.before.beforeSide.shortTermLufs(), -40.0f);
    EXPECT_GT (track.before.beforeSide.truePeakDb(), -20.0f);

    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    track.before.processBlock (silence, midi); // lets the interpolators' delay lines drain

    // The peak is a held maximum that silence alone would not lower. The request is carried out by
    // the next processBlock, so it has to come before that call.
    track.before.beforeSide.requestPeakReset();
    track.before.processBlock (silence, midi);
    EXPECT_EQ (track.before.beforeSide.truePeakDb(), -100.0f) << "the request clears the maximum before the block is metered";
}

TEST (ProcessorPair, EmptyBlocksDoNothing)
{
    Track track;
    juce::MidiBuffer midi;
    // BEFORE is on pair 1 by default, which is slot 0. An unchanged write position shows that
    // neither kind of empty block, without samples or without channels, put anything into the
    // slot.
    const auto written = track.before.getRegistry().slot (0).writePosition.load();

    juce::AudioBuffer<float> noSamples (2, 0);
    juce::AudioBuffer<float> noChannels (0, 512);
    for (auto* p : { &track.before, &track.after })
    {
        p->processBlock (noSamples, midi);
        p->processBlock (noChannels, midi);
    }
    EXPECT_EQ (track.before.getRegistry().slot (0).writePosition.load(), written);
}
