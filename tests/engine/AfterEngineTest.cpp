#include <gtest/gtest.h>
#include <ebur128.h>

#include "EngineRig.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

using enginetest::Rig;
using ov::AfterEngine;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kFade = 960; // 20 ms at 48 kHz

// Largest sample-to-sample step of x over [from, to).
float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float step = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < to && i < x.size(); ++i)
        step = std::max (step, std::abs (x[i] - x[i - 1]));
    return step;
}

// The index after which every sample of `out` matches `expected` (within
// tolerance) up to `to`: where a fade ends.
template <typename Expected>
size_t settledFrom (const std::vector<float>& out, size_t from, size_t to, Expected expected, float tolerance = 1.0e-6f)
{
    size_t settled = from;
    for (size_t i = from; i < to; ++i)
        if (std::abs (out[i] - expected ((int64_t) i)) > tolerance)
            settled = i + 1;
    return settled;
}

// A change at `change` fades from the signal `from` to `to` over 20 ms
// without a click: exactly the old signal until the change, exactly the new
// one from 20 ms on, and no step in between larger than the signals' own.
template <typename From, typename To>
void expectTwentyMillisecondFade (const std::vector<float>& out, size_t change, From from, To to)
{
    EXPECT_EQ (settledFrom (out, change - 2048, change, from), change - 2048);
    const size_t settled = settledFrom (out, change, out.size(), to);
    EXPECT_GE (settled - change, (size_t) kFade - 2);
    EXPECT_LE (settled - change, (size_t) kFade + 2);

    const float signalStep = std::max (largestStep (out, change - 2048, change), largestStep (out, settled, out.size()));
    EXPECT_LT (largestStep (out, change, settled + 10), 1.2f * signalStep);
}

// Noise through a chain 6 dB louder, compared over 3 s windows: the
// compensation settles at -6 dB.
void setUpLouderChain (Rig& rig)
{
    rig.source = enginetest::noise (0.1f);
    rig.chain.gain = enginetest::dbToGain (6.0);
    rig.engine->setWindowSeconds (3);
}

std::string announcedName (const ::testing::TestParamInfo<int>& info) { return "announced" + std::to_string (info.param); }

// Runs 32-sample cycles until the published compensation first moves off 0.
int64_t runUntilCompensationMoves (Rig& rig, double maxSeconds)
{
    const int64_t limit = (int64_t) (maxSeconds * rig.sampleRate);
    while (rig.time < limit && rig.engine->compensationDb() == 0.0)
        rig.cycle (32);
    return rig.time;
}
} // namespace

//==============================================================================
// The worked example of position mapping: BEFORE has written 10240 samples
// when a 512-sample AFTER block arrives, so sample i of the block is stream
// position 9728 + i; with a chain delay of 100 the aligned BEFORE sample is
// the one at 9628 + i, and the capture takes 9728 + i. A host block longer
// than the announced one maps the same way.
class PositionMapping : public ::testing::TestWithParam<int> {};

TEST_P (PositionMapping, BlockOf512After10240WrittenWithDelay100)
{
    Rig rig (kRate, GetParam());
    rig.source = [] (int64_t t, int c) { return c == 0 ? (float) t : 2.0f * (float) t; };
    rig.controls.listenIndex = AfterEngine::kOriginal;
    rig.engine->setDelayCode (ov::encodeDelayCode (100, false));
    rig.record = true;

    rig.run (10240, 512);

    ASSERT_EQ (rig.engine->linkStatus(), ov::kLinked);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ (rig.outLeft[(size_t) (9728 + i)], (float) (9628 + i)) << "sample " << i;
        ASSERT_EQ (rig.outRight[(size_t) (9728 + i)], 2.0f * (float) (9628 + i)) << "sample " << i;
    }

    // Capture: BEFORE at zero delay (mid of both channels) next to the AFTER input.
    std::vector<float> before (512), after (512);
    ASSERT_EQ (rig.engine->copyCapture (before.data(), after.data(), 512), 512);
    for (int i = 0; i < 512; ++i)
    {
        ASSERT_EQ (before[(size_t) i], 1.5f * (float) (9728 + i)) << "sample " << i;
        ASSERT_EQ (after[(size_t) i], 1.5f * (float) (9728 + i)) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, PositionMapping, ::testing::Values (512, 128, 1),
                          announcedName);

//==============================================================================
// An unchanged signal through a chain that only delays it (and maybe inverts
// it) cancels exactly in DELTA once aligned: nothing is left to hear.
struct DeltaCase
{
    const char* name;
    int delay;
    bool inverted;
    int channels;
};

void PrintTo (const DeltaCase& c, std::ostream* os) { *os << c.name; }

class DeltaOfUnchangedChain : public ::testing::TestWithParam<DeltaCase> {};

