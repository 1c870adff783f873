/*
 * Checks the conversion of linear peaks to decibels and the peak-to-loudness ratio, including
 * inputs at the floor, where a fixed no-value result replaces the arithmetic.
 */
#include <gtest/gtest.h>

#include "dsp/Levels.h"

TEST (Levels, PeakAtOrBelowTheFloorHasNoLevel)
{
    EXPECT_EQ (ov::peakToDb (1.0e-5), ov::kNoLevel);
    EXPECT_EQ (ov::peakToDb (0.0), ov::kNoLevel);
    EXPECT_NEAR (ov::peakToDb (1.0), 0.0, 1e-12);
    EXPECT_NEAR (ov::peakToDb (0.5), -6.0206, 1e-4);
}

TEST (Levels, PlrNeedsBothTerms)
{
    EXPECT_DOUBLE_EQ (ov::peakToLoudnessRatio (-1.0, -14.0), 13.0);
    EXPECT_DOUBLE_EQ (ov::peakToLoudnessRatio (-100.0, -14.0), 0.0);
    EXPECT_DOUBLE_EQ (ov::peakToLoudnessRatio (-1.0, -99.95), 0.0);
}
