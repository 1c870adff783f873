#include <gtest/gtest.h>

#include "dsp/Levels.h"

TEST (Levels, PeakAtOrBelowTheFloorHasNoLevel)
{
    EXPECT_EQ (ov::peakToDb (1.0e-5), ov::kNoLevel);
    EXPECT_EQ (ov::peakToDb (0.0), ov::kNoLevel);
    EXPECT_NEAR (ov::peakToDb (1.0), 0.0, 1e-12);
    EXPECT_NEAR (ov::peakToDb (0.5), -6.0206, 1e-4);
}

// A mean-square power of 1 reads -0.691 LUFS; from 1e-12 down there is no
// loudness, just above it there is one; powerFromLufs undoes lufsFromPower.
TEST (Levels, LoudnessOfAPower)
{
    EXPECT_EQ (ov::lufsFromPower (1.0), -0.691);
    EXPECT_NEAR (ov::lufsFromPower (0.1), -10.691, 1e-12);
    EXPECT_EQ (ov::lufsFromPower (1.0e-12), ov::kNoLevel);
    EXPECT_EQ (ov::lufsFromPower (0.0), ov::kNoLevel);
    EXPECT_NEAR (ov::lufsFromPower (1.01e-12), -120.6478, 1e-4);
    for (double lufs : { -70.0, -23.0, -0.691, 0.0, 9.95 })
        EXPECT_NEAR (ov::lufsFromPower (ov::powerFromLufs (lufs)), lufs, 1e-12) << lufs;
    EXPECT_NEAR (ov::powerFromLufs (-0.691), 1.0, 1e-15);
}

TEST (Levels, PlrNeedsBothTerms)
{
    EXPECT_DOUBLE_EQ (ov::peakToLoudnessRatio (-1.0, -14.0), 13.0);
    EXPECT_DOUBLE_EQ (ov::peakToLoudnessRatio (-100.0, -14.0), 0.0);
    EXPECT_DOUBLE_EQ (ov::peakToLoudnessRatio (-1.0, -99.95), 0.0);
}