TEST_P (DeltaOfUnchangedChain, IsSilence)
{
    const auto& c = GetParam();
    Rig rig (kRate, 512);
    const auto noise = enginetest::noise (0.3f);
    // A mono chain carries one signal: BEFORE's two channels are alike.
    rig.source = c.channels == 1 ? [noise] (int64_t t, int) { return noise (t, 0); } : noise;
    rig.chain.delay = c.delay;
    rig.chain.invert = c.inverted;
    rig.channels = c.channels;
    rig.engine->setDelayCode (ov::encodeDelayCode (c.delay, c.inverted));
    rig.controls.listenIndex = AfterEngine::kDelta;
    rig.record = true;

    rig.runSeconds (4.0);

    const size_t from = (size_t) (c.delay + kFade + 2);
    float loudest = 0.0f;
    for (size_t i = from; i < rig.outLeft.size(); ++i)
        loudest = std::max ({ loudest, std::abs (rig.outLeft[i]), std::abs (rig.outRight[i]) });

    EXPECT_EQ (loudest, 0.0f);
    EXPECT_NEAR (rig.engine->compensationDb(), 0.0, 1.0e-9);
    EXPECT_NEAR (rig.engine->levelDifferenceDb(), 0.0, 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, DeltaOfUnchangedChain,
                          ::testing::Values (DeltaCase { "NoDelay", 0, false, 2 },
                                             DeltaCase { "Delay100", 100, false, 2 },
                                             DeltaCase { "Delay100Inverted", 100, true, 2 },
                                             DeltaCase { "Delay37InvertedMono", 37, true, 1 }),
                          enginetest::caseName);

//==============================================================================
// Listen changes crossfade over 20 ms without a click. The chain halves the
// level and the compensation is frozen at 0 dB, so PROCESSED (x/2),
// ORIGINAL (x) and DELTA (−x/2) all differ.
struct ListenCase
{
    const char* name;
    int from, to;
};

void PrintTo (const ListenCase& c, std::ostream* os) { *os << c.name; }

class ListenCrossfade : public ::testing::TestWithParam<ListenCase> {};

TEST_P (ListenCrossfade, TakesTwentyMillisecondsWithoutAClick)
{
    const auto& c = GetParam();
    constexpr int kDelay = 64;
    Rig rig (kRate, 256);
    rig.source = enginetest::sine (1000.0, 0.5f, kRate, 0.7);
    rig.chain = { kDelay, 0.5f, false, false };
    rig.engine->setDelayCode (ov::encodeDelayCode (kDelay, false));
    rig.controls.frozen = true;
    rig.controls.listenIndex = c.from;
    rig.record = true;

    rig.run (24000, 256); // 0.5 s, a whole number of blocks
    const size_t change = rig.outLeft.size();
    rig.controls.listenIndex = c.to;
    rig.run (4096, 256);

    auto expected = [&] (int listen, int channel) {
        return [&rig, listen, channel] (int64_t t) {
            const float x = rig.beforeAt (t, channel, kDelay);
            const float p = 0.5f * x;
            return listen == AfterEngine::kProcessed ? p : listen == AfterEngine::kOriginal ? x : p - x;
        };
    };

    // The signals move at most 0.065 per sample (a 1 kHz sine at 0.5); a
    // switch without the fade would jump by up to 0.5.
    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE (channel);
        expectTwentyMillisecondFade (channel == 0 ? rig.outLeft : rig.outRight, change, expected (c.from, channel), expected (c.to, channel));
    }
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, ListenCrossfade,
                          ::testing::Values (ListenCase { "ProcessedToDelta", 0, 2 },
                                             ListenCase { "ProcessedToOriginal", 0, 1 },
                                             ListenCase { "OriginalToDelta", 1, 2 },
                                             ListenCase { "DeltaToProcessed", 2, 0 }),
                          enginetest::caseName);

//==============================================================================
// Delay and polarity changes crossfade the aligned BEFORE over 20 ms.
struct DelayChangeCase
{
    const char* name;
    int fromDelay;
    bool fromInverted;
    int toDelay;
    bool toInverted;
};

void PrintTo (const DelayChangeCase& c, std::ostream* os) { *os << c.name; }

class DelayCrossfade : public ::testing::TestWithParam<DelayChangeCase> {};

