/*
 * Checks how a loudness compensation in dB is chosen from a before and an after level, and how the
 * applied gain glides towards a target. Each test prepares a controller with a sample rate before
 * anything else, then feeds it literal levels or targets, so no audio is involved. Levels set the
 * compensation, while the target passed with each request for gains moves the applied gain; the
 * two are read back separately.
 */
#include <gtest/gtest.h>

#include "engine/CompensationController.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

using ov::CompensationController;

namespace
{
double gainOf (double db) { return std::pow (10.0, db / 20.0); }
} // namespace

// One smoother step per 32 samples in dB, a straight line in linear gain
// between steps: the first sample moves 1/32 of the way, the 32nd arrives.
TEST (CompensationController, SmoothsInDecibelsEvery32SamplesAndInterpolatesBetween)
{
    CompensationController c;
    c.prepare (48000.0);
    EXPECT_FALSE (c.isRunning());

    // The time constant is 0.4 s, or 19200 samples at 48 kHz, so a 32-sample step keeps
    // exp(-1/600) of the remaining distance.
    const double coefficient = std::exp (-32.0 / (0.4 * 48000.0));
    ASSERT_NEAR (coefficient, 0.998334721, 1.0e-9);
    // The gain starts at 0 dB, so the first step covers only about 0.01 of the 6 dB.
    const double first = -6.0 * (1.0 - coefficient);
    for (int k = 1; k <= 32; ++k)
        ASSERT_NEAR (c.nextGain (-6.0), 1.0 + k * (gainOf (first) - 1.0) / 32.0, 1.0e-12) << k;
    EXPECT_NEAR (c.appliedGainDb(), first, 1.0e-9);
    EXPECT_TRUE (c.isRunning());

    // The remaining distance to -6 dB shrinks by the coefficient again, which puts the second step
    // near -0.02 dB.
    const double second = -6.0 + (first + 6.0) * coefficient;
    for (int k = 1; k <= 32; ++k)
        ASSERT_NEAR (c.nextGain (-6.0), gainOf (first) + k * (gainOf (second) - gainOf (first)) / 32.0, 1.0e-12) << k;
}

TEST (CompensationController, LandsExactlyOnTheTargetAndStaysThere)
{
    CompensationController c;
    c.prepare (44100.0);
    // Six seconds are 15 time constants. Exponential decay alone would still leave about 1.3e-6
    // dB, so the exact comparisons below need the controller to snap to its target.
    for (int i = 0; i < 44100 * 6; ++i)
        c.nextGain (-4.25);

    EXPECT_EQ (c.appliedGainDb(), -4.25);
    const double settled = c.nextGain (-4.25);
    EXPECT_EQ (settled, gainOf (-4.25));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (c.nextGain (-4.25), settled);
}

// The engine asks for the gains of a stretch at once: split anywhere inside
// the segments, with the target moving, settling and jumping, they are the
// per-sample gains narrowed to float, bit for bit.
TEST (CompensationController, GainsOfAStretchAreThePerSampleGains)
{
    CompensationController single, stretched;
    single.prepare (48000.0);
    stretched.prepare (48000.0);

    // A stretch may not cross a segment's end, hence the std::min below: 1 and 31 fill one
    // segment, 32 the next, then after 5 and 17 the following 32 is cut to 10.
    constexpr int kLengths[] = { 1, 31, 32, 5, 17, 32, 32, 3 };
    std::vector<float> gains (32);
    int samples = 0;
    for (int k = 0; samples < 48000 * 8; ++k)
    {
        // The target holds at -6 dB, jumps to 9.5 dB at 3 s and from 6 s wobbles by at most 6e-5
        // dB, which stays inside the final tolerance. It is fixed within a stretch, so both
        // controllers see the same value per sample.
        const double target = samples < 48000 * 3 ? -6.0 : samples < 48000 * 6 ? 9.5 : 9.5 - 1.0e-5 * (samples % 7);
        const int length = std::min (kLengths[k % std::size (kLengths)], stretched.samplesLeftInSegment());
        stretched.nextGains (target, gains.data(), length);
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (gains[(size_t) i], (float) single.nextGain (target)) << "sample " << samples + i;
        ASSERT_EQ (stretched.atSegmentStart(), single.atSegmentStart());
        ASSERT_EQ (stretched.appliedGainDb(), single.appliedGainDb());
        samples += length;
    }
    EXPECT_NEAR (stretched.appliedGainDb(), 9.5, 1.0e-4);
}

