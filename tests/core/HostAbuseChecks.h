#pragma once

// The checks both host-abuse files make once the trouble is over: the pair
// linked and level-matched, readings over clean programme only, DELTA
// nearly silent.

#include "support/HostAbuseRig.h"

#include <gtest/gtest.h>

namespace olvo::test
{
inline constexpr double kChainLossDb = -AbusedTrack::kChainGainDb; // BEFORE is this much louder than AFTER's input

inline void expectLinkedAndMatched (AbusedTrack& track, const char* when)
{
    SCOPED_TRACE (when);
    auto& after = *track.after;
    EXPECT_EQ (after.engine.linkStatus(), ov::kLinked);
    EXPECT_EQ (after.delayAnalysis.delaySamples(), AbusedTrack::kChainDelay);
    EXPECT_NEAR (after.engine.compensationDb(), kChainLossDb, 0.3);
    EXPECT_NEAR (after.engine.appliedGainDb(), kChainLossDb, 0.3);
    EXPECT_NEAR (after.engine.beforeReadings().shortTermLufs.load() - after.engine.afterReadings().shortTermLufs.load(), kChainLossDb, 0.3);
    EXPECT_TRUE (saneReadings (after));
}

/** Clean audio after trouble. The 3 s window forgets the trouble sooner than
    the default 10 s one: the readings are then compared over clean programme
    only, which makes the comparison tight. */
inline void recover (AbusedTrack& track, double seconds)
{
    setPlain (*track.after, ov::params::window, 0.0f);
    track.run (seconds);
}

/** DELTA of a level-matched, aligned pair is nearly silent: the strictest sign that everything recovered. */
inline void expectDeltaNulls (AbusedTrack& track)
{
    track.setListen (ov::params::delta);
    track.run (0.5);
    track.clearCounts();
    track.run (1.0);
    EXPECT_LT (track.outputToProgrammeDb(), -60.0);
}
} // namespace olvo::test