TEST_P (DelayCrossfade, TakesTwentyMillisecondsWithoutAClick)
{
    const auto& c = GetParam();
    Rig rig (kRate, 256);
    rig.source = enginetest::sine (440.0, 0.5f, kRate, 0.3);
    rig.engine->setDelayCode (ov::encodeDelayCode (c.fromDelay, c.fromInverted));
    rig.controls.listenIndex = AfterEngine::kOriginal;
    rig.controls.frozen = true;
    rig.record = true;

    rig.run (24064, 256);
    const size_t change = rig.outLeft.size();
    rig.engine->setDelayCode (ov::encodeDelayCode (c.toDelay, c.toInverted));
    rig.run (4096, 256);

    auto aligned = [&rig] (int delay, bool inverted) {
        return [&rig, delay, inverted] (int64_t t) { return (inverted ? -1.0f : 1.0f) * rig.beforeAt (t, 0, delay); };
    };

    expectTwentyMillisecondFade (rig.outLeft, change, aligned (c.fromDelay, c.fromInverted), aligned (c.toDelay, c.toInverted));
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, DelayCrossfade,
                          ::testing::Values (DelayChangeCase { "Delay100To200", 100, false, 200, false },
                                             DelayChangeCase { "PolarityFlip", 100, false, 100, true },
                                             DelayChangeCase { "Delay300To7Inverted", 300, true, 7, false }),
                          enginetest::caseName);

TEST (AfterEngine, DelayChangeDuringACrossfadeWaitsForItToEnd)
{
    Rig rig (kRate, 256);
    rig.source = enginetest::sine (440.0, 0.5f, kRate);
    rig.engine->setDelayCode (ov::encodeDelayCode (100, false));
    rig.controls.listenIndex = AfterEngine::kOriginal;
    rig.controls.frozen = true;
    rig.record = true;

    rig.run (24064, 256);
    const size_t change = rig.outLeft.size();
    rig.engine->setDelayCode (ov::encodeDelayCode (200, false));
    rig.cycle (256);
    rig.engine->setDelayCode (ov::encodeDelayCode (300, false)); // 256 samples into the first fade
    rig.run (4096, 256);

    auto aligned = [&rig] (int delay) { return [&rig, delay] (int64_t t) { return rig.beforeAt (t, 0, delay); }; };

    // The first fade ends after 960 samples; the next block (at 1024) starts the second.
    const size_t secondStart = change + 1024;
    EXPECT_LE (settledFrom (rig.outLeft, change, secondStart, aligned (200)), change + kFade + 2);
    const size_t settled = settledFrom (rig.outLeft, secondStart, rig.outLeft.size(), aligned (300));
    EXPECT_GE (settled - secondStart, (size_t) kFade - 2);
    EXPECT_LE (settled - secondStart, (size_t) kFade + 2);
}

//==============================================================================
// The compensation follows BEFORE − AFTER over the window, limited to
// ±24 dB while the full difference is still reported; trim adds to it; the
// applied gain gets there with a 0.4 s time constant.
struct CompensationCase
{
    const char* name;
    double chainDb;
    double trimDb;
    double compensation;
    double difference;
};

void PrintTo (const CompensationCase& c, std::ostream* os) { *os << c.name; }

class Compensation : public ::testing::TestWithParam<CompensationCase> {};

TEST_P (Compensation, SettlesWithTheTimeConstant)
{
    const auto& c = GetParam();
    Rig rig (kRate, 512);
    rig.source = enginetest::noise (0.1f);
    rig.chain.gain = enginetest::dbToGain (c.chainDb);
    rig.engine->setWindowSeconds (3);
    rig.controls.trimDb = c.trimDb;

    const int64_t moved = runUntilCompensationMoves (rig, 2.0);
    ASSERT_LT (moved, (int64_t) kRate);
    const double target = c.trimDb + c.compensation;

    // 0.4 s later (600 segments of 32 samples since the target moved) the
    // gain has gone 1 − 1/e of the way (a trim alone had set it moving earlier).
    rig.run (599 * 32, 32);
    if (c.trimDb == 0.0)
    {
        EXPECT_NEAR (rig.engine->appliedGainDb(), target * (1.0 - std::exp (-1.0)), 0.01 * std::abs (target));
    }

    rig.runSeconds (6.0);
    EXPECT_NEAR (rig.engine->compensationDb(), c.compensation, 0.01);
    EXPECT_NEAR (rig.engine->levelDifferenceDb(), c.difference, 0.01);
    const double settled = rig.engine->appliedGainDb();
    EXPECT_NEAR (settled, target, 0.01);

    // With the target held, settled means exactly constant, and the output
    // is the input at that gain.
    rig.controls.frozen = true;
    rig.record = true;
    rig.run (4096, 512);
    EXPECT_EQ (rig.engine->appliedGainDb(), settled);
    const auto gain = (float) std::pow (10.0, settled / 20.0);
    for (size_t i = 0; i < rig.outLeft.size(); ++i)
        ASSERT_EQ (rig.outLeft[i], gain * rig.inLeft[i]) << i;
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, Compensation,
                          ::testing::Values (CompensationCase { "AfterLouderBy6", 6.0, 0.0, -6.0, -6.0 },
                                             CompensationCase { "TrimAdds", 6.0, 2.0, -6.0, -6.0 },
                                             CompensationCase { "AfterQuieterBy30", -30.0, 0.0, 24.0, 30.0 },
                                             CompensationCase { "AfterLouderBy30", 30.0, -1.5, -24.0, -30.0 }),
                          enginetest::caseName);

