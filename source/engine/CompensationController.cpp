#include "engine/CompensationController.h"

#include "dsp/Levels.h"

#include <algorithm>

namespace ov
{
namespace
{
double dbToGain (double db) noexcept
{
    return std::pow (10.0, db / 20.0);
}
} // namespace

double CompensationController::clampCompensation (double db) noexcept
{
    return std::clamp (db, -kLimitDb, kLimitDb);
}

void CompensationController::prepare (double sampleRate) noexcept
{
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        sampleRate = 48000.0;

    coefficient = std::exp (-kSegmentLength / (kTimeConstantSeconds * sampleRate));
    previousGain = currentGain = dbToGain (applied);
    segmentCounter = 0;
    gainRunning = false;
}

void CompensationController::restore (double fixedDb, double trimDb) noexcept
{
    // A corrupt saved value must not poison the gain: it is ignored.
    if (! std::isfinite (fixedDb))
        return;

    compensation = clampCompensation (fixedDb);

    if (! gainRunning)
    {
        applied = trimDb + compensation;
        previousGain = currentGain = dbToGain (applied);
        segmentCounter = 0;
    }
}

void CompensationController::takeMeasurement (double beforeLufs, double afterLufs) noexcept
{
    if (hasLevel (beforeLufs) && hasLevel (afterLufs))
        compensation = clampCompensation (beforeLufs - afterLufs);
}

void CompensationController::updateTarget (bool frozen, double beforeLufs, double afterLufs, bool gatesOpen) noexcept
{
    if (frozen)
    {
        levelDifference = compensation;
        return;
    }

    if (gatesOpen && hasLevel (beforeLufs) && hasLevel (afterLufs))
    {
        levelDifference = beforeLufs - afterLufs;
        compensation = clampCompensation (levelDifference);
    }
}

void CompensationController::nextGains (double targetDb, float* gains, int count) noexcept
{
    if (count < 1)
        return;

    gainRunning = true;
    if (segmentCounter == 0)
        startSegment (targetDb);

    // Sample k of the segment (1 … kSegmentLength) sits k / kSegmentLength of
    // the way from the gain at its start to the gain at its end.
    const int first = segmentCounter + 1;
    if (currentGain == previousGain)
        std::fill (gains, gains + count, (float) currentGain);
    else
        for (int j = 0; j < count; ++j)
            gains[j] = (float) (previousGain + (first + j) * (currentGain - previousGain) / kSegmentLength);

    segmentCounter = (segmentCounter + count) % kSegmentLength;
}

void CompensationController::startSegment (double targetDb) noexcept
{
    // The engine hands finite targets only; this keeps a slip from sticking.
    if (! std::isfinite (targetDb))
        targetDb = 0.0;

    applied = targetDb + (applied - targetDb) * coefficient;
    if (std::abs (applied - targetDb) < kSnapDb)
        applied = targetDb;

    previousGain = currentGain;
    currentGain = dbToGain (applied);
}
} // namespace ov
