// Blocks as hosts hand them to the AFTER engine (empty, ragged, longer than
// announced, with missing or extra channels, with non-finite samples), and
// the capture that the delay thread copies while the audio thread writes it.

#include "AfterEngineTests.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace afterenginetest
{
//==============================================================================
// Host blocks longer than announced (and ragged ones) are processed in
// chunks with exactly the result of announced-size blocks.
TEST (AfterEngine, LongAndRaggedBlocksGiveTheSameResultAsShortOnes)
{
    auto setUp = [] (Rig& rig) {
        rig.source = enginetest::noise (0.2f, 7);
        rig.chain = { 37, enginetest::dbToGain (-3.0), true, false };
        rig.engine->setDelayCode (ov::encodeDelayCode (37, true));
        rig.controls.listenIndex = AfterEngine::kDelta;
        rig.pressMeasure();
        rig.engine->setWindowSeconds (3);
        rig.record = true;
    };

    Rig reference (kRate, 512);
    setUp (reference);
    reference.run (5 * 48000, 512);

    for (int announced : { 512, 100, 1 })
    {
        SCOPED_TRACE (announced);
        Rig ragged (kRate, announced);
        setUp (ragged);
        const int pattern[] = { 4096, 1, 700, 2048, 33, 512, 5000, 3 };
        for (int k = 0; ragged.time < 5 * 48000; ++k)
            ragged.cycle ((int) std::min<int64_t> (pattern[k % 8], 5 * 48000 - ragged.time));

        ASSERT_EQ (ragged.outLeft, reference.outLeft);
        ASSERT_EQ (ragged.outRight, reference.outRight);
        EXPECT_EQ (ragged.engine->appliedGainDb(), reference.engine->appliedGainDb());
        EXPECT_EQ (ragged.engine->afterReadings().measuredLufs.load(), reference.engine->afterReadings().measuredLufs.load());
        EXPECT_EQ (ragged.engine->beforeReadings().truePeakDbtp.load(), reference.engine->beforeReadings().truePeakDbtp.load());
        EXPECT_EQ (ragged.engine->history().historyCount.load(), reference.engine->history().historyCount.load());
    }
}

// Resets, a relink (whose first block starts processing mid-chunk), MEASURE
// and STOP, delay and listen changes: a long announced block (whole chunks,
// true peaks measured meter by meter) gives exactly what one-sample chunks
// give.
TEST (AfterEngine, ChunkLengthNeverChangesTheResultAcrossResetsAndRelinks)
{
    struct Trace
    {
        std::vector<float> left, right;
        std::vector<double> readings;
    };

    auto play = [] (int announced) {
        Rig rig (kRate, announced);
        rig.source = enginetest::noise (0.2f, 9);
        rig.chain = { 100, enginetest::dbToGain (-2.0), false, false };
        rig.engine->setDelayCode (ov::encodeDelayCode (100, false));
        rig.engine->setWindowSeconds (3);
        rig.record = true;
        Trace trace;

        for (int b = 0; b < 500; ++b)
        {
            auto& e = *rig.engine;
            if (b == 40 || b == 41 || b == 300)
                e.requestReset();
            if (b == 100)
                rig.release();
            if (b == 110)
                rig.claim(); // the new stream's first 100 samples have no aligned BEFORE
            if (b == 150)
                rig.pressMeasure();
            if (b == 350)
                rig.pressStop();
            if (b == 200)
                e.setDelayCode (ov::encodeDelayCode (37, true));
            rig.controls.listenIndex = (b / 60) % 3;

            rig.cycle (512);
            for (const auto* r : { &e.beforeReadings(), &e.afterReadings() })
                trace.readings.insert (trace.readings.end(), { r->truePeakDbtp.load(), r->measuredTruePeakDbtp.load(), r->integratedLufs.load() });
            trace.readings.push_back (e.appliedGainDb());
        }

        trace.left = rig.outLeft;
        trace.right = rig.outRight;
        return trace;
    };

    const auto perSample = play (1);
    for (int announced : { 512, 100 })
    {
        SCOPED_TRACE (announced);
        const auto chunked = play (announced);
        EXPECT_EQ (chunked.left, perSample.left);
        EXPECT_EQ (chunked.right, perSample.right);
        EXPECT_EQ (chunked.readings, perSample.readings);
    }
}

//==============================================================================
// Blocks the engine must leave alone, and blocks it must survive.
TEST (AfterEngine, IgnoresEmptyBlocksMissingChannelsAndAnUnpreparedState)
{
    ov::Registry registry;
    std::vector<float> left (64, 0.25f), right (64, -0.25f);
    float* both[2] = { left.data(), right.data() };

    AfterEngine unprepared;
    AfterEngine::Controls delta;
    delta.listenIndex = AfterEngine::kDelta;
    unprepared.processAfterBlock (registry, delta, both, 2, 64, false);
    EXPECT_EQ (left, std::vector<float> (64, 0.25f));
    std::vector<float> capture (16);
    EXPECT_EQ (unprepared.copyCapture (capture.data(), capture.data(), 16), 0);

    Rig rig (kRate, 64);
    rig.source = enginetest::noise (0.1f);
    rig.runSeconds (0.2, 64);
    auto& engine = *rig.engine;
    rig.controls.listenIndex = AfterEngine::kDelta;

    float* missing[2] = { nullptr, right.data() };
    engine.processAfterBlock (rig.registry, rig.controls, nullptr, 2, 64, false);
    engine.processAfterBlock (rig.registry, rig.controls, both, 0, 64, false);
    engine.processAfterBlock (rig.registry, rig.controls, both, -3, 64, false);
    engine.processAfterBlock (rig.registry, rig.controls, both, 2, 0, false);
    engine.processAfterBlock (rig.registry, rig.controls, both, 2, -64, false);
    engine.processAfterBlock (rig.registry, rig.controls, missing, 2, 64, false);
    EXPECT_EQ (left, std::vector<float> (64, 0.25f));
    EXPECT_EQ (right, std::vector<float> (64, -0.25f));

    // A null right channel makes the block mono; a third channel is not touched.
    std::vector<float> third (64, 0.75f);
    float* withNullRight[3] = { left.data(), nullptr, third.data() };
    engine.processAfterBlock (rig.registry, rig.controls, withNullRight, 3, 64, false);
    float* threeChannels[3] = { left.data(), right.data(), third.data() };
    engine.processAfterBlock (rig.registry, rig.controls, threeChannels, 3, 64, false);
    EXPECT_EQ (third, std::vector<float> (64, 0.75f));

    // Silly capacities and destinations.
    EXPECT_EQ (engine.copyCapture (capture.data(), capture.data(), 0), 0);
    EXPECT_EQ (engine.copyCapture (capture.data(), capture.data(), -5), 0);
    EXPECT_EQ (engine.copyCapture (nullptr, capture.data(), 16), 0);
    EXPECT_EQ (engine.copyCapture (capture.data(), capture.data(), 16), 16);
}

TEST (AfterEngine, CaptureHoldsAtMostTheRingLessOneBlock)
{
    Rig rig (kRate, 512);
    rig.source = [] (int64_t t, int) { return (float) (t & 0xFFFFF); };
    rig.runSeconds (8.0);

    const int size = rig.engine->getCaptureSize();
    EXPECT_EQ (size, 262144);
    std::vector<float> before ((size_t) size + 100), after ((size_t) size + 100);
    const int k = rig.engine->copyCapture (before.data(), after.data(), size + 100);
    ASSERT_EQ (k, size - 512);
    for (int i = 0; i < k; ++i)
    {
        const auto expected = (float) ((rig.time - k + i) & 0xFFFFF);
        ASSERT_EQ (before[(size_t) i], expected) << i;
        ASSERT_EQ (after[(size_t) i], expected) << i;
    }
}

// Rings made later (by the delay thread) start the capture at the next
// block; until then the engine measures and writes its output as ever. A
// release frees everything and stops the engine until it is prepared again.
TEST (AfterEngine, CaptureRingsMadeLaterStartCapturingAtTheNextBlock)
{
    Rig rig (kRate, 512);
    rig.source = enginetest::noise (0.3f);
    rig.engine = std::make_unique<AfterEngine>(); // one that never had rings
    rig.engine->prepare (kRate, 512, AfterEngine::CaptureRings::sizedLater);
    rig.runSeconds (1.0);

    auto& engine = *rig.engine;
    std::vector<float> before (4096), after (4096);
    EXPECT_EQ (engine.getCaptureSize(), 0);
    EXPECT_EQ (engine.copyCapture (before.data(), after.data(), 4096), 0);
    EXPECT_EQ (engine.linkStatus(), ov::kLinked) << "linked and measuring without rings";
    EXPECT_TRUE (ov::hasLevel (engine.afterReadings().momentaryLufs.load()));

    rig.source = [] (int64_t t, int) { return (float) (t & 0xFFFFF) * 1.0e-6f; }; // recognisable in the capture
    ASSERT_TRUE (engine.prepareCapture());
    EXPECT_EQ (engine.getCaptureSize(), 262144);
    EXPECT_TRUE (engine.prepareCapture()) << "a second call keeps the rings";
    const auto startTime = rig.time;
    rig.run (3000, 512);
    ASSERT_EQ (engine.copyCapture (before.data(), after.data(), 4096), 3000) << "captured from the next block on";
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ (before[(size_t) i], (float) ((startTime + i) & 0xFFFFF) * 1.0e-6f) << i;
    EXPECT_EQ (rig.engineAllocations, 0);

    // A prepare at the same rate keeps the rings, empty of the old stream.
    engine.prepare (kRate, 256, AfterEngine::CaptureRings::sizedLater);
    EXPECT_EQ (engine.getCaptureSize(), 262144);
    EXPECT_EQ (engine.copyCapture (before.data(), after.data(), 4096), 0);

    engine.release();
    EXPECT_FALSE (engine.isPrepared());
    EXPECT_EQ (engine.getCaptureSize(), 0);
    EXPECT_FALSE (engine.prepareCapture()) << "nothing to size before the next prepare";
    std::vector<float> block (64, 0.25f);
    float* channels[] { block.data(), block.data() };
    engine.processAfterBlock (rig.registry, rig.controls, channels, 2, 64, false);
    EXPECT_EQ (block, std::vector<float> (64, 0.25f)) << "released: the block stays as it came";
}

// The delay thread copies the capture while the audio thread writes it: a
// copy is either whole and in order or rejected, never torn.
TEST (AfterEngine, CaptureCopiesAreWholeOrRejectedWhileAudioRuns)
{
    Rig rig (kRate, 512);
    rig.source = [] (int64_t t, int) { return (float) (t & 0xFFFFF); };
    rig.runSeconds (6.0);

    auto& engine = *rig.engine;
    const int size = engine.getCaptureSize();
    std::atomic<bool> done { false };
    std::thread audio ([&rig, &done] {
        rig.runSeconds (20.0);
        done = true;
    });

    std::vector<float> before ((size_t) size), after ((size_t) size);
    std::mt19937 rng (5);
    const int capacities[] = { size, size - 512, 200000, 48000, 1000 };
    int whole = 0, rejected = 0, torn = 0;
    while (! done)
    {
        const int capacity = capacities[rng() % 5];
        const int k = engine.copyCapture (before.data(), after.data(), capacity);
        if (k == 0)
        {
            ++rejected;
            continue;
        }

        bool ordered = true;
        for (int i = 0; i < k && ordered; ++i)
        {
            const auto expected = (float) (((int64_t) before[0] + i) & 0xFFFFF);
            ordered = before[(size_t) i] == expected && after[(size_t) i] == expected;
        }
        ++(ordered ? whole : torn);
    }
    audio.join();

    EXPECT_EQ (torn, 0);
    EXPECT_GT (whole, 0);
    std::printf ("capture copies: %d whole, %d rejected\n", whole, rejected);
}

// Non-finite samples: the meters treat them as silence, the compensation
// and gain stay finite, and a NaN in the BEFORE stream never reaches a
// finite AFTER output or the capture.
TEST (AfterEngine, NonFiniteSamplesNeverPoisonGainOrOutput)
{
    Rig rig (kRate, 512);
    const auto noise = enginetest::noise (0.1f);
    rig.source = [noise] (int64_t t, int c) {
        return t % 1000 == 3 ? std::numeric_limits<float>::quiet_NaN() : t % 1000 == 7 ? std::numeric_limits<float>::infinity() : noise (t, c);
    };
    // AFTER gets the bad samples 5 samples later than the engine aligns them,
    // so a NaN from BEFORE meets a finite AFTER sample.
    rig.chain = { 5, enginetest::dbToGain (6.0), false, false };
    rig.engine->setWindowSeconds (3);
    rig.controls.trimDb = std::numeric_limits<double>::quiet_NaN();
    rig.runSeconds (3.0);

    rig.record = true;
    for (int i = 0; i < 200; ++i)
    {
        rig.controls.listenIndex = i % 3;
        rig.cycle (512);
    }

    for (size_t i = 0; i < rig.outLeft.size(); ++i)
    {
        if (std::isfinite (rig.inLeft[i]))
        {
            ASSERT_TRUE (std::isfinite (rig.outLeft[i])) << i;
        }
    }
    EXPECT_TRUE (std::isfinite (rig.engine->appliedGainDb()));
    EXPECT_NEAR (rig.engine->compensationDb(), -6.0, 0.5);

    std::vector<float> before (48000), after (48000);
    ASSERT_EQ (rig.engine->copyCapture (before.data(), after.data(), 48000), 48000);
    for (size_t i = 0; i < before.size(); ++i)
        ASSERT_TRUE (std::isfinite (before[i]) && std::isfinite (after[i])) << i;
}
} // namespace afterenginetest