//==============================================================================
// Once settled, silence, a chain that gates AFTER off, or FREEZE keep the
// compensation where it was; nothing jumps to a limit or back to 0.
struct HoldCase
{
    const char* name;
    bool beforeSilent;
    bool afterMuted;
    bool freeze;
    double newChainDb;
};

void PrintTo (const HoldCase& c, std::ostream* os) { *os << c.name; }

class CompensationHolds : public ::testing::TestWithParam<HoldCase> {};

TEST_P (CompensationHolds, WhileThereIsNothingToCompare)
{
    const auto& c = GetParam();
    Rig rig (kRate, 480);
    setUpLouderChain (rig);
    rig.run ((int64_t) (4.0 * kRate), 480); // whole 100 ms blocks

    const double settled = rig.engine->compensationDb();
    ASSERT_NEAR (settled, -6.0, 0.01);

    if (c.beforeSilent)
        rig.source = enginetest::silence();
    rig.chain.mute = c.afterMuted;
    rig.chain.gain = enginetest::dbToGain (c.newChainDb);
    rig.controls.frozen = c.freeze;

    double lowest = settled, highest = settled;
    for (int i = 0; i < 1000; ++i) // 10 s, longer than the window
    {
        rig.cycle (480);
        lowest = std::min (lowest, rig.engine->compensationDb());
        highest = std::max (highest, rig.engine->compensationDb());
        if (c.freeze)
        {
            ASSERT_EQ (rig.engine->levelDifferenceDb(), rig.engine->compensationDb());
        }
    }

    // Within rounding: the windowed readings of the last loud blocks still
    // differ by a few 1e-11 dB from one update to the next.
    EXPECT_NEAR (lowest, settled, 1.0e-6);
    EXPECT_NEAR (highest, settled, 1.0e-6);
    EXPECT_NEAR (rig.engine->appliedGainDb(), settled, 1.0e-9);
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, CompensationHolds,
                          ::testing::Values (HoldCase { "BothSilent", true, false, false, 6.0 },
                                             HoldCase { "ChainGatesAfterOff", false, true, false, 6.0 },
                                             HoldCase { "FrozenWhileTheChainChanges", false, false, true, 12.0 }),
                          enginetest::caseName);

TEST (AfterEngine, UnfreezingFollowsTheChainAgain)
{
    Rig rig (kRate, 512);
    setUpLouderChain (rig);
    rig.controls.frozen = true;
    rig.runSeconds (4.0);
    EXPECT_EQ (rig.engine->compensationDb(), 0.0);
    EXPECT_EQ (rig.engine->levelDifferenceDb(), 0.0);

    rig.controls.frozen = false;
    rig.runSeconds (1.0);
    EXPECT_NEAR (rig.engine->compensationDb(), -6.0, 0.01);
}

//==============================================================================
// BEFORE removed while listening to ORIGINAL: the link drops, the output
// fades to PROCESSED in 20 ms (the held last BEFORE sample fading out), the
// gain glides to 0 dB with the same time constant, the compensation stays,
// and the history stands still.
TEST (AfterEngine, BeforeRemovedFadesToProcessedAndGlidesToZeroDecibels)
{
    Rig rig (kRate, 512);
    rig.source = enginetest::sine (500.0, 0.3f, kRate);
    // Inverted by the chain (and not told to the engine) so that ORIGINAL and
    // PROCESSED differ: switching without a fade would jump by 0.6.
    rig.chain = { 0, enginetest::dbToGain (6.0), true, false };
    rig.engine->setWindowSeconds (3);
    rig.controls.listenIndex = AfterEngine::kOriginal;
    rig.run (5 * 48000, 512);
    ASSERT_NEAR (rig.engine->appliedGainDb(), -6.0, 0.01);
    const int64_t entries = rig.engine->history().historyCount.load();

    rig.release();
    rig.record = true;
    rig.run (512 * 4, 512);
    EXPECT_EQ (rig.engine->linkStatus(), ov::kLinkNoBefore);

    // After 20 ms the output is PROCESSED: the AFTER input at the gain in use.
    for (size_t i = kFade + 2; i < rig.outLeft.size(); ++i)
    {
        const double ratio = rig.outLeft[i] / rig.inLeft[i];
        if (std::abs (rig.inLeft[i]) > 0.05f)
        {
            ASSERT_TRUE (ratio > 0.5 && ratio < 0.6) << i << " " << ratio; // −6 dB decaying toward 0 dB
        }
    }
    const float sineStep = 2.0f * 0.3f * (float) std::sin (std::numbers::pi * 500.0 / kRate);
    EXPECT_LT (largestStep (rig.outLeft, 0, 2 * kFade), 1.2f * sineStep);

    rig.run ((int64_t) (0.4 * kRate) - 512 * 4, 512);
    EXPECT_NEAR (rig.engine->appliedGainDb(), -6.0 * std::exp (-1.0), 0.1);

    rig.runSeconds (5.0);
    EXPECT_EQ (rig.engine->appliedGainDb(), 0.0);
    EXPECT_NEAR (rig.engine->compensationDb(), -6.0, 0.01);
    EXPECT_EQ (rig.engine->history().historyCount.load(), entries);
}