TEST (CompensationController, RestoreJumpsOnlyBeforeAnythingRan)
{
    CompensationController fresh;
    fresh.prepare (48000.0);
    fresh.restore (-3.5, 1.0);
    EXPECT_EQ (fresh.compensationDb(), -3.5);
    // The restored gain is compensation plus the second argument, -3.5 + 1.0 = -2.5 dB, and it
    // applies from the first sample without a ramp.
    EXPECT_EQ (fresh.nextGain (1.0 - 3.5), gainOf (-2.5));

    CompensationController running;
    running.prepare (48000.0);
    // A single sample, even at 0 dB, counts as having run: the restore then still sets the
    // compensation but leaves the applied gain alone, avoiding a jump.
    running.nextGain (0.0);
    running.restore (-3.5, 1.0);
    EXPECT_EQ (running.compensationDb(), -3.5);
    EXPECT_EQ (running.appliedGainDb(), 0.0);

    // The applied gain survives a prepare, without a ramp pending.
    fresh.prepare (96000.0);
    EXPECT_FALSE (fresh.isRunning());
    EXPECT_EQ (fresh.nextGain (-2.5), gainOf (-2.5));
}

struct TargetCase
{
    const char* name;
    bool frozen;
    double before, after;
    bool gatesOpen;
    double compensation, difference; // expected, starting from compensation 5 and no difference
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TargetCase.
void PrintTo (const TargetCase& c, std::ostream* os) { *os << c.name; }

class CompensationTarget : public ::testing::TestWithParam<TargetCase>
{
};

TEST_P (CompensationTarget, FollowsOnlyWhatIsMeasurable)
{
    const auto& t = GetParam();
    CompensationController c;
    c.prepare (48000.0);
    // Starting from 5 rather than 0 tells a held compensation from one that was reset.
    c.restore (5.0, 0.0);

    c.updateTarget (t.frozen, t.before, t.after, t.gatesOpen);

    EXPECT_EQ (c.compensationDb(), t.compensation);
    // NaN marks a difference that can't be measured. It never equals itself, so EXPECT_EQ can't
    // check it.
    if (std::isnan (t.difference))
    {
        EXPECT_TRUE (std::isnan (c.levelDifferenceDb()));
    }
    else
    {
        EXPECT_EQ (c.levelDifferenceDb(), t.difference);
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The difference is before minus after: -20 - (-50) = 30 dB, reported whole while the compensation
// stops at 24. A reading of -99.95 already counts as none. The names become test name suffixes, so
// they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P (CompensationController, CompensationTarget,
                          ::testing::Values (TargetCase { "Follows", false, -20.0, -14.0, true, -6.0, -6.0 },
                                             TargetCase { "ClampedButReportedInFull", false, -20.0, -50.0, true, 24.0, 30.0 },
                                             TargetCase { "ClampedBelow", false, -50.0, -20.0, true, -24.0, -30.0 },
                                             TargetCase { "FrozenHoldsAndShowsItself", true, -20.0, -14.0, true, 5.0, 5.0 },
                                             TargetCase { "NoBeforeReading", false, -100.0, -14.0, true, 5.0, kNaN },
                                             TargetCase { "NoAfterReading", false, -20.0, -99.95, true, 5.0, kNaN },
                                             TargetCase { "GateClosed", false, -20.0, -14.0, false, 5.0, kNaN },
                                             TargetCase { "NaNReading", false, kNaN, -14.0, true, 5.0, kNaN }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (CompensationController, MeasurementNeedsBothReadings)
{
    CompensationController c;
    c.prepare (48000.0);
    c.takeMeasurement (-100.0, -20.0);
    EXPECT_EQ (c.compensationDb(), 0.0);
    c.takeMeasurement (-23.0, -19.5);
    EXPECT_EQ (c.compensationDb(), -3.5);
    // The difference of 50 dB is clamped to 24 here as well.
    c.takeMeasurement (-10.0, -60.0);
    EXPECT_EQ (c.compensationDb(), 24.0);
}

TEST (CompensationController, NonFiniteInputsLeaveTheGainFinite)
{
    CompensationController c;
    c.prepare (48000.0);
    c.restore (kNaN, 0.0);
    c.restore (std::numeric_limits<double>::infinity(), 0.0);
    EXPECT_EQ (c.compensationDb(), 0.0);
    // 64 samples span two segments, so a NaN stored by the first smoothing step would surface in
    // the second.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (std::isfinite (c.nextGain (kNaN)));
    EXPECT_EQ (c.appliedGainDb(), 0.0);
}
