// The AFTER engine's compensation: how it settles on the difference of the
// two sides and adds the trim, what holds it (silence, a gated chain,
// FREEZE), offline renders, a compensation restored from the project, and
// MEASURE and STOP.

#include "AfterEngineTests.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace afterenginetest
{
// Runs 32-sample cycles until the published compensation first moves off 0.
int64_t runUntilCompensationMoves (Rig& rig, double maxSeconds)
{
    const int64_t limit = (int64_t) (maxSeconds * rig.sampleRate);
    while (rig.time < limit && rig.engine->compensationDb() == 0.0)
        rig.cycle (32);
    return rig.time;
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
} // namespace afterenginetest