//==============================================================================
// Offline renders: uncompensated leaves the AFTER input untouched whatever
// listen says, while metering and compensation keep running; compensated
// renders the processed signal at the compensation, even with ORIGINAL.
class OfflineRender : public ::testing::TestWithParam<int>
{
protected:
    // Rendering, listening as the case says, through a chain that delays,
    // inverts and raises the level by 6 dB, with the delay known.
    OfflineRender()
    {
        rig.source = enginetest::noise (0.1f);
        rig.chain = { 50, enginetest::dbToGain (6.0), true, false };
        rig.engine->setDelayCode (ov::encodeDelayCode (50, true));
        rig.engine->setWindowSeconds (3);
        rig.controls.listenIndex = GetParam();
        rig.offline = true;
    }

    Rig rig { kRate, 512 };
};

TEST_P (OfflineRender, UncompensatedIsTheInputSampleForSample)
{
    rig.record = true;
    rig.runSeconds (4.0, 1024);

    EXPECT_EQ (rig.outLeft, rig.inLeft);
    EXPECT_EQ (rig.outRight, rig.inRight);
    EXPECT_NEAR (rig.engine->compensationDb(), -6.0, 0.01);
    EXPECT_EQ (rig.engine->history().historyCount.load(), 39); // the first 50 samples have no aligned BEFORE
}

TEST_P (OfflineRender, CompensatedIsTheProcessedSignal)
{
    rig.engine->setRenderCompensated (true);
    rig.runSeconds (5.0, 1024);
    rig.record = true;
    rig.run (8192, 1024);

    const double gainDb = rig.engine->appliedGainDb();
    ASSERT_NEAR (gainDb, -6.0, 0.01);
    const auto gain = (float) std::pow (10.0, gainDb / 20.0);
    for (size_t i = 0; i < rig.outLeft.size(); ++i)
        ASSERT_EQ (rig.outLeft[i], gain * rig.inLeft[i]) << i;
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, OfflineRender, ::testing::Values (0, 1, 2),
                          [] (const auto& info) {
                              return std::string (info.param == 0 ? "Processed" : info.param == 1 ? "Original" : "Delta");
                          });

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

// RESET restarts the true-peak meters too: loud programme just before it
// must not leak into the peak read after it (their interpolators span 128
// samples of history), however the block is cut into chunks.
class ResetTruePeak : public ::testing::TestWithParam<int> {};

TEST_P (ResetTruePeak, ForgetsTheProgrammeBeforeTheReset)
{
    Rig rig (kRate, GetParam());
    const auto loud = enginetest::noise (0.9f, 4);
    const auto quiet = enginetest::noise (0.01f, 5);
    rig.source = [loud, quiet] (int64_t t, int c) { return t < 48000 ? loud (t, c) : quiet (t, c); };
    rig.run (48000, 480);
    ASSERT_GT (rig.engine->afterReadings().truePeakDbtp.load(), -3.0);

    rig.engine->requestReset();
    rig.run (4800, 480);
    EXPECT_LT (rig.engine->beforeReadings().truePeakDbtp.load(), -35.0);
    EXPECT_LT (rig.engine->afterReadings().truePeakDbtp.load(), -35.0);
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, ResetTruePeak, ::testing::Values (480, 1),
                          announcedName);

