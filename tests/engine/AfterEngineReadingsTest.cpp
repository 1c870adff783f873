// The AFTER engine's readings: the published meters of both sides against a
// reference meter, RESET, and the history of readings and gain it keeps.

#include <ebur128.h>

#include "AfterEngineTests.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace afterenginetest
{
//==============================================================================
// Published readings against libebur128 on the same audio: the continuous
// meters of each side, true peak, PLR; then RESET clears them but keeps the
// compensation.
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
} // namespace afterenginetest