//==============================================================================
// History: one entry per 100 ms of processed audio, 600 kept; nothing while
// the BEFORE stream stands still, and the gain seen rising again after it.
TEST (AfterEngine, HistoryCountsProcessedAudioOnly)
{
    Rig rig (kRate, 480);
    setUpLouderChain (rig);
    rig.runSeconds (3.0, 480);

    rig.engine->requestReset();
    rig.runSeconds (5.0, 480);
    auto& history = rig.engine->history();
    EXPECT_EQ (history.historyCount.load(), 50);
    EXPECT_EQ (history.range().size, 50);
    EXPECT_EQ (history.range().first, 0);
    const float gainBeforeGap = history.entryAt (49).appliedGainDb;
    EXPECT_NEAR (gainBeforeGap, -6.0f, 0.05f);

    // The BEFORE stops being processed for 20 s but keeps its claim.
    rig.beforeWrites = false;
    rig.runSeconds (20.0, 480);
    EXPECT_EQ (rig.engine->linkStatus(), ov::kLinkStalled);
    EXPECT_EQ (history.historyCount.load(), 50);
    EXPECT_NEAR (rig.engine->appliedGainDb(), 0.0, 1.0e-9);

    rig.beforeWrites = true;
    rig.runSeconds (56.0, 480);
    EXPECT_EQ (rig.engine->linkStatus(), ov::kLinked);
    EXPECT_EQ (history.historyCount.load(), 610);
    const auto range = history.range();
    EXPECT_EQ (range.size, 600);
    EXPECT_EQ (range.first, 10);

    // The newest entry is what was published with it.
    const auto newest = history.entryAt (609 % 600);
    EXPECT_EQ (newest.beforeShortTermLufs, (float) rig.engine->beforeReadings().shortTermLufs.load());
    EXPECT_EQ (newest.afterShortTermLufs, (float) rig.engine->afterReadings().shortTermLufs.load());
    EXPECT_NEAR (newest.beforeShortTermLufs - newest.afterShortTermLufs, -6.0f, 0.05f);

    // A reader gets them oldest first: entry 10 … 609.
    std::vector<ov::HistoryEntry> drawn (600);
    ASSERT_EQ (history.copyRecent (drawn.data(), 600), 600);
    EXPECT_EQ (drawn.back().appliedGainDb, newest.appliedGainDb);
    EXPECT_EQ (drawn.front().appliedGainDb, history.entryAt (10).appliedGainDb);
}

TEST (AfterEngine, HistoryAfterAGapShowsTheGainRisingFromWhereItDecayed)
{
    Rig rig (kRate, 480);
    setUpLouderChain (rig);
    rig.runSeconds (4.0, 480);
    const int64_t before = rig.engine->history().historyCount.load();

    rig.beforeWrites = false;
    rig.runSeconds (0.4, 480);
    const double decayed = rig.engine->appliedGainDb();
    EXPECT_NEAR (decayed, -6.0 * std::exp (-1.0), 0.1);

    rig.beforeWrites = true;
    rig.runSeconds (1.0, 480);
    auto& history = rig.engine->history();
    const auto first = history.entryAt ((int) (before % 600));
    const auto second = history.entryAt ((int) ((before + 1) % 600));
    // 100 ms of processed audio on from the decayed value toward −6 dB.
    EXPECT_NEAR (first.appliedGainDb, -6.0 + (decayed + 6.0) * std::exp (-0.1 / 0.4), 0.05);
    EXPECT_LT (second.appliedGainDb, first.appliedGainDb);
}

//==============================================================================
// A compensation restored from the project is applied at once when nothing
// has run since prepare, and ramped otherwise.
TEST (AfterEngine, FixedRestoreBeforeAnythingRanPlaysTheFirstSampleAtTheSavedGain)
{
    Rig rig (kRate, 512);
    rig.source = enginetest::noise (0.1f);
    rig.controls.frozen = true;
    rig.controls.trimDb = 1.0;
    rig.engine->restoreCompensation (-3.5, rig.controls.trimDb);
    rig.record = true;

    rig.cycle (512);

    const float gain = enginetest::dbToGain (-2.5);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_FLOAT_EQ (rig.outLeft[i], gain * rig.inLeft[i]) << i;
    EXPECT_EQ (rig.engine->compensationDb(), -3.5);
    EXPECT_DOUBLE_EQ (rig.engine->appliedGainDb(), -2.5);
    EXPECT_FALSE (rig.engine->restorePending());
}

TEST (AfterEngine, FixedRestoreAfterAudioRanRampsThere)
{
    Rig rig (kRate, 512);
    rig.source = enginetest::noise (0.1f);
    rig.controls.frozen = true;
    rig.release();
    rig.cycle (512); // unlinked: the smoother has run

    rig.controls.trimDb = 1.0;
    rig.engine->restoreCompensation (-3.5, rig.controls.trimDb);
    rig.claim();
    rig.record = true;
    rig.cycle (512);

    EXPECT_NEAR (rig.outLeft[0] / rig.inLeft[0], 1.0, 0.01);
    rig.runSeconds (6.0);
    EXPECT_NEAR (rig.engine->appliedGainDb(), -2.5, 1.0e-9);
    EXPECT_EQ (rig.engine->compensationDb(), -3.5);
}

TEST (AfterEngine, FixedRestoreIgnoresANonFiniteValueAndClampsALargeOne)
{
    Rig rig (kRate, 512);
    rig.source = enginetest::noise (0.1f);
    rig.controls.frozen = true;
    rig.engine->restoreCompensation (std::numeric_limits<double>::quiet_NaN(), rig.controls.trimDb);
    rig.runSeconds (0.1);
    EXPECT_EQ (rig.engine->compensationDb(), 0.0);
    EXPECT_EQ (rig.engine->appliedGainDb(), 0.0);

    rig.engine->restoreCompensation (80.0, rig.controls.trimDb);
    rig.runSeconds (0.1);
    EXPECT_EQ (rig.engine->compensationDb(), 24.0);
}

//==============================================================================
// MEASURE restarts the measured meters; the compensation follows their
// integrated difference; STOP fixes it (FREEZE on) and it stays when the
// chain changes afterwards.
TEST (AfterEngine, MeasureThenStopTakesTheMeasuredDifference)
{
    Rig rig (kRate, 512);
    rig.source = enginetest::noise (0.1f);
    rig.chain.gain = enginetest::dbToGain (10.0);
    rig.runSeconds (2.0);
    EXPECT_EQ (rig.engine->afterReadings().measuredLufs.load(), ov::kNoLevel);

    rig.pressMeasure();
    rig.chain.gain = enginetest::dbToGain (4.0);
    rig.runSeconds (4.0);
    EXPECT_NEAR (rig.engine->compensationDb(), -4.0, 0.01);
    const double beforeMeasured = rig.engine->beforeReadings().measuredLufs.load();
    const double afterMeasured = rig.engine->afterReadings().measuredLufs.load();
    EXPECT_NEAR (afterMeasured - beforeMeasured, 4.0, 0.01);

    rig.pressStop();
    rig.chain.gain = enginetest::dbToGain (12.0);
    rig.runSeconds (4.0);

    EXPECT_NEAR (rig.engine->compensationDb(), beforeMeasured - afterMeasured, 0.01);
    EXPECT_EQ (rig.engine->afterReadings().measuredLufs.load(), afterMeasured); // no longer fed
    EXPECT_NEAR (rig.engine->appliedGainDb(), -4.0, 0.01);
}

TEST (AfterEngine, StopBeforeAnyMeasuredValueKeepsTheCompensation)
{
    Rig rig (kRate, 512);
    setUpLouderChain (rig);
    rig.runSeconds (4.0);
    const double settled = rig.engine->compensationDb();
    ASSERT_NEAR (settled, -6.0, 0.01);

    rig.pressMeasure();
    rig.cycle (512);
    rig.pressStop();
    rig.runSeconds (1.0);
    EXPECT_EQ (rig.engine->compensationDb(), settled);
}

//==============================================================================
// Published readings against libebur128 on the same audio: the continuous
// meters of each side, true peak, PLR; then RESET clears them but keeps the
// compensation.
namespace
{
struct Reference
{
    double momentary, shortTerm, integrated, truePeakDb;
};

Reference referenceReadings (const std::vector<float>& left, const std::vector<float>& right, double rate)
{
    ebur128_state* meter = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved (2 * left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
    ebur128_add_frames_float (meter, interleaved.data(), left.size());

    Reference r {};
    double peakLeft = 0.0, peakRight = 0.0;
    ebur128_loudness_momentary (meter, &r.momentary);
    ebur128_loudness_shortterm (meter, &r.shortTerm);
    ebur128_loudness_global (meter, &r.integrated);
    ebur128_true_peak (meter, 0, &peakLeft);
    ebur128_true_peak (meter, 1, &peakRight);
    r.truePeakDb = 20.0 * std::log10 (std::max (peakLeft, peakRight));
    ebur128_destroy (&meter);
    return r;
}

void expectReadings (const ov::LoudnessReadings& readings, const Reference& reference)
{
    EXPECT_NEAR (readings.momentaryLufs.load(), reference.momentary, 0.05);
    EXPECT_NEAR (readings.shortTermLufs.load(), reference.shortTerm, 0.05);
    EXPECT_NEAR (readings.integratedLufs.load(), reference.integrated, 0.1);
    EXPECT_NEAR (readings.truePeakDbtp.load(), reference.truePeakDb, 0.3);
    EXPECT_DOUBLE_EQ (readings.plrLu.load(), readings.truePeakDbtp.load() - readings.integratedLufs.load());
    EXPECT_EQ (readings.measuredLufs.load(), ov::kNoLevel);
    EXPECT_EQ (readings.measuredTruePeakDbtp.load(), ov::kNoLevel);
}

void expectNoReadings (const ov::LoudnessReadings& readings)
{
    EXPECT_EQ (readings.momentaryLufs.load(), ov::kNoLevel);
    EXPECT_EQ (readings.shortTermLufs.load(), ov::kNoLevel);
    EXPECT_EQ (readings.integratedLufs.load(), ov::kNoLevel);
    EXPECT_EQ (readings.truePeakDbtp.load(), ov::kNoLevel);
    EXPECT_EQ (readings.plrLu.load(), 0.0);
    EXPECT_EQ (readings.measuredLufs.load(), ov::kNoLevel);
    EXPECT_EQ (readings.measuredTruePeakDbtp.load(), ov::kNoLevel);
}
} // namespace

TEST (AfterEngine, ReadingsMatchAReferenceMeterAndResetClearsThem)
{
    Rig rig (kRate, 480);
    // Band-limited, so that true-peak meters of any oversampling agree.
    rig.source = enginetest::lowPassedNoise (0.5f, 2000.0, kRate, 6 * 48000);
    rig.chain.gain = enginetest::dbToGain (-3.0);
    rig.engine->setWindowSeconds (3);
    rig.record = true;
    expectNoReadings (rig.engine->beforeReadings());

    rig.run (5 * 48000, 480); // ends on a publication (every 100 ms)

    std::vector<float> beforeLeft (rig.inLeft.size()), beforeRight (rig.inLeft.size());
    for (size_t t = 0; t < beforeLeft.size(); ++t)
    {
        beforeLeft[t] = rig.source ((int64_t) t, 0);
        beforeRight[t] = rig.source ((int64_t) t, 1);
    }
    {
        SCOPED_TRACE ("BEFORE");
        expectReadings (rig.engine->beforeReadings(), referenceReadings (beforeLeft, beforeRight, kRate));
    }
    {
        SCOPED_TRACE ("AFTER");
        expectReadings (rig.engine->afterReadings(), referenceReadings (rig.inLeft, rig.inRight, kRate));
    }
    const double compensation = rig.engine->compensationDb();
    EXPECT_NEAR (compensation, 3.0, 0.01);

    rig.engine->requestReset();
    rig.cycle (480);
    expectNoReadings (rig.engine->beforeReadings());
    expectNoReadings (rig.engine->afterReadings());
    EXPECT_TRUE (std::isnan (rig.engine->levelDifferenceDb()));
    EXPECT_EQ (rig.engine->history().historyCount.load(), 0);
    EXPECT_EQ (rig.engine->compensationDb(), compensation);
}

//==============================================================================
// A mono AFTER: the aligned BEFORE is the mean of both rings, both meters see
// L twice, and only channel 0 is written.
TEST (AfterEngine, MonoAfterHearsTheMidOfBeforeAndWritesOneChannel)
{
    Rig rig (kRate, 512);
    rig.source = [] (int64_t t, int c) { return c == 0 ? 0.25f * (float) std::sin (0.01 * (double) t) : 0.5f; };
    rig.channels = 1;
    rig.engine->setDelayCode (ov::encodeDelayCode (10, false));
    rig.controls.listenIndex = AfterEngine::kOriginal;
    rig.record = true;
    rig.runSeconds (0.5);

    for (size_t t = 2000; t < rig.outLeft.size(); ++t)
        ASSERT_EQ (rig.outLeft[t], 0.5f * (rig.beforeAt ((int64_t) t, 0, 10) + rig.beforeAt ((int64_t) t, 1, 10))) << t;
    for (size_t t = 0; t < rig.outRight.size(); ++t)
        ASSERT_EQ (rig.outRight[t], 0.0f) << t; // the rig's unused second buffer stays as it was
}

//==============================================================================
// Delay codes beyond one second are clamped to one second, negative ones to
// 0; the polarity bit still counts.
struct CodeCase
{
    const char* name;
    int code;
    int delay;
    bool inverted;
};

void PrintTo (const CodeCase& c, std::ostream* os) { *os << c.name; }

class DelayCodeLimits : public ::testing::TestWithParam<CodeCase> {};

TEST_P (DelayCodeLimits, AreClampedToOneSecond)
{
    const auto& c = GetParam();
    constexpr double kLowRate = 16000.0;
    Rig rig (kLowRate, 256);
    rig.source = enginetest::noise (0.3f);
    rig.engine->setDelayCode (c.code);
    rig.controls.listenIndex = AfterEngine::kOriginal;
    rig.record = true;
    rig.run (24000, 256);

    const float sign = c.inverted ? -1.0f : 1.0f;
    for (size_t t = 20000; t < rig.outLeft.size(); ++t)
        ASSERT_EQ (rig.outLeft[t], sign * rig.beforeAt ((int64_t) t, 0, c.delay)) << t;
}

INSTANTIATE_TEST_SUITE_P (AfterEngine, DelayCodeLimits,
                          ::testing::Values (CodeCase { "OneSecond", 32000, 16000, false },
                                             CodeCase { "BeyondOneSecond", 2 * 20000 + 1, 16000, true },
                                             CodeCase { "Largest", INT_MAX, 16000, true },
                                             CodeCase { "Negative", -200, 0, false },
                                             CodeCase { "NegativeOdd", -7, 0, true },
                                             CodeCase { "Smallest", INT_MIN, 0, false }),
                          enginetest::caseName);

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
